// The approval prompt for tools under "ask": it names the tool and shows its arguments, and the
// call waits until the user approves or denies. Closing it (Escape) denies.
import { useEffect, useState } from "react";
import { Dialog } from "../../lib/Dialog";

interface Request {
  name: string;
  args: Record<string, string>;
  answer: (approved: boolean) => void;
}

const queue: Request[] = [];
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

// Asked by the tool policy; prompts are answered one at a time, in the order they came.
export function askApproval(name: string, args: Record<string, string>): Promise<boolean> {
  return new Promise((resolve) => {
    queue.push({ name, args, answer: resolve });
    changed();
  });
}

export function ApprovalHost() {
  const [, redraw] = useState(0);
  useEffect(() => {
    const listener = () => redraw((n) => n + 1);
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }, []);
  const request = queue[0];
  if (!request) return null;
  const decide = (approved: boolean) => {
    // A second click on the same prompt must not answer the next one.
    if (queue[0] !== request) return;
    queue.shift();
    request.answer(approved);
    changed();
  };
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
                  <pre>{value}</pre>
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
