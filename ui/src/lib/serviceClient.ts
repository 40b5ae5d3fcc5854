// The page's one client of the maker's service: its base address, the fetch it sends with and the
// session's tokens are handed in, so every caller reaches the service the same way and tests point
// it at a fake by building their own. A 401 on a request that carried a token is answered by one
// refresh and one repeated request, here and nowhere else, so a token that went stale while the
// page was open is renewed for every caller instead of leaving a view failing until a reload.
export type ServiceFetch = (url: string, init: RequestInit) => Promise<Response>;

export interface ServiceTokens {
  // The session's access token, or null when signed out.
  access(): Promise<string | null>;
  // Asked after a 401: a fresh access token, or null when the session cannot be renewed.
  refresh(): Promise<string | null>;
}

export interface ServiceClientOptions {
  base: string;
  tokens: ServiceTokens;
  // Without one, the page's own fetch, looked up at each request (so one a test stubs later is used).
  fetch?: ServiceFetch;
}

export interface ServiceCall {
  method?: string;
  // Sent as JSON, with its content type.
  body?: unknown;
  headers?: Record<string, string>;
  credentials?: RequestCredentials;
  signal?: AbortSignal;
  // A token the caller already read; without one the client asks the session.
  token?: string | null;
}

export interface ServiceClient {
  readonly base: string;
  url(path: string): string;
  accessToken(): Promise<string | null>;
  // One call with the raw response out; a network failure rejects.
  request(path: string, call?: ServiceCall): Promise<Response>;
}

export function createServiceClient(options: ServiceClientOptions): ServiceClient {
  const base = options.base.replace(/\/+$/, "");
  const send: ServiceFetch = options.fetch ?? ((url, init) => fetch(url, init));
  // Every 401 that arrives while a refresh runs waits for that one: a refresh token is often good
  // for one use only, so two refreshes at once could end the session.
  let refreshing: Promise<string | null> | null = null;
  const refreshOnce = (): Promise<string | null> => {
    if (!refreshing) {
      refreshing = options.tokens
        .refresh()
        // a refresh that fails is no fresh token: the caller gets the first 401
        .catch(() => null)
        .finally(() => (refreshing = null));
    }
    return refreshing;
  };
  // A session that cannot be read counts as none: the request goes out without a token.
  const accessToken = () => options.tokens.access().catch(() => null);
  const url = (path: string) => base + (path.startsWith("/") ? path : `/${path}`);

  const request = async (path: string, call: ServiceCall = {}): Promise<Response> => {
    const once = (token: string | null) => {
      const headers: Record<string, string> = { ...(call.headers ?? {}) };
      if (call.body !== undefined) headers["Content-Type"] = "application/json";
      if (token) headers.Authorization = `Bearer ${token}`;
      const init: RequestInit = {
        method: call.method ?? (call.body === undefined ? "GET" : "POST"),
        headers,
        body: call.body === undefined ? undefined : JSON.stringify(call.body),
        signal: call.signal,
      };
      if (call.credentials) init.credentials = call.credentials;
      return send(url(path), init);
    };
    const token = call.token !== undefined ? call.token : await accessToken();
    const first = await once(token);
    if (first.status !== 401 || !token) return first;
    const fresh = await refreshOnce();
    return fresh ? once(fresh) : first;
  };

  return { base, url, accessToken, request };
}
