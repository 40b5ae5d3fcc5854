// The page's clients of outside services, built once from its env and handed to every caller.
import { sessionTokens } from "../lib/session";
import { createServiceClient, type ServiceClient } from "../lib/serviceClient";
import type { PageEnv } from "./compose";

export function pageServiceClient(env: Pick<PageEnv, "serviceBase">): ServiceClient {
  return createServiceClient({ base: env.serviceBase, tokens: sessionTokens() });
}
