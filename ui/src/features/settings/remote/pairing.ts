// Pairing this Mac with the user's account on the maker's service, and the relay switch.
import { ENDPOINTS } from "../../../lib/endpoints";
import type { ServiceClient } from "../../../lib/serviceClient";
import type { SettingsApi } from "../api";
import type { AnswerOf } from "../../../lib/commandClient";

// Only ASCII digits, at most six: a pasted "12-34-56" keeps its digits.
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, 6);
}

// The maker's website, shown in the texts, and its web client where the code is issued.
// A build setting; without it, the service's address without its "api." host prefix.
export function website(serviceBase: string): string {
  const set = (import.meta.env.VITE_QUOR_WEBSITE as string | undefined)?.trim();
  return (set || serviceBase.replace(/\/\/api\./, "//")).replace(/\/+$/, "");
}

export function webClient(serviceBase: string): string {
  return website(serviceBase) + "/chat";
}

// The session's valid token (renewed when near its expiry): the relay is handed the same token
// the service accepts, not a stored one that is about to lapse.
export function accessToken(service: Pick<ServiceClient, "accessToken">): Promise<string | null> {
  return service.accessToken();
}

export interface RelayStatus {
  enabled: boolean;
  connected: boolean;
  deviceId: string | null;
}

// The relay commands go to the window shell itself (see api.ts).
export type RelayApi = Pick<SettingsApi, "relayStatus" | "relayFingerprint" | "configureRelay" | "appleScript">;

export async function relayStatus(api: RelayApi): Promise<RelayStatus> {
  const { enabled, connected, deviceId } = await api.relayStatus();
  return { enabled, connected, deviceId: deviceId || null };
}

export async function relayFingerprint(api: RelayApi): Promise<string | null> {
  return (await api.relayFingerprint()) || null;
}

export function configureRelay(api: RelayApi, args: { jwt: string | null; enabled: boolean; deviceId?: string }): AnswerOf<"relay_configure"> {
  return api.configureRelay(args);
}

// The computer's name from the system, else "My Mac".
export async function deviceName(api: RelayApi): Promise<string> {
  try {
    const name = await api.appleScript("host name of (system info)");
    return typeof name === "string" && name.trim() ? name.trim() : "My Mac";
  } catch {
    // Without a host name the device is offered under the default one.
    return "My Mac";
  }
}

// Whether the service reports a pairing request for this account; null when it could not say
// (no session, a failure), so the caller keeps what it showed.
export async function pendingRequest(service: ServiceClient): Promise<boolean | null> {
  const token = await service.accessToken();
  if (!token) return null;
  try {
    const response = await service.request(ENDPOINTS.devicePairPending, { token, credentials: "include" });
    if (!response.ok) {
      // Only frees the connection: a body that is already closed changes nothing.
      await response.body?.cancel().catch(() => undefined);
      return null;
    }
    const body = (await response.json()) as { hasPending?: unknown } | null;
    return typeof body?.hasPending === "boolean" ? body.hasPending : null;
  } catch {
    return null;
  }
}

export type PairOutcome = { ok: true; deviceId: string } | { ok: false; error: string };

export const CONNECTION_FAILED = "Connection failed. Check your internet.";

// Sent with the session's valid token; a 401 is answered by the service client's one refresh.
export async function confirmPairing(service: ServiceClient, code: string, fingerprint: string | null, name: string): Promise<PairOutcome> {
  let response: Response;
  let body: unknown;
  try {
    response = await service.request(ENDPOINTS.devicePairConfirm, {
      method: "POST",
      credentials: "include",
      body: { code: code.trim(), deviceFingerprint: fingerprint, deviceName: name },
    });
    body = JSON.parse(await response.text());
  } catch {
    // Unreachable, or an answer that is not JSON, such as a gateway's error page: both read as no connection.
    return { ok: false, error: CONNECTION_FAILED };
  }
  const record = body && typeof body === "object" ? (body as Record<string, unknown>) : {};
  if (!response.ok) return { ok: false, error: typeof record.error === "string" && record.error ? record.error : "Pairing failed" };
  return { ok: true, deviceId: typeof record.deviceId === "string" ? record.deviceId : "" };
}
