// The page-wide self-directed flag: read from storage when the start page opens, changed by its
// settings card. The autonomous runner runs queued goals the same whether it is set or not. The
// page keeps one flag; the runner's step and the card are handed it.
import { readFlag, STORAGE_KEYS, writeFlag } from "./storage";

export interface SelfDirected {
  on(): boolean;
  set(on: boolean): void;
}

export function createSelfDirected(): SelfDirected {
  let flag: boolean | null = null;
  return {
    on() {
      if (flag === null) flag = readFlag(STORAGE_KEYS.selfDirected);
      return flag;
    },
    set(on) {
      flag = on;
      writeFlag(STORAGE_KEYS.selfDirected, on);
    },
  };
}
