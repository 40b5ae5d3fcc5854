// The dating feature's object as the other features reach the maker's dating service through it:
// the panel, the intent rules, the settings card, the sidebar badge and the proactive alerts all
// name a path below the dating service, and only the dating feature knows where that lives.
import type { ServiceCall } from "./serviceClient";

export type Json = Record<string, unknown>;

export interface DatingAnswer {
  ok: boolean;
  status: number;
  data: Json | null;
}

export interface DatingCalls {
  // The session's access token, or null when signed out.
  accessToken(): Promise<string | null>;
  // One request to a path of the dating service (`matches`, `profile/deactivate`, ...), sent as
  // the caller shapes it, with the raw response out; a network failure rejects.
  request(path: string, call?: ServiceCall): Promise<Response>;
  // One JSON call; a network failure rejects (the page tells "Network error" where it names one).
  call(path: string, method?: string, body?: unknown): Promise<DatingAnswer>;
  // The same call where every failure only means "nothing": the views keep what they had.
  quiet(path: string, method?: string, body?: unknown): Promise<Json | null>;
}
