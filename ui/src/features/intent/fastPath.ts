// The intent fast path as the chat send uses it: per message id, detect once, run the chosen
// rule's action and frame its outcome for the model. A message sent again with the same id (retry,
// regenerate) reuses the stored frame instead of running its action a second time.
import { errorText } from "../../lib/errors";
import type { Commands } from "../../lib/commands";
import type { DatingCalls } from "../../lib/dating";
import { detect } from "./detect";
import { frameFailure, frameRefusal, frameResult, ToolRefused } from "./frame";
import { pendingSlot, type RuleContext, type RuleIMessage } from "./rules";

export interface IntentDeps {
  // The tool policy with its approval prompt: true when the tool may run with these arguments.
  allowTool(tool: string, args: Record<string, string>): Promise<boolean>;
  // The command wrappers over the page's client, and the page's iMessage switches and whitelist.
  wrappers: Commands;
  imessage: RuleIMessage;
  // The page's dating object, with the session's access token (the session module keeps it; local
  // storage never does).
  dating: Pick<DatingCalls, "accessToken" | "request">;
  // Whether the page runs inside the window (its command client's `inShell`).
  inWindow(): boolean;
  // Opens the permissions screen with its reason (an outcome showed a missing permission).
  askPermissions(reason: string): void;
  now?: () => number;
  // The window's session store: a message whose rule has run keeps its frame there, so a second
  // pass over the same message reuses it instead of running the rule again; none where refused.
  session: () => Pick<Storage, "getItem" | "setItem"> | null;
}

export interface IntentOutcome {
  chosen: boolean;
  frame?: string;
}

const ranKey = (id: string) => `intent_${id}`;
const resultKey = (id: string) => `intent_${id}_result`;

// Session storage that is full or missing only costs the reuse, never the send.
function read(store: Pick<Storage, "getItem"> | null, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(store: Pick<Storage, "setItem"> | null, key: string, value: string): void {
  try {
    store?.setItem(key, value);
  } catch {
    // the frame still goes to the model this time
  }
}

export function createIntent(deps: IntentDeps) {
  const now = deps.now ?? Date.now;
  const ctx: RuleContext = {
    async use(tool, args, run) {
      let allowed = false;
      try {
        allowed = (await deps.allowTool(tool, args)) === true;
      } catch {
        allowed = false; // a check that cannot answer refuses
      }
      if (!allowed) {
        console.warn(`[Quor Intent] ${tool} not allowed by the tool policy; nothing ran`);
        throw new ToolRefused(tool);
      }
      return run();
    },
    wrappers: deps.wrappers,
    imessage: deps.imessage,
    dating: deps.dating,
    inWindow: () => deps.inWindow(),
    now,
    pending: pendingSlot(),
  };

  return async function intent(messageId: string, text: string, show?: (status: string) => void): Promise<IntentOutcome> {
    const store = deps.session();
    if (read(store, ranKey(messageId)) !== null) {
      const frame = read(store, resultKey(messageId)) ?? "";
      return { chosen: false, frame };
    }
    const chosen = detect(text, ctx);
    if (!chosen) return { chosen: false };
    write(store, ranKey(messageId), "1");
    show?.(`_${chosen.description}_`);
    let frame: string;
    try {
      frame = frameResult(chosen.tool, await chosen.action(), deps.askPermissions);
    } catch (error) {
      frame = error instanceof ToolRefused ? frameRefusal(chosen.tool, error) : frameFailure(chosen.tool, errorText(error), deps.askPermissions);
    }
    if (frame) write(store, resultKey(messageId), frame);
    return { chosen: true, frame };
  };
}
