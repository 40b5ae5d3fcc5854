// The page's session with the maker's service: sign-in and sign-up, the access and refresh tokens
// (held by the secure store only, see secrets.ts), a valid access token on demand with one shared
// refresh however many callers ask, the signed-in user (cached for 10 min), and the session events.
import { errorText } from "./errors";
import { ENDPOINTS, serviceUrlOf } from "./endpoints";
import { KeptForThisRun, type AuthTokens, type Secrets } from "./secrets";
import type { ServiceTokens } from "./serviceClient";
import { STORAGE_KEYS, type PageStorage } from "./storageKeys";

export interface User {
  id: string;
  email: string;
  displayName?: string;
  [key: string]: unknown;
}

export type SessionEvent = "SIGNED_IN" | "SIGNED_OUT";
export type SessionListener = (event: SessionEvent, session: AuthTokens | null) => void;

export interface AuthResult {
  user: User | null;
  error: string | null;
  // Signed in, but the secure store could not keep the session: it lasts until Quor quits.
  keptForThisRun?: boolean;
}

// A sign-in kept for this run only is noted for the pages of the same window until it closes
// (the window's session storage lives exactly as long), so the chat the sign-in page goes on to
// can say so.
const THIS_RUN_NOTE = "quor_session_this_run";
export const SESSION_THIS_RUN_NOTICE =
  "Signed in for this run only: the system's secure store is not available, so the session is not saved and you will sign in again after Quor restarts.";

// Noted after each sign-in: whether the secure store could not keep it, so it holds for this run only.
export interface RunNote {
  note(keptForThisRun: boolean): void;
  keptForThisRun(): boolean;
}

// Over the window's session storage, or none: then the notice is never shown.
export function createRunNote(backing: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null): RunNote {
  return {
    note(keptForThisRun) {
      try {
        if (keptForThisRun) backing?.setItem(THIS_RUN_NOTE, "true");
        else backing?.removeItem(THIS_RUN_NOTE);
      } catch {
        // a full or refused session storage: the notice is not shown
      }
    },
    keptForThisRun() {
      try {
        return backing?.getItem(THIS_RUN_NOTE) === "true";
      } catch {
        return false;
      }
    },
  };
}

const USER_CACHE_MS = 600_000;
// A token this close to its expiry is refreshed before use.
const EXPIRY_MARGIN_S = 60;

function cacheUser(storage: PageStorage, user: User): void {
  storage.writeJson(STORAGE_KEYS.userCache, { data: user, expiresAt: Date.now() + USER_CACHE_MS });
}

function cachedUser(storage: PageStorage): User | null {
  const cache = storage.readJson<{ data?: unknown; expiresAt?: unknown } | null>(STORAGE_KEYS.userCache, null);
  if (!cache || typeof cache !== "object" || typeof cache.expiresAt !== "number") return null;
  if (cache.expiresAt <= Date.now() || !cache.data || typeof cache.data !== "object") return null;
  return cache.data as User;
}

function readTokens(value: unknown): AuthTokens | null {
  const answer = value as Partial<AuthTokens> | null;
  if (!answer || typeof answer.accessToken !== "string" || !answer.accessToken) return null;
  return { accessToken: answer.accessToken, refreshToken: typeof answer.refreshToken === "string" ? answer.refreshToken : "" };
}

async function jsonOf(response: Response): Promise<Record<string, unknown> | null> {
  try {
    const value = (await response.json()) as unknown;
    return value && typeof value === "object" ? (value as Record<string, unknown>) : null;
  } catch {
    // not JSON: no data, and the caller reads the status
    return null;
  }
}

