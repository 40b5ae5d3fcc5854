// Whether a model loads and answers on this machine, and whether the backend warns that the local
// models cannot run on its GPU.
import type { CommandClient } from "../commandClient";
import { ATTEMPTS, OLLAMA_WEB_ADDRESS, type ModelEntry, type ModelTestResult } from "./records";
import { deadline, sleep } from "./signals";

const TEST_TIMEOUT_MS = 120_000;

export interface ModelTestDeps {
  listModels(): Promise<ModelEntry[]>;
  chatOnce(body: Record<string, unknown>, signal?: AbortSignal): Promise<Response>;
  // The page's client, which asks the backend for its GPU warning; none outside the window.
  commands?: Pick<CommandClient, "inShell" | "call">;
}

export interface ModelTest {
  testModel(model?: string): Promise<ModelTestResult>;
  metalWarning(): Promise<boolean>;
}

export function createModelTest(deps: ModelTestDeps): ModelTest {
  let metal: Promise<boolean> | null = null;

  function metalWarning(): Promise<boolean> {
    if (!metal) {
      const commands = deps.commands;
      metal = commands?.inShell
        ? commands
            .call("check_ollama_warning")
            .then((text) => typeof text === "string" && text.trim() !== "")
            // No answer about the warning: route as if there were none.
            .catch(() => false)
        : Promise.resolve(false);
    }
    return metal;
  }

  // One attempt's failure in the words the set-up screen shows.
  async function refusalText(response: Response): Promise<string> {
    // An unreadable body leaves the status alone to name the failure.
    const text = await response.text().catch(() => "");
    return text.includes("model failed to load")
      ? "Model failed to load — Ollama has a known Metal compatibility issue on some GPUs. Switch to Cloud mode or check " +
          OLLAMA_WEB_ADDRESS +
          " for updates."
      : `Ollama error: ${response.status}`;
  }

  function failureText(failure: unknown): string {
    const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
    const name = failure instanceof Error ? failure.name : "";
    return /aborted|AbortError|timeout/.test(`${message} ${name}`)
      ? "Model loading timed out — Ollama may still be starting. Will retry automatically."
      : message || "Unknown error";
  }

  async function testModel(model?: string): Promise<ModelTestResult> {
    try {
      const warning = deps.commands?.inShell ? await deps.commands.call("check_ollama_warning") : "";
      if (typeof warning === "string" && warning.trim() !== "") {
        console.log("[Quor] Model test skipped — M5 Metal bug detected, using cloud fallback");
        return { ok: false, error: "metal_compat" };
      }
    } catch {
      // no answer about the warning: test the model anyway
    }

    const chosen = model || (await deps.listModels())[0]?.name;
    if (!chosen) return { ok: false, error: "No models installed" };

    let error = "Unknown error";
    for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
      if (attempt > 0) await sleep(5000 * attempt);
      const { signal, done } = deadline(TEST_TIMEOUT_MS);
      try {
        const response = await deps.chatOnce(
          { model: chosen, messages: [{ role: "user", content: "hi" }], stream: false, options: { num_ctx: 2048, num_predict: 1 } },
          signal,
        );
        if (response.ok) {
          // Only frees the connection: a body that is already closed changes nothing.
          await response.body?.cancel().catch(() => undefined);
          return { ok: true, workingModel: chosen };
        }
        error = await refusalText(response);
      } catch (failure) {
        error = failureText(failure);
      } finally {
        done();
      }
    }
    return { ok: false, error };
  }

  return { testModel, metalWarning };
}
