// The maker's service: one base address for the whole page, set at build time through
// NEXT_PUBLIC_QUOR_API; every path below is appended to it.
const DEFAULT_SERVICE = "https://api.heyquor.app";

// The build setting, read once by the page env.
export function configuredBase(): string {
  const value = (import.meta.env.NEXT_PUBLIC_QUOR_API as string | undefined)?.trim();
  return (value || DEFAULT_SERVICE).replace(/\/+$/, "");
}

let base = configuredBase();

export function serviceBase(): string {
  return base;
}

// Tests point the page at a fake service; production never changes the built-in setting.
export function setServiceBase(address: string | null): void {
  base = address ? address.replace(/\/+$/, "") : configuredBase();
}

export function serviceUrl(path: string): string {
  return base + (path.startsWith("/") ? path : `/${path}`);
}

// The vendor's Messages API, reached with the user's own key; a build setting as well, so tests
// can point the page at a fake of it.
const DEFAULT_VENDOR_API = "https://api.anthropic.com";

function configuredVendor(): string {
  const value = (import.meta.env.VITE_QUOR_ANTHROPIC_API as string | undefined)?.trim();
  return (value || DEFAULT_VENDOR_API).replace(/\/+$/, "");
}

let vendorBase = configuredVendor();

export function setVendorBase(address: string | null): void {
  vendorBase = address ? address.replace(/\/+$/, "") : configuredVendor();
}

export function vendorMessagesUrl(): string {
  return vendorBase + "/v1/messages";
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
