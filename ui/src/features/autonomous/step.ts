// One step of an autonomous task: the chat model, asked for one concrete step, on the balanced
// server when it is reachable. The reply says itself when the goal is reached.
import { DEFAULT_MODEL, type ChatMessage, type ChatOptions } from "../../lib/ollama";
import type { ModelRoles } from "../../lib/tiers";
import type { StepFunction } from "./runner";

export const STEP_SYSTEM =
  "You are working autonomously on a user-assigned goal. Complete ONE concrete step per reply. When the goal is fully achieved, end your reply with [TASK_COMPLETE]. Be brief and action-oriented. No meta-commentary.";
const COMPLETE = "[TASK_COMPLETE]";
const KEPT_MESSAGES = 10;

function earlier(previous: string | null): ChatMessage[] | null {
  if (previous === null) return null;
  try {
    const parsed = JSON.parse(previous) as unknown;
    if (!Array.isArray(parsed)) return [];
    return parsed
      .filter(
        (m): m is ChatMessage =>
          !!m && typeof m === "object" && typeof (m as ChatMessage).role === "string" && typeof (m as ChatMessage).content === "string",
      )
      .slice(-KEPT_MESSAGES);
  } catch {
    // Unreadable saved progress starts the conversation afresh.
    return [];
  }
}

export function stepMessages(goal: string, previous: string | null): ChatMessage[] {
  const past = earlier(previous);
  if (past === null) return [{ role: "user", content: goal }];
  return [...past, { role: "user", content: "Continue working toward the goal: " + goal }];
}

// `stream` is the model client's text stream; `balancedPort` the balanced tier's server, and
// `reachable` the servers the page reaches now; `roles` gives the chat role's model.
export function makeStepFunction(
  stream: (messages: ChatMessage[], options: ChatOptions) => AsyncIterable<string>,
  balancedPort: number,
  reachable: () => readonly number[],
  roles: Pick<ModelRoles, "tierForRole">,
): StepFunction {
  return async (goal, { previousMessages }) => {
    // The main server is the default address (the chat's convention), so the balanced one is
    // named only when it is reachable.
    const port = reachable().includes(balancedPort) ? balancedPort : undefined;
    let text = "";
    for await (const piece of stream(stepMessages(goal, previousMessages), {
      model: roles.tierForRole("chat").model ?? DEFAULT_MODEL,
      port,
      background: true,
      temperature: 0.4,
      system: STEP_SYSTEM,
    })) {
      text += piece;
    }
    const done = text.includes(COMPLETE);
    return { text: (done ? text.replace(COMPLETE, "") : text).trim(), done };
  };
}
