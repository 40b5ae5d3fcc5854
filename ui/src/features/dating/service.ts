// Calls to the maker's dating service: base address + path, JSON in and out, the session's access
// token as a bearer token when there is one, cookies included. An answer that is not a JSON object
// reads as no data, so a view never walks a value it did not check.
import type { DatingAnswer, DatingCalls, Json } from "../../lib/dating";
import { datingPath } from "../../lib/endpoints";
import type { ServiceCall, ServiceClient } from "../../lib/serviceClient";
import type { PageStorage } from "../../lib/storageKeys";

export type { DatingAnswer, Json } from "../../lib/dating";

// Answers nested deeper than this are refused before anything walks them.
export const MAX_JSON_DEPTH = 32;

export function depthWithin(value: unknown, limit = MAX_JSON_DEPTH): boolean {
  const stack: [unknown, number][] = [[value, 0]];
  while (stack.length) {
    const [item, depth] = stack.pop()!;
    if (item === null || typeof item !== "object") continue;
    if (depth >= limit) return false;
    for (const child of Object.values(item)) stack.push([child, depth + 1]);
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
    // A body that is not JSON reads as none; the status still tells the caller how it went.
    return null;
  }
}

// The dating feature's object: its calls to the service through the page's one client (so a 401
// is refreshed there), and what is done once per page load.
export interface Dating extends DatingCalls {
  // The page's storage, where the wizard keeps its record until the profile is sent.
  storage: Pick<PageStorage, "readJson" | "writeJson" | "removeKey">;
  // True the first time only: the stored wizard record is sent at most once per page load,
  // however often the view mounts.
  claimRecordSend(): boolean;
}

export function createDating(service: ServiceClient, storage: Dating["storage"]): Dating {
  let recordSent = false;
  const request = (path: string, call?: ServiceCall) => service.request(datingPath(path), call);
  const call = async (path: string, method = "GET", body?: unknown): Promise<DatingAnswer> => {
    const response = await request(path, {
      method,
      body,
      headers: { "Content-Type": "application/json" },
      credentials: "include",
    });
    return { ok: response.ok, status: response.status, data: await readBody(response) };
  };
  return {
    storage,
    accessToken: () => service.accessToken(),
    request,
    call,
    quiet: async (path, method = "GET", body) => {
      try {
        const answer = await call(path, method, body);
        return answer.ok ? answer.data : null;
      } catch {
        // unreachable: nothing, as for a refused call
        return null;
      }
    },
    claimRecordSend: () => {
      if (recordSent) return false;
      recordSent = true;
      return true;
    },
  };
}

export const matchPath = (id: string, rest: string) => `matches/${encodeURIComponent(id)}/${rest}`;
