// Calls to the maker's dating service: base address + path, JSON in and out, the session's access
// token as a bearer token when there is one, cookies included. An answer that is not a JSON object
// reads as no data, so a view never walks a value it did not check.
import { datingPath, serviceUrl } from "../../lib/endpoints";
import { getAuthTokens } from "../../lib/secrets";
import { refreshSession, validAccessToken } from "../../lib/session";

export type Json = Record<string, unknown>;

export interface DatingAnswer {
  ok: boolean;
  status: number;
  data: Json | null;
}

// Answers nested deeper than this are refused before anything walks them.
export const MAX_JSON_DEPTH = 32;

export function depthWithin(value: unknown, limit = MAX_JSON_DEPTH): boolean {
  const stack: [unknown, number][] = [[value, 0]];
  while (stack.length) {
    const [item, depth] = stack.pop()!;
    if (item === null || typeof item !== "object") continue;
    if (depth >= limit) return false;
    for (const child of Object.values(item as object)) stack.push([child, depth + 1]);
  }
  return true;
}

export function asObject(value: unknown): Json | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : null;
}

async function readBody(response: Response): Promise<Json | null> {
  try {
    const value = (await response.json()) as unknown;
    return depthWithin(value) ? asObject(value) : null;
  } catch {
    return null;
  }
}

export type TokenSource = () => Promise<string | null>;

const sessionToken: TokenSource = () => validAccessToken().catch(() => null);
// After a 401: one refresh of the session (shared with every other caller), or null.
const sessionRefresh: TokenSource = async () => {
  const tokens = await getAuthTokens().catch(() => null);
  if (!tokens?.refreshToken) return null;
  return (await refreshSession(tokens.refreshToken))?.accessToken ?? null;
};

let tokenSource: TokenSource = sessionToken;
let refresher: TokenSource = sessionRefresh;

// Tests hand in a token (and a refresh) of their own.
export function setTokenSource(source: TokenSource | null, refresh?: TokenSource): void {
  tokenSource = source ?? sessionToken;
  refresher = refresh ?? (source ? async () => null : sessionRefresh);
}

export function accessToken(): Promise<string | null> {
  return tokenSource();
}

// One call; a network failure rejects (the page tells "Network error" where it names one). A 401
// leads to at most one session refresh and one repeated request.
export async function datingCall(path: string, method = "GET", body?: unknown): Promise<DatingAnswer> {
  const send = (token: string | null) => {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (token) headers.Authorization = `Bearer ${token}`;
    return fetch(serviceUrl(datingPath(path)), {
      method,
      headers,
      credentials: "include",
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  };
  const token = await tokenSource();
  let response = await send(token);
  if (response.status === 401 && token) {
    const fresh = await refresher().catch(() => null);
    if (fresh) response = await send(fresh);
  }
  return { ok: response.ok, status: response.status, data: await readBody(response) };
}

// The same call where every failure only means "nothing": the views keep what they had.
export async function datingQuiet(path: string, method = "GET", body?: unknown): Promise<Json | null> {
  try {
    const answer = await datingCall(path, method, body);
    return answer.ok ? answer.data : null;
  } catch {
    return null;
  }
}

export const matchPath = (id: string, rest: string) => `matches/${encodeURIComponent(id)}/${rest}`;
