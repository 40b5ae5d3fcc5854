// The team and the intent rules as the page composes them: the agents' tool tags go through the
// one executor with each agent's own tool list, and the intent rules through the tool policy.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { intentSeams as plugIntent, teamTools } from "../../src/app/intentPlug";
import type { FakeBridge } from "../support/fake-bridge.js";
import { createApprovals } from "../../src/features/tools";
import { toolsFixture, toolsHanded, type ToolsFixture } from "../support/tools";
import { inShell, modelsAt, type Handed } from "../support/page-env";
import { createPermissionsRequests } from "../../src/lib/permissionsRequest";
import { testServiceClient } from "../support/service-client";
import { createCommands } from "../../src/lib/commands";
import { createIMessage } from "../../src/lib/imessage";
import type { ServiceClient } from "../../src/lib/serviceClient";
import { createDating } from "../../src/features/dating";
import { createStorage } from "../../src/lib/storage";
import { MemoryStorage } from "../support/memory-storage";
import { createModelRoles } from "../../src/lib/tiers";

// The page's dating object over a service client (its wizard record kept in memory).
const datingOver = (service: ServiceClient) => createDating(service, createStorage(new MemoryStorage()));

let bridge: FakeBridge;
// The page the seams are composed for: its client over a fake shell and its storage.
let page: Handed;
// The tools as the page builds them: the team's own tool lists restrict the executor.
let fixture: ToolsFixture;
const intentSeams = () =>
  plugIntent({
    tools: fixture.tools,
    approvals: createApprovals(),
    models: modelsAt(),
    permissions: createPermissionsRequests(),
    dating: datingOver(testServiceClient("http://127.0.0.1:9")),
    commands: page.client,
    wrappers: createCommands(page.client),
    imessage: createIMessage(page.client, page.storage),
    roles: createModelRoles(page.storage),
    runStorage: new MemoryStorage(),
  });
const recentActions = () => fixture.tools.actions.recent();

// The local model's generate calls answered by the prompt's agent.
function fakeGenerate(answer: (body: { prompt: string; system?: string }) => string) {
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    expect(String(url)).toMatch(/\/api\/generate$/);
    return new Response(JSON.stringify({ response: answer(JSON.parse(String(init.body))) }), { status: 200 });
  });
}

beforeEach(() => {
  page = inShell({ answers: { imessage_send: "sent", tool_list_files: "a.txt\nb.txt" } });
  ({ bridge } = page);
  fixture = toolsFixture(undefined, undefined, toolsHanded(page));
  fixture.setApprover(async () => true);
  fixture.setAgentTools(teamTools);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => vi.unstubAllGlobals());

describe("the composed team", () => {
  it("a researcher's send_imessage tag sends nothing; its allowed tool runs and is logged as the team's", async () => {
    fakeGenerate(() => 'Looking. <tool name="send_imessage" to="0123456789" message="hi" /> <tool name="list_files" directory="~" />');
    const seams = intentSeams();
    const team = await seams.runTeam!("investigate my files", { persona: "", dreamContext: "", memoryContext: "", observerContext: "" });
    expect(bridge.callsOf("imessage_send")).toEqual([]);
    expect(bridge.callsOf("tool_list_files").map((c) => c.args)).toEqual([{ directory: "~" }]);
    expect(team.agents).toEqual(["researcher"]);
    expect(team.finalAnswer).toBe("Looking.");
    expect(recentActions()[0]).toMatchObject({ tool: "list_files", args: {}, result: "a.txt\nb.txt", success: true, automated: true, approved: true, undoable: false });
  });

  it("an intent rule whose tool is denied runs nothing", async () => {
    fixture.tools.policy.setPermission("weather", "deny");
    const seams = intentSeams();
    const outcome = await seams.intent!("m1", "what's the weather in Paris?", () => undefined);
    expect(outcome.chosen).toBe(true);
    expect(bridge.callsOf("weather")).toEqual([]);
  });
});
