// The maker's service: one base address for the whole page, set at build time through
// NEXT_PUBLIC_QUOR_API and read once into the page's env; every path below is appended to it.
const DEFAULT_SERVICE = "https://api.heyquor.app";

// The build setting, read once by the page env.
export function configuredBase(): string {
  const value = (import.meta.env.NEXT_PUBLIC_QUOR_API as string | undefined)?.trim();
  return (value || DEFAULT_SERVICE).replace(/\/+$/, "");
}

export function serviceUrlOf(base: string, path: string): string {
  return base.replace(/\/+$/, "") + (path.startsWith("/") ? path : `/${path}`);
}

// The vendor's Messages API, reached with the user's own key; a build setting as well, read once
// into the page's env, so tests can point the page at a fake of it.
const DEFAULT_VENDOR_API = "https://api.anthropic.com";

export function configuredVendor(): string {
  const value = (import.meta.env.VITE_QUOR_ANTHROPIC_API as string | undefined)?.trim();
  return (value || DEFAULT_VENDOR_API).replace(/\/+$/, "");
}

// The chat's stream and the settings' key test both post here, from the one vendor base the page
// env holds, so a key that passes the test reaches the same API the stream does.
export function vendorMessagesUrl(vendorBase: string): string {
  return vendorBase.replace(/\/+$/, "") + "/v1/messages";
}

export const ENDPOINTS = {
  health: "/health",
  chatStream: "/api/chat/stream",
  authLogin: "/api/auth/login",
  authSignup: "/api/auth/signup",
  authRefresh: "/api/auth/refresh",
  authMe: "/api/auth/me",
  authLogout: "/api/auth/logout",
  authForgotPassword: "/api/auth/forgot-password",
  devicePairPending: "/api/device/pair/pending",
  devicePairConfirm: "/api/device/pair/confirm",
  deviceCommand: "/api/device/command",
  dating: "/api/dating/",
} as const;

export function datingPath(rest: string): string {
  return ENDPOINTS.dating + rest.replace(/^\/+/, "");
}
