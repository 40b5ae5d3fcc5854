// The approval prompt for tools under "ask": it names the tool and shows its arguments, and the
// call waits until the user approves or denies. Closing it (Escape) denies.
import { useEffect, useState } from "react";
import { Dialog } from "../../lib/Dialog";

interface Request {
  name: string;
  args: Record<string, string>;
  answer: (approved: boolean) => void;
}

// The prompts waiting for the user, one page's worth.
export interface Approvals {
  // Asked by the tool policy; prompts are answered one at a time, in the order they came.
  ask(name: string, args: Record<string, string>): Promise<boolean>;
  current(): Request | undefined;
  // Answers `request` if it is still the one shown, and shows the next.
  answer(request: Request, approved: boolean): void;
  subscribe(listener: () => void): () => void;
}

export function createApprovals(): Approvals {
  const queue: Request[] = [];
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((l) => l());
  return {
    ask: (name, args) =>
      new Promise((resolve) => {
        queue.push({ name, args, answer: resolve });
        changed();
      }),
    current: () => queue[0],
    answer(request, approved) {
      // A second click on the same prompt must not answer the next one.
      if (queue[0] !== request) return;
      queue.shift();
      request.answer(approved);
      changed();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// Long arguments (a pasted megabyte handed to a tool) are shown by their start: the user decides
// on what they can read, and the dialog draws at once.
export const PREVIEW_LENGTH = 2000;

export function argumentPreview(value: string): string {
  if (value.length <= PREVIEW_LENGTH) return value;
  let cut = PREVIEW_LENGTH;
  // Never split a character written as two UTF-16 units.
  const unit = value.charCodeAt(cut - 1);
  if (unit >= 0xd800 && unit <= 0xdbff) cut--;
  let more = 0;
  for (let i = cut; i < value.length; i++) {
    const c = value.charCodeAt(i);
    // The second half of a pair is not a character of its own.
    if (c < 0xdc00 || c > 0xdfff) more++;
  }
  return value.slice(0, cut) + `… (${more.toLocaleString("en-US")} more characters)`;
}

export function ApprovalHost({ approvals }: { approvals: Approvals }) {
  const [, redraw] = useState(0);
  useEffect(() => approvals.subscribe(() => redraw((n) => n + 1)), [approvals]);
  const request = approvals.current();
  if (!request) return null;
  const decide = (approved: boolean) => approvals.answer(request, approved);
  const entries = Object.entries(request.args);
  return (
    <div className="overlay">
      <Dialog label={`Allow ${request.name}?`} onClose={() => decide(false)} className="approval" data-tool={request.name}>
        <h2>Allow {request.name}?</h2>
        <p>The assistant wants to run the tool {request.name}.</p>
        {entries.length > 0 ? (
          <dl className="approval-args">
            {entries.map(([key, value]) => (
              <div key={key}>
                <dt>{key}</dt>
                <dd>
                  <pre>{argumentPreview(value)}</pre>
                </dd>
              </div>
            ))}
          </dl>
        ) : (
          <p>No arguments.</p>
        )}
        <div className="approval-actions">
          <button type="button" onClick={() => decide(false)}>
            Deny
          </button>
          <button type="button" onClick={() => decide(true)}>
            Approve
          </button>
        </div>
      </Dialog>
    </div>
  );
}
