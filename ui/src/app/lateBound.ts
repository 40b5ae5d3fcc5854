// The two ways compose hands over something that does not exist yet when it is handed.

// A part that an earlier part calls but that can only be built after it (the parts call each
// other in a ring): the earlier one is handed this and reads the part when it runs, which is never
// while the page is being built. Reading it before then is a fault of the order in compose.
export interface LateBound<T> {
  get(): T;
  bind(value: T): T;
}

export function lateBound<T>(name: string): LateBound<T> {
  let held: { value: T } | null = null;
  return {
    get() {
      if (!held) throw new Error(`${name} was used before compose built it`);
      return held.value;
    },
    bind(value) {
      held = { value };
      return value;
    },
  };
}

// A moment the view waits for before the step that brings it has run: the promise is handed out
// at once and settled by that step.
export interface Deferred {
  readonly promise: Promise<void>;
  resolve(): void;
}

export function deferred(): Deferred {
  let resolve = () => undefined as void;
  const promise = new Promise<void>((settle) => (resolve = settle));
  return { promise, resolve: () => resolve() };
}
