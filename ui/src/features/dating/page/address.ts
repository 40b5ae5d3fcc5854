// The dating page keeps its view in the address, so Back and Forward move between views.
export type PageView = "hero" | "setup" | "dashboard" | "conversation" | "match" | "chat";

export interface Address {
  view: PageView;
  step: number;
  conversation: string | null;
  match: string | null;
}

export const LAST_STEP = 7;
export const HERO: Address = { view: "hero", step: 0, conversation: null, match: null };

// A step is clamped to 0..7; missing or not a number reads 0.
export function readStep(value: string | null): number {
  if (value === null || !/^\s*-?\d+\s*$/.test(value)) return 0;
  return Math.min(LAST_STEP, Math.max(0, parseInt(value, 10)));
}

export function readAddress(search: string): Address {
  const query = new URLSearchParams(search);
  const view = query.get("view");
  if (view === "setup") return { ...HERO, view: "setup", step: readStep(query.get("step")) };
  if (view === "dashboard") return { ...HERO, view: "dashboard" };
  const conversation = query.get("conversation");
  if (view === "conversation" && conversation) return { ...HERO, view: "conversation", conversation };
  const match = query.get("match");
  if ((view === "match" || view === "chat") && match) return { ...HERO, view, match };
  return HERO;
}

// The query written for a view ("" for the hero and the dashboard).
export function addressQuery(address: Address): string {
  const query = new URLSearchParams();
  if (address.view === "setup") {
    query.set("view", "setup");
    query.set("step", String(address.step));
  } else if (address.view === "conversation" && address.conversation) {
    query.set("view", "conversation");
    query.set("conversation", address.conversation);
  } else if ((address.view === "match" || address.view === "chat") && address.match) {
    query.set("view", address.view);
    query.set("match", address.match);
  }
  const text = query.toString();
  return text ? "?" + text : "";
}
