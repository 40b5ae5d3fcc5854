#!/usr/bin/env bash
# Bursts of admitted clients at once against the real quor-gateway at a descriptor limit, each
# client running one command: how many were served, refused with a reason (at the handshake or in
# the command's result) and lost (an error, a close or silence before any answer).
#
#   bench/gateway_burst.sh [clients=2000] [limit=4096] [runs=6] [command frame members as JSON]
#
# Each run starts a fresh gateway (soft and hard RLIMIT_NOFILE at the limit) in a temporary HOME
# on ports of its own. Needs a build (build/bin/quor-gateway) and scripts/setup (the npm ws client).
set -euo pipefail
cd "$(dirname "$0")/.."
clients="${1:-2000}"
limit="${2:-4096}"
runs="${3:-6}"
echo_line='{"command":"shell","args":{"command":"echo hi"}}'
command="${4:-$echo_line}"
gateway="${QUOR_BUILD_DIR:-build}/bin/quor-gateway"
client="tests/gateway/client/session.mjs"

for run in $(seq 1 "$runs"); do
  home="$(mktemp -d)"
  first=$((20000 + (RANDOM % 3000) * 4))
  QUOR_GATEWAY_PORTS="$first-$((first + 3))" HOME="$home" \
    prlimit --nofile="$limit:$limit" "$gateway" >"$home/out" 2>"$home/err" </dev/null &
  pid=$!
  port=""
  for _ in $(seq 1 500); do
    port="$(sed -n 's/^  Bound to port \([0-9]*\)$/\1/p' "$home/out")"
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  if [ -z "$port" ]; then
    echo "run $run: the gateway did not start" >&2
    cat "$home/err" >&2
    kill "$pid" 2>/dev/null || true
    rm -rf "$home"
    continue
  fi
  token="$(cat "$home/.quor/gateway.token")"
  node "$client" --many "ws://127.0.0.1:$port/?token=$token" "$clients" 0 "$command" >"$home/result"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const refused = Object.values(r.refused).reduce((a, b) => a + b, 0);
    const why = Object.entries(r.refused).map(([k, v]) => `${v} x ${k.replace(/\d+/g, "N")}`);
    const merged = {};
    for (const w of why) { const [n, k] = w.split(" x "); merged[k] = (merged[k] ?? 0) + Number(n); }
    console.log(`run ${process.argv[2]}: served ${r.served}, refused ${refused}, lost ${r.lost.length}` +
      (refused ? ` (${Object.entries(merged).map(([k, v]) => `${v}: ${k}`).join("; ")})` : "") +
      (r.lost.length ? ` lost e.g. ${r.lost.slice(0, 3).join(" | ")}` : ""));
  ' "$home/result" "$run"
  rm -rf "$home"
done
