// The maker's service client a test points at its fake service, with the session's tokens of its
// own: an access token, and a refresh that gives nothing unless the test hands one in.
import { createServiceClient, type ServiceClient, type ServiceFetch } from "../../src/lib/serviceClient";

export interface FakeTokens {
  access?: () => Promise<string | null>;
  refresh?: () => Promise<string | null>;
  fetch?: ServiceFetch;
}

export function testServiceClient(base: string, tokens: FakeTokens = {}): ServiceClient {
  return createServiceClient({
    base,
    fetch: tokens.fetch,
    tokens: { access: tokens.access ?? (async () => null), refresh: tokens.refresh ?? (async () => null) },
  });
}
