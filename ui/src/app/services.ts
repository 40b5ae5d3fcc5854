// The page's clients of outside services, built once from its env and handed to every caller.
import type { Session } from "../lib/session";
import { createServiceClient, type ServiceClient } from "../lib/serviceClient";
import type { PageEnv } from "./pageEnv";

// The client takes its tokens from the page's one session, the one the cloud stream refreshes
// through as well.
export function pageServiceClient(env: Pick<PageEnv, "serviceBase">, session: Session): ServiceClient {
  return createServiceClient({ base: env.serviceBase, tokens: session.tokens() });
}
