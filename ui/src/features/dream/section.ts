// The system prompt's long-term memory: the strongest dream memories, and for the names in the
// user's message what the graph knows about them. Naming a memory's entity reinforces it.
import { neighbours } from "./graph";
import { loadMemories, saveMemories } from "./memories";
import type { DreamGraph, DreamMemory, DreamStorage } from "./types";

const effective = (m: DreamMemory) => m.importance * (typeof m.decayFactor === "number" ? m.decayFactor : 1);

function strengthen(storage: DreamStorage, candidate: string): void {
  const needle = candidate.toLowerCase();
  const all = loadMemories(storage);
  const first = all.slice(0, 200);
  const now = Date.now();
  let changed = false;
  for (const m of first) {
    const hit = m.entities.some((e) => e.toLowerCase().includes(needle)) || m.summary.toLowerCase().includes(needle);
    if (!hit) continue;
    m.lastAccessed = now;
    m.decayFactor = Math.min(1, (typeof m.decayFactor === "number" ? m.decayFactor : 1) + 0.1);
    if (m.importance < 8) m.importance = Math.min(10, m.importance + 1);
    changed = true;
  }
  if (changed) saveMemories(storage, [...first, ...all.slice(200)]);
}

// The sub-agent team gets the same text again in the same send: `reinforce` false leaves the
// memories as the system prompt's read left them. `graph`: the dream memory's entity graph.
export function dreamContext(storage: DreamStorage, graph: DreamGraph, entities: string[], reinforce = true): string {
  const top = loadMemories(storage).slice(0, 30);
  const lines = top
    .filter((m) => effective(m) >= 4)
    .sort((a, b) => effective(b) - effective(a))
    .slice(0, 15)
    .map((m) => `- [${new Date(m.timestamp).toLocaleDateString()}] ${m.summary}` + (m.entities.length ? ` (${m.entities.join(", ")})` : ""));
  for (const candidate of entities.slice(0, 3)) {
    if (reinforce) strengthen(storage, candidate);
    const key = candidate.toLowerCase().trim();
    const node = graph.nodes.get(key);
    if (!node) continue;
    const related = top.filter((m) => node.relatedMemoryIds.includes(m.id));
    if (related.length === 0) continue;
    const block = [`### About "${node.displayName}" (${node.category})`];
    const near = Array.from(neighbours(key, graph))
      .map((k) => graph.nodes.get(k))
      .filter((n): n is NonNullable<typeof n> => !!n)
      .sort((a, b) => b.mentionCount - a.mentionCount)
      .slice(0, 5);
    if (near.length) block.push("Connected to: " + near.map((n) => n.displayName).join(", "));
    block.push(...related.slice(0, 5).map((m) => "- " + m.summary));
    lines.push("", ...block);
  }
  if (lines.length === 0) return "";
  return "\n## Long-term Memory (consolidated)\n" + lines.join("\n");
}
