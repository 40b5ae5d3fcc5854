// Where a pop-up anchored to a control goes so that it lies wholly inside the window: above the
// control when it fits there, else below, else pressed against the window's edge over the control;
// taller than the window, it is cut to the window's height and scrolls inside.
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Placement {
  left: number;
  top: number;
  maxWidth: number;
  maxHeight: number;
}

export const EDGE_MARGIN = 8;
export const ANCHOR_GAP = 6;

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

// `size` is the pop-up's natural size (its whole content), `view` the window's inner size.
export function placeInWindow(anchor: Box, size: { width: number; height: number }, view: { width: number; height: number }): Placement {
  const maxWidth = Math.max(0, view.width - 2 * EDGE_MARGIN);
  const maxHeight = Math.max(0, view.height - 2 * EDGE_MARGIN);
  const width = Math.min(size.width, maxWidth);
  const height = Math.min(size.height, maxHeight);
  const lowest = view.height - EDGE_MARGIN - height;
  const above = anchor.top - ANCHOR_GAP - height;
  const below = anchor.top + anchor.height + ANCHOR_GAP;
  let top: number;
  const fits = (at: number) => at >= EDGE_MARGIN && at <= lowest;
  if (fits(above)) top = above;
  else if (fits(below)) top = below;
  else top = clamp(above, EDGE_MARGIN, lowest);
  const left = clamp(anchor.left, EDGE_MARGIN, view.width - EDGE_MARGIN - width);
  return { left, top, maxWidth, maxHeight };
}
