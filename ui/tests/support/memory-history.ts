// The dating page's history in memory: the entries written (pushed or replaced) and the
// addresses the page left for.
import type { PageHistory } from "../../src/features/dating";

export class MemoryHistory implements PageHistory {
  entries: string[];
  writes: { query: string; replace: boolean }[] = [];
  left: string[] = [];
  constructor(query: string) {
    this.entries = [query];
  }
  search = () => this.entries[this.entries.length - 1];
  write = (query: string, replace: boolean) => {
    this.writes.push({ query, replace });
    if (replace) this.entries[this.entries.length - 1] = query;
    else this.entries.push(query);
  };
  onMove = () => () => undefined;
  leave = (address: string) => void this.left.push(address);
}
