// The sidebar's count of waiting background results, from the backend's peek at the briefing.
import { describe, expect, it } from "vitest";
import { refreshBriefingCount } from "../../../../src/features/chat/badges/briefingCount";
import { createChatApi } from "../../../../src/features/chat/api";
import { inShell } from "../../../support/page-env";

describe("the waiting results count", () => {
  it.each([
    ["a list of results is counted", { answers: { background_peek_briefing: [{ id: 1 }, { id: 2 }] } }, [{ waitingResults: 2 }]],
    ["an answer that is no list keeps the count", { answers: { background_peek_briefing: { id: 1 } } }, []],
    ["a failed peek keeps the count", { failures: { background_peek_briefing: "Task runner busy" } }, []],
  ])("%s", async (_, config, updates) => {
    const { client, bridge } = inShell(config);
    const seen: unknown[] = [];
    await refreshBriefingCount(createChatApi(client), { update: (change) => void seen.push(change) });
    expect(bridge.calls).toEqual([{ name: "background_peek_briefing", args: {} }]);
    expect(seen).toEqual(updates);
  });
});
