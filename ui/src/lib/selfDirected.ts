// The page-wide self-directed flag: read from storage when the start page opens, changed by its
// settings card. The autonomous runner runs queued goals the same whether it is set or not.
import { readFlag, STORAGE_KEYS, writeFlag } from "./storage";

let flag: boolean | null = null;

export function selfDirected(): boolean {
  if (flag === null) flag = readFlag(STORAGE_KEYS.selfDirected);
  return flag;
}

export function setSelfDirected(on: boolean): void {
  flag = on;
  writeFlag(STORAGE_KEYS.selfDirected, on);
}

export function resetSelfDirected(): void {
  flag = null;
}
