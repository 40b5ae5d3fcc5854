// The page-wide self-directed flag: read from storage when the start page opens, changed by its
// settings card. The autonomous runner runs queued goals the same whether it is set or not. The
// page keeps one flag; the runner's step and the card are handed it.
import { STORAGE_KEYS, type PageStorage } from "./storageKeys";

export interface SelfDirected {
  on(): boolean;
  set(on: boolean): void;
}

export function createSelfDirected(storage: Pick<PageStorage, "readFlag" | "writeFlag">): SelfDirected {
  let flag: boolean | null = null;
  return {
    on() {
      if (flag === null) flag = storage.readFlag(STORAGE_KEYS.selfDirected);
      return flag;
    },
    set(on) {
      flag = on;
      storage.writeFlag(STORAGE_KEYS.selfDirected, on);
    },
  };
}
