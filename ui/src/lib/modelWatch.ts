// Watches the local model server every 30 s and tests the model when it comes up (or when the
// last test is older than 5 minutes). The send flow and the conversation view read the states.
import type { ModelClient } from "./ollama";
import type { PageStateStore } from "./pageState";

export interface ModelWatchOptions {
  models: Pick<ModelClient, "isServerOnline" | "testModel">;
  state: PageStateStore; // where the server's and the model's states go
  // The user's custom model, else the model of the chosen tier; undefined means the first installed.
  chooseModel?: () => string | undefined;
  now?: () => number;
}

const CHECK_MS = 30_000;
const RETEST_MS = 300_000;
const SETTLE_MS = 2_000;

export function startModelWatch(options: ModelWatchOptions): () => void {
  const { models, state } = options;
  const now = options.now ?? (() => Date.now());
  let stopped = false;
  let wasOnline = false;
  let lastTestAt: number | null = null;
  let testing = false;
  let settle: ReturnType<typeof setTimeout> | undefined;

  const runTest = () => {
    testing = true;
    lastTestAt = now();
    settle = setTimeout(() => void testOnce(), SETTLE_MS);
  };

  const testOnce = async () => {
    try {
      const model = options.chooseModel?.();
      const result = await models.testModel(model);
      if (stopped) return;
      console.log("[Quor] Model test:", result.ok ? `OK (${result.workingModel})` : result.error);
      if (!state.get().serverOnline) return; // went offline meanwhile: the state stays cleared
      if (result.error === "metal_compat") state.update({ localModel: "failed", localModelReason: "metal_compat" });
      else state.update({ localModel: result.ok ? "working" : "failed", localModelReason: result.ok ? null : "local_failed" });
    } finally {
      testing = false;
    }
  };

  const check = async () => {
    const online = await models.isServerOnline();
    if (stopped) return;
    state.update({ serverOnline: online });
    if (online) {
      const stale = lastTestAt !== null && now() - lastTestAt > RETEST_MS;
      if ((!wasOnline || stale) && !testing) runTest();
    } else if (wasOnline) {
      state.update({ localModel: null, localModelReason: null });
      lastTestAt = null;
    }
    wasOnline = online;
  };

  void check();
  const interval = setInterval(() => void check(), CHECK_MS);
  return () => {
    stopped = true;
    clearInterval(interval);
    if (settle !== undefined) clearTimeout(settle);
  };
}
