// The saves of one send while its answer streams.
import { errorText } from "../../../lib/bridge";
import type { Conversation } from "../types";

// A streaming answer is saved at most this far behind what is on screen, so a page that is killed
// mid-answer loses only its last seconds.
export const STREAM_SAVE_MS = 2000;

// The saves of one send, one after the other: the conversation as it stands when the send starts
// (the user's message), then every STREAM_SAVE_MS while the answer changes, then at its end.
export class SendSaver {
  private last: Conversation | undefined;
  private chain: Promise<void> = Promise.resolve();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running = true;
  private pending = 0; // saves asked for and not yet ended

  constructor(
    private current: () => Conversation | undefined,
    private save: (conversation: Conversation) => Promise<void>,
  ) {}

  // Saves the conversation now unless this very record was saved already; resolves once every
  // save asked for so far has ended.
  now(): Promise<void> {
    const conversation = this.current();
    if (conversation && conversation !== this.last) {
      this.last = conversation;
      // One save at a time, in order; with none under way this one starts at once. A failed save
      // is logged and the next one tries again; the send goes on.
      const run = () =>
        this.save(conversation)
          .catch((error) => console.error("[conversations] Save while streaming failed:", errorText(error)))
          .finally(() => void this.pending--);
      this.chain = this.pending++ > 0 ? this.chain.then(run) : run();
    }
    return this.chain;
  }

  start(): void {
    void this.now();
    this.arm();
  }

  private arm(): void {
    if (!this.running) return;
    this.timer = setTimeout(() => void this.now().then(() => this.arm()), STREAM_SAVE_MS);
  }

  // No more saves on the timer; resolves once the ones under way have ended.
  stop(): Promise<void> {
    this.running = false;
    clearTimeout(this.timer);
    return this.chain;
  }
}
