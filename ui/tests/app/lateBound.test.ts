// What compose hands out before it exists: a part read too early says which one it is.
import { describe, expect, it } from "vitest";
import { deferred, lateBound } from "../../src/app/lateBound";

describe("late-bound parts", () => {
  it("a part read before compose built it fails naming it; once bound it is the one given", () => {
    const chat = lateBound<{ id: number }>("chat");
    const reads = () => chat.get().id;
    expect(reads).toThrow("chat was used before compose built it");
    const made = { id: 7 };
    expect(chat.bind(made)).toBe(made);
    expect(reads()).toBe(7);
  });

  it("a deferred moment settles when its step says so, not before", async () => {
    const moment = deferred();
    let settled = false;
    void moment.promise.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    moment.resolve();
    await moment.promise;
    expect(settled).toBe(true);
  });
});
