// How streamed text reaches the view: at most once a painted frame.

// A frame that does not come in time is not waited for.
const FRAME_WAIT_MS = 100;

// Hidden pages get no frames (and their timers are slowed down): nothing is held back there.
function framesComing(): boolean {
  if (typeof requestAnimationFrame !== "function") return false;
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

// Calls `then` once the next frame has been painted (its animation-frame callbacks, style, layout
// and paint are over), or after FRAME_WAIT_MS when no frame comes.
function afterPaint(then: () => void): void {
  let called = false;
  const once = () => {
    if (called) return;
    called = true;
    clearTimeout(fallback);
    then();
  };
  const fallback = setTimeout(once, FRAME_WAIT_MS);
  requestAnimationFrame(() => setTimeout(once, 0));
}

// Streamed text goes to the view at most once a frame. The first piece is shown at once; pieces
// that come before that frame has been painted are shown together right after it, so a burst of
// lines read in one go costs one render and never holds back the paint of the text before it.
// Outside a page, or in a hidden one, every piece is shown as it comes. Once `halted` answers true
// (the user stopped the answer) nothing more is shown, not even what was held back: the answer
// stays as the user saw it when they clicked.
export class StreamPainter {
  private pending: string | null = null;
  private armed = false;
  private idle: (() => void)[] = [];

  constructor(
    private show: (text: string) => void,
    private halted: () => boolean = () => false,
  ) {}

  push(text: string): void {
    if (this.halted()) {
      this.pending = null;
      return;
    }
    if (!framesComing()) {
      this.pending = null;
      return this.show(text);
    }
    if (this.armed) {
      this.pending = text;
      return;
    }
    this.show(text);
    this.arm();
  }

  private arm(): void {
    this.armed = true;
    afterPaint(() => {
      this.armed = false;
      if (this.halted()) this.pending = null;
      if (this.pending !== null) {
        const text = this.pending;
        this.pending = null;
        this.show(text);
        this.arm();
        return;
      }
      for (const resolve of this.idle.splice(0)) resolve();
    });
  }

  // Shows what is held back now (a stream that failed or stopped leaves its text in place for the
  // caller to read at once).
  flush(): void {
    if (this.pending === null) return;
    const text = this.pending;
    this.pending = null;
    if (!this.halted()) this.show(text);
  }

  // Forgets what is held back: the caller shows a text of its own next.
  drop(): void {
    this.pending = null;
  }

  // Resolves once all the text shown has been painted, so the work after a stream (saving,
  // follow-ups) does not delay the frame that shows its last words.
  painted(): Promise<void> {
    if (!this.armed || !framesComing()) {
      this.flush();
      return Promise.resolve();
    }
    return new Promise((resolve) => this.idle.push(resolve));
  }
}
