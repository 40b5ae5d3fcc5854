// Where the sign-in page goes afterwards. Only a path of this site is followed: an address of
// another site (or one that the browser would read as one, such as "//host" or "/\host") would
// send a freshly signed-in user wherever the link's author likes, so it goes to "/".
export function safeRedirect(target: string | null | undefined): string {
  if (!target || !target.startsWith("/") || target.startsWith("//") || target.includes("\\")) return "/";
  // Control characters (tabs, line breaks) are dropped by URL parsers and could hide a "//".
  if ([...target].some((c) => c.charCodeAt(0) < 0x20 || c.charCodeAt(0) === 0x7f)) return "/";
  try {
    const base = "http://site.invalid";
    const url = new URL(target, base);
    if (url.origin !== base) return "/";
    return url.pathname + url.search + url.hash;
  } catch {
    // A target that is no URL goes home, like one on another origin.
    return "/";
  }
}

export const DATING_BANNER = "Sign up or log in to activate your dating profile — your answers are saved.";

export function bannerFor(reason: string | null): string | undefined {
  return reason === "dating" ? DATING_BANNER : undefined;
}
