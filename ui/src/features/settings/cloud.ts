// Cloud mode as the user sees it, and the key test of the Models section.
import { vendorHeaders, type RoutePreference } from "../../lib/cloud";
import { vendorMessagesUrl } from "../../lib/endpoints";

export interface CloudModeInputs {
  hasKey: boolean; // a vendor key is saved in the secure store
  signedIn: boolean; // a session with the maker's service
  preference: RoutePreference; // the header's route switch
}

// Cloud mode is on while there is a way to reach the cloud (a saved key or a session) and the
// route switch does not hold the chat to the local models. Background work may use the cloud
// only then, the same condition under which the chat itself escalates.
export function cloudModeOn({ hasKey, signedIn, preference }: CloudModeInputs): boolean {
  return (hasKey || signedIn) && preference !== "local";
}

export const CLOUD_MODELS = [
  { value: "claude-sonnet-4-6", label: "Sonnet 4.6 (balanced)" },
  { value: "claude-opus-4-6", label: "Opus 4.6 (strongest)" },
  { value: "claude-haiku-4-5-20251001", label: "Haiku 4.5 (fastest)" },
] as const;

// One small request with the key being edited. It is sent with the chat stream's own headers and
// is never stored: only "Save" keeps a key.
export async function testCloudKey(vendorBase: string, apiKey: string): Promise<boolean> {
  try {
    const response = await fetch(vendorMessagesUrl(vendorBase), {
      method: "POST",
      headers: vendorHeaders(apiKey),
      body: JSON.stringify({ model: "claude-sonnet-4-6", max_tokens: 10, messages: [{ role: "user", content: "Say OK" }] }),
    });
    // Only frees the connection: a body that is already closed changes nothing.
    await response.body?.cancel().catch(() => undefined);
    return response.ok;
  } catch {
    // Unreachable or refused: the key is reported as not working.
    return false;
  }
}
