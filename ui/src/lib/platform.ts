// The platform the page runs on. Inside the window it is always macOS (the window shell only
// ships there); in a plain browser the user agent decides. Whether the page is inside the window
// is its command client's `inShell`, handed in by the caller.
export type Platform = "macos" | "windows" | "linux" | "ios" | "android" | "unknown";

export function platform(inShell: boolean): Platform {
  if (inShell) return "macos";
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  if (/iPhone|iPad|iPod/.test(agent)) return "ios";
  if (/Android/.test(agent)) return "android";
  if (/Mac/.test(agent)) return "macos";
  if (/Win/.test(agent)) return "windows";
  if (/Linux/.test(agent)) return "linux";
  return "unknown";
}

export function isMac(inShell: boolean): boolean {
  return platform(inShell) === "macos";
}
