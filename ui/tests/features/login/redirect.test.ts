import { describe, expect, it } from "vitest";
import { bannerFor, DATING_BANNER, safeRedirect } from "../../../src/features/login/redirect";

describe("sign-in page redirect", () => {
  it.each([
    [null, "/"],
    ["", "/"],
    ["/dating", "/dating"],
    ["/dating?x=1#top", "/dating?x=1#top"],
    ["/a/../b", "/b"],
    ["https://evil.example", "/"],
    ["http://127.0.0.1:1/", "/"],
    ["//evil.example", "/"],
    ["/\\evil.example", "/"],
    ["\\\\evil.example", "/"],
    ["/\t/evil.example", "/"],
    ["javascript:alert(1)", "/"],
    ["dating", "/"],
  ])("%j goes to %j", (target, expected) => {
    expect(safeRedirect(target)).toBe(expected);
  });

  it.each([
    ["dating", DATING_BANNER],
    ["other", undefined],
    [null, undefined],
  ])("reason %j shows banner %j", (reason, banner) => {
    expect(bannerFor(reason)).toBe(banner);
  });
});
