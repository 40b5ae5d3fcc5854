// The sidebar's count of waiting background results, from the backend's peek at the briefing.
import { describe, expect, it } from "vitest";
import { refreshBriefingCount } from "../../../../src/features/chat/badges/briefingCount";
import { createChatApi } from "../../../../src/features/chat/api";
import { inShell } from "../../../support/page-env";
import { offShape } from "../../../support/fake-bridge.js";
import type { TaskResult } from "../../../../src/lib/commandTypes";

const result: TaskResult = { task_id: "t1", task_name: "Watch CI", timestamp: "2026-12-16T10:00:00Z", success: true, summary: "ok", details: [] };

describe("the waiting results count", () => {
  it.each([
    ["a list of results is counted", { answers: { background_peek_briefing: [result, result] } }, [{ waitingResults: 2 }]],
    ["an answer that is no list keeps the count", { answers: { background_peek_briefing: offShape<TaskResult[]>({ id: 1 }) } }, []],
    ["a failed peek keeps the count", { failures: { background_peek_briefing: "Task runner busy" } }, []],
  ])("%s", async (_, config, updates) => {
    const { client, bridge } = inShell(config);
    const seen: unknown[] = [];
    await refreshBriefingCount(createChatApi(client), { update: (change) => void seen.push(change) });
    expect(bridge.calls).toEqual([{ name: "background_peek_briefing", args: {} }]);
    expect(seen).toEqual(updates);
  });
});