function sendTo(base: string, path: string, method: string, body: unknown, token: string | null): Promise<Response> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  return fetch(serviceUrlOf(base, path), {
    method,
    headers,
    credentials: "include",
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

async function failureOf(response: Response): Promise<string> {
  try {
    const value = (await response.json()) as { error?: unknown } | null;
    if (value && typeof value.error === "string" && value.error) return value.error;
    return `HTTP ${response.status}`;
  } catch {
    // an unreadable error body: the general text
    return "Request failed";
  }
}

export class SessionError extends Error {}

// The `exp` of a JWT's payload in seconds; 0 when the token cannot be read (counts as expired).
export function tokenExpiry(token: string): number {
  try {
    const part = token.split(".")[1];
    if (!part) return 0;
    const base64 = part.replace(/-/g, "+").replace(/_/g, "/").padEnd(Math.ceil(part.length / 4) * 4, "=");
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const payload = JSON.parse(new TextDecoder().decode(bytes)) as { exp?: unknown } | null;
    return payload && typeof payload.exp === "number" ? payload.exp : 0;
  } catch {
    // an unreadable token counts as expired
    return 0;
  }
}

// A request that never reached the service fails with the web view's own words ("Load failed",
// "Failed to fetch"), which tell the user nothing.
export const SERVICE_UNREACHABLE = "Cannot reach the Quor service. Check your internet connection and try again.";

export interface Session {
  // The stored access token as it is, without renewing it.
  storedToken(): Promise<string | null>;
  onChange(listener: SessionListener): Promise<() => void>;
  signIn(email: string, password: string): Promise<AuthResult>;
  signUp(email: string, password: string, displayName?: string | null): Promise<AuthResult>;
  signOut(): Promise<void>;
  currentUser(): Promise<User | null>;
  accountRequest(path: string, method?: string, body?: unknown): Promise<Record<string, unknown> | null>;
  refresh(refreshToken: string): Promise<AuthTokens | null>;
  validAccessToken(): Promise<string | null>;
  tokens(): ServiceTokens;
  requestPasswordReset(email: string): Promise<{ ok: boolean; message: string }>;
}

// One session per page life: its listeners and its one refresh in flight are shared by every
// caller the page hands it to (the service client and the cloud stream alike), since a refresh
// token is often good for one use only. The signed-in user is cached in the page's storage.
export function createSession(serviceBase: string, secrets: Secrets, storage: PageStorage): Session {
  const getAuthTokens = () => secrets.authTokens();
  const setAuthTokens = (tokens: AuthTokens | null) => secrets.setAuthTokens(tokens);
  const listeners: SessionListener[] = [];
  let refreshing: Promise<AuthTokens | null> | null = null;

  function emit(event: SessionEvent, session: AuthTokens | null): void {
    for (const listener of listeners.slice()) {
      try {
        listener(event, session);
      } catch (error) {
        console.error("[Quor Auth] Session listener failed:", errorText(error));
      }
    }
  }

  async function clearSession(): Promise<void> {
    storage.removeKey(STORAGE_KEYS.userCache);
    await setAuthTokens(null).catch((error) => console.error("[Quor Auth] Could not remove the session:", errorText(error)));
  }

  async function storedToken(): Promise<string | null> {
    // The secure store logs its own read failure; for the caller it means no session.
    return (await getAuthTokens().catch(() => null))?.accessToken ?? null;
  }

  async function onChange(listener: SessionListener): Promise<() => void> {
    listeners.push(listener);
    return () => {
      const index = listeners.indexOf(listener);
      if (index >= 0) listeners.splice(index, 1);
    };
  }

  // One request to an account path; answers its JSON or throws the error text. A 401 with a refresh
  // token refreshes once and repeats the request; when that does not work the session is over.
  async function accountRequest(path: string, method = "GET", body?: unknown): Promise<Record<string, unknown> | null> {
    const session = await getAuthTokens();
    let response: Response;
    try {
      response = await sendTo(serviceBase, path, method, body, session?.accessToken ?? null);
    } catch (error) {
      throw new SessionError(errorText(error, "Network error"));
    }
    if (response.status === 401 && session?.refreshToken) {
      const fresh = await refresh(session.refreshToken);
      if (fresh) {
        try {
          const again = await sendTo(serviceBase, path, method, body, fresh.accessToken);
          if (again.ok) return jsonOf(again);
        } catch {
          // ends the session below
        }
      }
      await clearSession();
      emit("SIGNED_OUT", null);
      throw new SessionError("Session expired");
    }
    if (!response.ok) throw new SessionError(await failureOf(response));
    return jsonOf(response);
  }

  // Single-flight: every caller during a refresh shares its one request and its one stored result.
  function refresh(refreshToken: string): Promise<AuthTokens | null> {
    if (refreshing) return refreshing;
    refreshing = (async () => {
      try {
        const response = await sendTo(serviceBase, ENDPOINTS.authRefresh, "POST", { refreshToken }, null);
        if (!response.ok) return null;
        const tokens = readTokens(await jsonOf(response));
        if (!tokens) return null;
        await setAuthTokens(tokens);
        return tokens;
      } catch {
        // unreachable or refused alike: no new tokens; the caller decides what the old session means
        return null;
      }
    })().finally(() => {
      refreshing = null;
    });
    return refreshing;
  }

  async function validAccessToken(): Promise<string | null> {
    // The secure store logs its own read failure; for the caller it means no session.
    const session = await getAuthTokens().catch(() => null);
    if (!session) return null;
    if (tokenExpiry(session.accessToken) > Date.now() / 1000 + EXPIRY_MARGIN_S) return session.accessToken;
    if (session.refreshToken) {
      const fresh = await refresh(session.refreshToken);
      if (fresh) return fresh.accessToken;
    }
    return session.accessToken;
  }

  // The session's tokens as the service client asks for them: a valid access token, and after a
  // 401 the one shared refresh of the stored refresh token.
  function tokens(): ServiceTokens {
    return {
      access: () => validAccessToken(),
      refresh: async () => {
        // The secure store logs its own read failure; for the caller it means no session to renew.
        const tokens = await getAuthTokens().catch(() => null);
        if (!tokens?.refreshToken) return null;
        return (await refresh(tokens.refreshToken))?.accessToken ?? null;
      },
    };
  }

  async function authenticate(path: string, body: Record<string, unknown>, fallback: string): Promise<AuthResult> {
    try {
      let response: Response;
      try {
        response = await sendTo(serviceBase, path, "POST", body, null);
      } catch {
        // The request never reached the service: say so rather than a sign-in failure.
        return { user: null, error: SERVICE_UNREACHABLE };
      }
      const answer = await jsonOf(response);
      const tokens = response.ok ? readTokens(answer) : null;
      if (!tokens) {
        const error = answer && typeof answer.error === "string" && answer.error ? answer.error : fallback;
        return { user: null, error };
      }
      let keptForThisRun = false;
      try {
        await setAuthTokens(tokens);
      } catch (failure) {
        // Without a keychain the shell still holds the session for this run: signed in, and told.
        if (!(failure instanceof KeptForThisRun)) throw failure;
        keptForThisRun = true;
      }
      const user = (answer?.user && typeof answer.user === "object" ? answer.user : null) as User | null;
      if (user) cacheUser(storage, user);
      emit("SIGNED_IN", tokens);
      return keptForThisRun ? { user, error: null, keptForThisRun } : { user, error: null };
    } catch (error) {
      return { user: null, error: errorText(error, fallback) };
    }
  }

  function signIn(email: string, password: string): Promise<AuthResult> {
    return authenticate(ENDPOINTS.authLogin, { email, password }, "Login failed");
  }

  function signUp(email: string, password: string, displayName?: string | null): Promise<AuthResult> {
    const body: Record<string, unknown> = { email, password };
    if (displayName) body.displayName = displayName;
    return authenticate(ENDPOINTS.authSignup, body, "Signup failed");
  }

  async function signOut(): Promise<void> {
    // The secure store logs its own read failure; the sign-out goes on without a token.
    const session = await getAuthTokens().catch(() => null);
    try {
      await sendTo(serviceBase, ENDPOINTS.authLogout, "POST", undefined, session?.accessToken ?? null);
    } catch {
      // the session ends here whatever the service says
    }
    await clearSession();
    emit("SIGNED_OUT", null);
  }

  async function currentUser(): Promise<User | null> {
    // The secure store logs its own read failure; for the caller it means no session.
    const session = await getAuthTokens().catch(() => null);
    if (!session) return null;
    const cached = cachedUser(storage);
    if (cached) return cached;
    try {
      const answer = await accountRequest(ENDPOINTS.authMe);
      const user = answer?.user && typeof answer.user === "object" ? (answer.user as User) : null;
      if (user) cacheUser(storage, user);
      return user;
    } catch {
      // the account could not be read: no user now, asked again at the next check
      return null;
    }
  }

  // The password reset's answer text for the screen.
  async function requestPasswordReset(email: string): Promise<{ ok: boolean; message: string }> {
    try {
      let response: Response;
      try {
        response = await sendTo(serviceBase, ENDPOINTS.authForgotPassword, "POST", { email }, null);
      } catch {
        // reported as the unreachable service
        return { ok: false, message: SERVICE_UNREACHABLE };
      }
      if (response.ok) return { ok: true, message: "If that email exists, we sent a reset link. Check your inbox." };
      const answer = await jsonOf(response);
      return { ok: false, message: answer && typeof answer.error === "string" && answer.error ? answer.error : "Something went wrong" };
    } catch (error) {
      return { ok: false, message: errorText(error, "Network error") };
    }
  }

  return { storedToken, onChange, signIn, signUp, signOut, currentUser, accountRequest, refresh, validAccessToken, tokens, requestPasswordReset };
}
