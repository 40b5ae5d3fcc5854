// The fake inference server's scripted answers go to the requests they are written for: a page's
// own requests (its model test) never take an answer meant for the test's chat.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { chatRequest, FakeOllama } from "./fake-ollama";

let server: FakeOllama;
beforeAll(async () => {
  server = await new FakeOllama().start();
});
afterAll(() => server.stop());
beforeEach(() => {
  server.clearScripts();
  server.scriptsNameTheirRequest.clear();
});

const chat = async (body: object) => {
  const response = await fetch(server.url + "/api/chat", { method: "POST", body: JSON.stringify(body) });
  return { status: response.status, text: await response.text() };
};
// The page's model test, and two requests of a send with tools: the question and the tool's result.
const modelTest = { model: "gemma4:e4b", messages: [{ role: "user", content: "hi" }], stream: false, options: { num_predict: 1 } };
const question = { model: "gemma4:e4b", messages: [{ role: "user", content: "type a greeting" }], tools: [{ type: "function" }] };
const followUp = { model: "gemma4:e4b", messages: [{ role: "user", content: "type a greeting" }, { role: "user", content: "Tool results:\n[type_text] OK" }] };

describe("scripted answers", () => {
  it("go to the request they name, whatever comes first; others get the default answer", async () => {
    server.script(
      "/api/chat",
      { status: 500, body: "for the question", for: chatRequest("user", "type a greeting", { tools: true }) },
      { status: 501, body: "for the follow-up", for: chatRequest("user", "Tool results:", { tools: false }) },
    );
    const probe = await chat(modelTest);
    expect(probe.status).toBe(200);
    expect(JSON.parse(probe.text)).toMatchObject({ done: true });
    expect(await chat(followUp)).toEqual({ status: 501, text: "for the follow-up" });
    expect(await chat(question)).toEqual({ status: 500, text: "for the question" });
    // Both taken: the same question again gets the default stream.
    expect((await chat(question)).status).toBe(200);
  });

  it.each([
    ["the one-shot test chat", chatRequest("user", "hi", { streamed: false }), [true, false, false]],
    ["a streamed question", chatRequest("user", "type a greeting"), [false, true, true]],
    ["a question with tools", chatRequest("user", "type a greeting", { tools: true }), [false, true, false]],
    ["a tool's result", chatRequest("tool", "hello"), [false, false, false]],
  ])("%s matches only its requests", (_label, match, expected) => {
    const requests = [modelTest, question, { ...question, tools: undefined }].map((body) => ({ method: "POST", path: "/api/chat", headers: {}, body, raw: "" }));
    expect(requests.map(match)).toEqual(expected);
  });

  it("an answer that names no request goes to the next one, in order", async () => {
    server.script("/api/chat", { status: 502, body: "first" }, { status: 503, body: "second" });
    expect(await chat(modelTest)).toEqual({ status: 502, text: "first" });
    expect(await chat(question)).toEqual({ status: 503, text: "second" });
  });

  it("on a path that asks for it, refuses an answer that names no request", () => {
    server.scriptsNameTheirRequest.add("/api/chat");
    expect(() => server.script("/api/chat", { status: 500 })).toThrow("each scripted answer to /api/chat must name the request it is for");
    expect(() => server.script("/api/pull", { status: 500 })).not.toThrow();
  });
});
