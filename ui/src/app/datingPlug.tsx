// Quor Dating in the page: the side panel in the start page's "dating" panel slot (its hand-over
// to the chat is sent 100 ms later), and the full page at /dating, each drawing the one dating
// object its page built.
import type { PanelProps } from "../features/chat";
import { createDating, DatingPage, DatingPanel, type Dating } from "../features/dating";
import type { PageEnv } from "./pageEnv";
import { createSecrets } from "../lib/secrets";
import { createSession } from "../lib/session";
import { pageServiceClient } from "./services";
import { createStorage } from "../lib/storage";
import { createCommandClient } from "../lib/bridge";

export const HAND_OVER_DELAY_MS = 100;

export function datingPanelSlot(dating: Dating) {
  return function DatingPanelSlot({ onClose, sendText }: PanelProps) {
    return <DatingPanel dating={dating} onClose={onClose} inject={(text) => sendText(text, HAND_OVER_DELAY_MS)} />;
  };
}

// The dating page's own composition: it needs the service client and nothing of the start page.
export function composeDatingPage(env: Pick<PageEnv, "serviceBase" | "shell" | "storage">): Dating {
  const storage = createStorage(env.storage);
  const secrets = createSecrets(createCommandClient(env.shell), storage);
  return createDating(pageServiceClient(env, createSession(env.serviceBase, secrets, storage)), storage);
}

export function DatingPageRoot({ dating }: { dating: Dating }) {
  return <DatingPage dating={dating} />;
}
