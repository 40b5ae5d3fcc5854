// Where an anchored pop-up goes: always wholly inside the window, beside its control when there
// is room, scrolling inside when it is taller than the window.
import { describe, expect, it } from "vitest";
import { ANCHOR_GAP, EDGE_MARGIN, placeInWindow } from "../../src/lib/placement";

const small = { width: 800, height: 600 };
const large = { width: 1280, height: 800 };
const button = (top: number, left = 16) => ({ left, top, width: 228, height: 32 });

describe("placeInWindow", () => {
  it.each([
    { name: "room above: above the control", anchor: button(500), size: { width: 260, height: 300 }, view: small, top: 500 - ANCHOR_GAP - 300, left: 16 },
    { name: "no room above, room below: below the control", anchor: button(40), size: { width: 260, height: 300 }, view: small, top: 40 + 32 + ANCHOR_GAP, left: 16 },
    // The first-run sidebar at 800 x 600: the control in the middle, the menu fits neither side.
    { name: "no room on either side: pressed to the top edge, over the control", anchor: button(250), size: { width: 260, height: 440 }, view: small, top: EDGE_MARGIN, left: 16 },
    { name: "taller than the window: cut to it", anchor: button(250), size: { width: 260, height: 900 }, view: small, top: EDGE_MARGIN, left: 16 },
    { name: "wider than the room to the right: moved left", anchor: button(500, 700), size: { width: 260, height: 100 }, view: small, top: 500 - ANCHOR_GAP - 100, left: 800 - EDGE_MARGIN - 260 },
    { name: "control left of the window: moved in", anchor: button(500, -40), size: { width: 260, height: 100 }, view: small, top: 394, left: EDGE_MARGIN },
    { name: "control below the window (sidebar scrolled): pressed to the bottom edge", anchor: button(900), size: { width: 260, height: 300 }, view: large, top: 800 - EDGE_MARGIN - 300, left: 16 },
    { name: "a large window with a long sidebar: above", anchor: button(700), size: { width: 300, height: 440 }, view: large, top: 700 - ANCHOR_GAP - 440, left: 16 },
  ])("$name", ({ anchor, size, view, top, left }) => {
    const at = placeInWindow(anchor, size, view);
    expect(at.top).toBe(top);
    expect(at.left).toBe(left);
    const height = Math.min(size.height, at.maxHeight);
    const width = Math.min(size.width, at.maxWidth);
    // Whatever the case, the shown box lies inside the window's margins.
    expect(at.top).toBeGreaterThanOrEqual(EDGE_MARGIN);
    expect(at.top + height).toBeLessThanOrEqual(view.height - EDGE_MARGIN);
    expect(at.left).toBeGreaterThanOrEqual(EDGE_MARGIN);
    expect(at.left + width).toBeLessThanOrEqual(view.width - EDGE_MARGIN);
  });

  it("a pop-up taller or wider than the window is limited to the window less its margins", () => {
    const at = placeInWindow(button(250), { width: 2000, height: 2000 }, small);
    expect(at).toEqual({ left: EDGE_MARGIN, top: EDGE_MARGIN, maxWidth: 800 - 2 * EDGE_MARGIN, maxHeight: 600 - 2 * EDGE_MARGIN });
  });
});
