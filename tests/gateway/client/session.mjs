// Drives one gateway connection through a list of steps and prints what it receives, one JSON line
// each: {"text":...} for a text message, {"binary":n}, {"pong":...}, {"closed":code}, {"error":...}.
//
//   node session.mjs <url> '<steps as JSON>'
//
// Steps: {"send":"<text>"}, {"binary":"<text>"}, {"ping":"<payload>"}, {"recv":n} (wait until n
// messages in all have arrived, 30 s at most or "within" ms when given: generous, so that only a
// gateway that never answers waits it out, however busy the machine), {"wait":ms}, {"close":true}.
//
//   node session.mjs --churn <url> <count>
// opens <count> connections one after another, dropping each (half closed politely, half cut
// off), and prints {"churned":count}.
//
//   node session.mjs --many <url> <count> [spacing ms] [command frame members as JSON]
// opens <count> connections at once (or one every <spacing> ms, each staying open), sends each a
// command frame (of an unknown command unless given, e.g. {"command":"shell","args":{...}}),
// which only an admitted connection is answered, and prints {"answered":n,"failures":[...]}: each
// connection's error, close or silence (30 s) before its result came, its refusal at the
// handshake, or its failed result when a command was given; and the same counted as "served",
// "refused" ({reason: count}) and "lost".
import WebSocket from 'ws';

const print = (value) => process.stdout.write(JSON.stringify(value) + '\n');

async function churn(url, count) {
  for (let i = 0; i < count; i++) {
    await new Promise((resolve) => {
      const ws = new WebSocket(url);
      const done = () => resolve();
      ws.on('open', () => {
        if (i % 2 === 0) ws.terminate();
        else ws.close();
      });
      ws.on('close', done);
      ws.on('error', done);
    });
  }
  print({ churned: count });
}

// One client of --many. Resolves with what became of it: {served:true}, {refused:reason} (a failed
// result, or an answer to the handshake other than the upgrade, with its status and text), or
// {lost:why} (an error, a close or silence before any answer).
function answeredOnce(url, id, command) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, { handshakeTimeout: 30000 });
    let settled = false;
    const settle = (outcome) => {
      if (settled) return;
      settled = true;
      clearTimeout(silence);
      ws.terminate();
      resolve(outcome);
    };
    const silence = setTimeout(() => settle({ lost: `${id}: no result in 30 s` }), 30000);
    ws.on('open', () => ws.send(JSON.stringify({ type: 'command', requestId: id, command: 'no_such_command', ...command })));
    ws.on('message', (data) => {
      const frame = JSON.parse(data.toString('utf8'));
      if (frame.type !== 'result' || frame.requestId !== id) return;
      settle(command === undefined || frame.success ? { served: true } : { refused: String(frame.output) });
    });
    ws.on('unexpected-response', (request, response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (body += chunk));
      response.on('end', () => settle({ refused: `${response.statusCode} ${body}` }));
      response.on('error', (e) => settle({ lost: `${id}: ${response.statusCode} cut off: ${e.message}` }));
    });
    ws.on('error', (e) => settle({ lost: `${id}: ${e.message}` }));
    ws.on('close', (code) => settle({ lost: `${id}: closed ${code}` }));
  });
}

// Prints {"answered":n,"failures":[...]} (a failure: any outcome but served) and the outcomes
// counted: "served", "refused" ({reason: count}) and "lost" (each one's cause).
async function many(url, count, spacing, command) {
  const pending = [];
  for (let i = 0; i < count; i++) {
    pending.push(answeredOnce(url, `m${i}`, command));
    if (spacing > 0) await new Promise((r) => setTimeout(r, spacing));
  }
  const outcomes = await Promise.all(pending);
  const refused = {};
  const lost = [];
  const failures = [];
  let served = 0;
  outcomes.forEach((o, i) => {
    if (o.served) served++;
    else if ('refused' in o) {
      refused[o.refused] = (refused[o.refused] ?? 0) + 1;
      failures.push(`m${i}: ${JSON.stringify(o.refused)}`);
    } else {
      lost.push(o.lost);
      failures.push(o.lost);
    }
  });
  print({ answered: served, failures, served, refused, lost });
}

async function session(url, steps) {
  // A gateway that never completes the handshake fails the session rather than hanging it; the
  // limit is generous, so that a busy machine never trips it.
  const ws = new WebSocket(url, { handshakeTimeout: 30000 });
  let received = 0;
  let waiters = [];
  const arrived = () => {
    received++;
    waiters = waiters.filter((w) => !w());
  };
  ws.on('message', (data, isBinary) => {
    if (isBinary) print({ binary: data.length });
    else print({ text: data.toString('utf8') });
    arrived();
  });
  ws.on('pong', (data) => print({ pong: data.toString('utf8') }));
  const closed = new Promise((resolve) =>
    ws.on('close', (code) => {
      print({ closed: code });
      resolve();
    }),
  );
  ws.on('error', (e) => print({ error: String(e.message) }));
  await new Promise((resolve, reject) => {
    ws.on('open', resolve);
    ws.on('error', reject);
  });
  for (const step of steps) {
    if ('send' in step) ws.send(step.send);
    else if ('binary' in step) ws.send(Buffer.from(step.binary), { binary: true });
    else if ('ping' in step) ws.ping(step.ping);
    else if ('wait' in step) await new Promise((r) => setTimeout(r, step.wait));
    else if ('recv' in step) {
      await new Promise((resolve) => {
        const check = () => received >= step.recv && (resolve(), true);
        if (!check()) {
          waiters.push(check);
          setTimeout(resolve, step.within ?? 30000);
        }
      });
    } else if ('close' in step) ws.close();
  }
  if (ws.readyState === WebSocket.OPEN) ws.close();
  await Promise.race([closed, new Promise((r) => setTimeout(r, 2000))]);
  process.exit(0);
}

const argv = process.argv.slice(2);
if (argv[0] === '--churn') await churn(argv[1], Number(argv[2]));
else if (argv[0] === '--many') await many(argv[1], Number(argv[2]), Number(argv[3] ?? 0), argv[4] && JSON.parse(argv[4]));
else await session(argv[0], JSON.parse(argv[1] ?? '[]'));
