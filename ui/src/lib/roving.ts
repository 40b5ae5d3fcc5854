// Keyboard movement inside a one-choice group (a radio group, a tab list): the group is one stop
// of the Tab key, held by its chosen item (the first when none is chosen); the arrow keys move to
// the next or previous item and choose it, wrapping round at the ends; Home and End go to the first
// and the last. Disabled items are passed over. Items are the elements with a radio or tab role
// that belong to the group itself, not to a group nested in it.
import type { KeyboardEvent } from "react";

const ITEMS = '[role="radio"], [role="tab"]';
const GROUPS = '[role="radiogroup"], [role="tablist"]';

export type Orientation = "horizontal" | "vertical" | "both";

function usable(item: HTMLElement): boolean {
  return !(item as HTMLButtonElement).disabled && item.getAttribute("aria-disabled") !== "true";
}

// The `tabIndex` of item `index` when item `chosen` is chosen (-1: none is).
export function tabStop(index: number, chosen: number): 0 | -1 {
  return index === (chosen < 0 ? 0 : chosen) ? 0 : -1;
}

// Where `key` moves from item `at` among `count` items (`skip` tells the ones passed over);
// null when the key is not one of the group's.
export function rovingTarget(key: string, at: number, count: number, orientation: Orientation, skip: (index: number) => boolean = () => false): number | null {
  const forward = (orientation !== "vertical" && key === "ArrowRight") || (orientation !== "horizontal" && key === "ArrowDown");
  const back = (orientation !== "vertical" && key === "ArrowLeft") || (orientation !== "horizontal" && key === "ArrowUp");
  let start: number;
  let step: number;
  if (forward) [start, step] = [at + 1, 1];
  else if (back) [start, step] = [at - 1, -1];
  else if (key === "Home") [start, step] = [0, 1];
  else if (key === "End") [start, step] = [count - 1, -1];
  else return null;
  const wraps = forward || back;
  for (let tried = 0, i = start; tried < count; tried++, i += step) {
    if (wraps) i = (i + count) % count;
    else if (i < 0 || i >= count) return null;
    if (!skip(i)) return i;
  }
  return null;
}

// The group's onKeyDown: focuses the item the key moves to and hands its index (among all the
// group's items, in document order) to `choose`.
export function rovingKeyDown(event: KeyboardEvent<HTMLElement>, choose: (index: number) => void, orientation: Orientation = "both"): void {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const root = event.currentTarget;
  const items = Array.from(root.querySelectorAll<HTMLElement>(ITEMS)).filter((item) => item.parentElement?.closest(GROUPS) === root);
  const target = event.target instanceof Node ? event.target : null;
  const at = items.findIndex((item) => target !== null && item.contains(target));
  if (at < 0) return;
  const next = rovingTarget(event.key, at, items.length, orientation, (i) => !usable(items[i]));
  if (next === null) return;
  event.preventDefault();
  items[next].focus();
  if (next !== at) choose(next);
}
