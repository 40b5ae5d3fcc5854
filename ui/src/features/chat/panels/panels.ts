// The overlay panels of the start page live in the address query, so Back and Forward move
// between them and a reload reopens the one that was open.
export const PANELS = ["settings", "background", "improvement", "cognitive", "dating", "capabilities"] as const;
export type Panel = (typeof PANELS)[number];

export interface PanelState {
  panel: Panel | null;
  settingsTab: string | null;
}

export function readPanel(search: string): PanelState {
  const query = new URLSearchParams(search);
  const value = query.get("panel");
  const panel = (PANELS as readonly string[]).includes(value ?? "") ? (value as Panel) : null;
  return { panel, settingsTab: panel === "settings" ? query.get("settings") : null };
}

// The address after opening `panel`; `replace` tells whether the current entry is replaced.
export function panelAddress(
  href: string,
  current: Panel | null,
  panel: Panel,
  tab?: string | null,
  replaceAsked = false,
): { url: string; replace: boolean } {
  const url = new URL(href);
  url.searchParams.set("panel", panel);
  if (panel === "settings" && tab) url.searchParams.set("settings", tab);
  else url.searchParams.delete("settings");
  return { url: url.pathname + url.search + url.hash, replace: replaceAsked || current === panel };
}

export function closedAddress(href: string): string {
  const url = new URL(href);
  url.searchParams.delete("panel");
  url.searchParams.delete("settings");
  return url.pathname + url.search + url.hash;
}
