// The model a request names when it names a tier's model: the server's own list decides, as the
// backend's does. The fake server refuses a model it does not list with the real server's 404.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeOllama } from "../support/fake-ollama";
import { ModelMissingError, type ModelClient } from "../../src/lib/ollama";
import { inShell, modelsAt, outsideShell } from "../support/page-env";

let server: FakeOllama;
let client: ModelClient;

beforeAll(async () => {
  server = await new FakeOllama().start();
});
afterAll(() => server.stop());

beforeEach(() => {
  client = modelsAt(server.url, { commands: outsideShell().client });
  server.requests.length = 0;
});

const named = (path: string) => server.requestsTo(path).map((r) => (r.body as { model?: string }).model);
const drain = async (stream: AsyncIterable<unknown>) => {
  for await (const _ of stream) void _;
};
const ask = {
  chatStream: (model: string) => drain(client.chatStream([{ role: "user", content: "hi" }], { model, port: server.port })),
  generate: (model: string) => client.generate("hi", { model, port: server.port }),
  chatOnce: async (model: string) => {
    const response = await client.chatOnce({ model, messages: [{ role: "user", content: "hi" }], stream: false });
    if (!response.ok) throw new Error(`status ${response.status}: ${await response.text()}`);
  },
};
const PATH = { chatStream: "/api/chat", generate: "/api/generate", chatOnce: "/api/chat" } as const;
const KINDS = Object.keys(ask) as (keyof typeof ask)[];

describe("a tier's model the server does not have", () => {
  it("the fake refuses it as the real server does", async () => {
    server.models = [{ name: "gemma4:e4b" }];
    const answer = await fetch(`${server.url}/api/chat`, { method: "POST", body: JSON.stringify({ model: "gemma4:e2b", messages: [], stream: false }) });
    expect(answer.status).toBe(404);
    expect(await answer.json()).toEqual({ error: 'model "gemma4:e2b" not found, try pulling it first' });
  });

  it.each(KINDS)("%s names the installed gemma4:e4b for the nano tier's gemma4:e2b", async (kind) => {
    server.models = [{ name: "gemma4:e4b" }];
    await ask[kind]("gemma4:e2b");
    expect(named(PATH[kind])).toEqual(["gemma4:e4b"]);
  });

  it.each(KINDS)("%s names the tier's own model once the server has it, reading the list once for both requests", async (kind) => {
    server.models = [{ name: "gemma4:e4b" }, { name: "gemma4:e2b" }];
    await ask[kind]("gemma4:e2b");
    await ask[kind]("gemma4:e2b");
    expect(named(PATH[kind])).toEqual(["gemma4:e2b", "gemma4:e2b"]);
    expect(server.requestsTo("/api/tags")).toHaveLength(1);
  });

  it.each(KINDS)("%s: a stand-in is not kept, so a model pulled meanwhile is named at the next request", async (kind) => {
    server.models = [{ name: "gemma4:e4b" }];
    await ask[kind]("gemma4:e2b");
    server.models = [{ name: "gemma4:e4b" }, { name: "gemma4:e2b" }];
    await ask[kind]("gemma4:e2b");
    expect(named(PATH[kind])).toEqual(["gemma4:e4b", "gemma4:e2b"]);
  });

  it.each(KINDS)("%s: a kept model deleted since is answered 404; the list is read again and the stand-in asked in the same call", async (kind) => {
    server.models = [{ name: "gemma4:e4b" }, { name: "gemma4:e2b" }];
    await ask[kind]("gemma4:e2b");
    server.models = [{ name: "gemma4:e4b" }];
    await ask[kind]("gemma4:e2b");
    expect(named(PATH[kind])).toEqual(["gemma4:e2b", "gemma4:e2b", "gemma4:e4b"]);
  });

  // Whichever tier asked, the user is told the one model that serves them all.
  it.each(KINDS.flatMap((kind) => ["gemma4:e2b", "gemma4:e4b", "gemma4:26b"].map((model) => [kind, model] as const)))(
    "%s for %s with no Gemma 4 model at all asks nothing and says to pull gemma4:e4b",
    async (kind, model) => {
      server.models = [{ name: "llama3:8b" }];
      const failure = await ask[kind](model).then(
        () => null,
        (error: unknown) => error,
      );
      expect(failure).toBeInstanceOf(ModelMissingError);
      expect((failure as Error).message).toBe("No Gemma 4 model is installed on the local inference server: pull gemma4:e4b (ollama pull gemma4:e4b)");
      expect(named(PATH[kind])).toEqual([]);
    },
  );

  // (generate would try the refused model three times, 24 s apart: its pick is the same.)
  it.each(["chatStream", "chatOnce"] as const)("%s sends a model of no tier as asked: the user chose it by name", async (kind) => {
    server.models = [{ name: "gemma4:e4b" }];
    await ask[kind]("mistral:7b").catch(() => undefined);
    expect(named(PATH[kind]).every((m) => m === "mistral:7b")).toBe(true);
    expect(named(PATH[kind]).length).toBeGreaterThan(0);
  });

  it("with a list the server will not give, the request goes as asked and reports the server's own answer", async () => {
    server.models = [{ name: "gemma4:e4b" }];
    server.script("/api/tags", { status: 500, body: "boom" }, { status: 500, body: "boom" });
    await expect(ask.chatStream("gemma4:e2b")).rejects.toThrow('Ollama error (404): model "gemma4:e2b" not found, try pulling it first');
    expect(named("/api/chat")).toEqual(["gemma4:e2b"]);
  });

  it("generate without a model flags no crash of the server, and with no cloud says what to pull", async () => {
    const { bridge, client: commands } = inShell({ answers: { flag_ollama_crash: "unknown|unknown|crash:" } });
    client = modelsAt(server.url, { commands });
    server.models = [];
    await expect(ask.generate("gemma4:e2b")).rejects.toThrow("pull gemma4:e4b (ollama pull gemma4:e4b)");
    expect(bridge.callsOf("flag_ollama_crash")).toEqual([]);
    expect(named("/api/generate")).toEqual([]);
  });
});
