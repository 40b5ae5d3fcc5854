// A non-streamed answer from a local server, tried three times; when every attempt fails and the
// user allows it, the maker's cloud answers instead through the one proxy stream of the chat.
import { proxyStream, type ProxyTarget } from "../cloud";
import type { CommandClient } from "../commandClient";
import { errorText } from "../errors";
import type { Secrets } from "../secrets";
import { ModelMissingError, type InstalledModels } from "./installed";
import { ATTEMPTS, DEFAULT_MODEL, freeBody, isRefusedModel, type GenerateOptions, type ServerBase } from "./records";
import { isAbort, sleep } from "./signals";

const CLOUD_FALLBACK_MODEL = "claude-haiku-4-5-20251001";
const CLOUD_FALLBACK_MAX_TOKENS = 512;

export interface CloudFallback {
  // Whether background model work may fall back to the maker's cloud, asked at each fallback.
  allowed: () => boolean;
  // The maker's proxy with the page's one session; without it there is no cloud fallback.
  proxy?: ProxyTarget;
  // Where the session's token is read; without them the client is signed out.
  secrets?: Pick<Secrets, "authTokens" | "peekAuthTokens">;
}

async function askCloud(cloud: CloudFallback, prompt: string, system: string | undefined, signal?: AbortSignal): Promise<string> {
  if (!cloud.proxy || !cloud.allowed()) throw new Error("Cloud is not enabled");
  const secrets = cloud.secrets;
  const token = secrets ? (secrets.peekAuthTokens() ?? (await secrets.authTokens()))?.accessToken : null;
  if (!token) throw new Error("Not signed in");
  let text = "";
  const config = { model: CLOUD_FALLBACK_MODEL, maxTokens: CLOUD_FALLBACK_MAX_TOKENS };
  const stream = proxyStream(cloud.proxy, [{ role: "user", content: prompt }], token, config, { system, signal });
  for await (const piece of stream) text += piece;
  return text;
}

// `commands` is the page's client: inside the window it flags the crash for the next set-up check.
// `installed` names a model the server has for a tier's model.
export function createGenerate(
  base: ServerBase,
  installed: InstalledModels,
  cloud: CloudFallback,
  commands?: Pick<CommandClient, "inShell" | "call">,
): (prompt: string, options?: GenerateOptions) => Promise<string> {
  // Resolves to the answer, or to the last failure once every attempt has failed.
  async function generateLocally(prompt: string, options: GenerateOptions): Promise<{ text: string } | { failure: unknown }> {
    const wanted = options.model ?? DEFAULT_MODEL;
    // The list is read once for the call; a model the server turned out not to have is replaced
    // at once, and the next attempt names the replacement.
    const first = await installed.pick(wanted, options.port);
    if ("missing" in first) return { failure: first.missing };
    let picked = first.model;
    const post = (model: string) => {
      picked = model;
      return fetch(`${base(options.port)}/api/generate`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ model, prompt, system: options.system, stream: false, options: { temperature: options.temperature ?? 0.7 } }),
        signal: options.signal,
      });
    };
    let failure: unknown = null;
    for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
      if (attempt > 0) {
        const seconds = 8 * attempt;
        console.warn(`[Quor Ollama] generate() 500 — retrying (${attempt}/2, waiting ${seconds}s)...`);
        await sleep(seconds * 1000, options.signal);
      }
      try {
        const response = await installed.send(wanted, options.port, post, { refused: isRefusedModel, release: freeBody, picked });
        if (!response.ok) throw new Error(`Ollama error: ${response.status}`);
        const answer = (await response.json()) as { response?: unknown };
        return { text: typeof answer?.response === "string" ? answer.response : "" };
      } catch (error) {
        // A cancelled call is over: no retry, no crash flag, no cloud. A server left without any
        // of the models is not asked again: no attempt could succeed.
        if (isAbort(error, options.signal)) throw error;
        if (error instanceof ModelMissingError) return { failure: error };
        failure = error;
      }
    }
    return { failure };
  }

  return async function generate(prompt: string, options: GenerateOptions = {}): Promise<string> {
    const local = await generateLocally(prompt, options);
    if ("text" in local) return local.text;

    console.warn("[Quor Ollama] generate() local exhausted, trying cloud fallback...");
    // A model that is not installed is no crash of the server: the set-up check is not told one.
    const missing = local.failure instanceof ModelMissingError ? local.failure : null;
    const hint = local.failure instanceof Error && local.failure.message ? local.failure.message : "unknown";
    // The flag only informs the next set-up check; the cloud fallback goes on without it.
    if (commands?.inShell && !missing) await commands.call("flag_ollama_crash", { errorHint: `generate:${hint}` }).catch(() => undefined);
    try {
      const text = await askCloud(cloud, prompt, options.system, options.signal);
      console.log(`[Quor Ollama] Cloud fallback succeeded (${text.length} chars)`);
      return text;
    } catch (error) {
      console.error("[Quor Ollama] Cloud fallback also failed:", errorText(error));
      // Without a model the user is told which one to pull.
      if (missing) throw missing;
      throw new Error("Local Ollama and cloud fallback both failed");
    }
  };
}
