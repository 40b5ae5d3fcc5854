// The entity graph of the dream memories: one node per name, an edge between names that appear in
// the same memory, and the bridges between names that are not linked but share neighbours.
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { DreamGraph, DreamMemory, DreamStorage, GraphEdge, GraphNode } from "./types";

const TOOLS = new Set([
  "shell", "send_imessage", "read_imessages", "weather", "calendar_today", "spotify", "battery", "write_file",
  "read_file", "git", "spotlight", "notify", "speak", "timer", "clipboard", "browser", "screenshot",
]);

const empty = (): DreamGraph => ({ nodes: new Map(), edges: [] });

// The stored graph, or an empty one when there is none or it cannot be read.
export function loadGraph(storage: DreamStorage): DreamGraph {
  const graph = empty();
  const text = storage.readText(STORAGE_KEYS.dreamGraph);
  if (text === null) return graph;
  try {
    const value = JSON.parse(text) as { nodes?: unknown; edges?: unknown } | null;
    if (!value || !Array.isArray(value.nodes) || !Array.isArray(value.edges)) throw new Error("shape");
    for (const pair of value.nodes) {
      if (Array.isArray(pair) && typeof pair[0] === "string" && pair[1] && typeof pair[1] === "object") {
        const node = pair[1] as GraphNode;
        graph.nodes.set(pair[0], { ...node, relatedMemoryIds: Array.isArray(node.relatedMemoryIds) ? node.relatedMemoryIds : [] });
      }
    }
    graph.edges = (value.edges as GraphEdge[]).filter((e: Partial<GraphEdge> | null) => e && typeof e.from === "string" && typeof e.to === "string");
  } catch {
    console.warn("[Quor Dream] Stored graph unreadable, starting empty");
    return empty();
  }
  return graph;
}

function saveGraph(storage: DreamStorage, graph: DreamGraph): void {
  storage.writeJson(STORAGE_KEYS.dreamGraph, { nodes: Array.from(graph.nodes.entries()), edges: graph.edges });
}

export function categoryOf(entity: string): GraphNode["category"] {
  const lower = entity.toLowerCase();
  if (TOOLS.has(lower)) return "tool";
  if (/^\+?\d[\d-]{8,}$/.test(entity)) return "person";
  if (/\.(ts|js|py|rs|md|json|yaml)$/i.test(entity) || lower.includes(".com") || lower.includes(".io") || lower.includes("://")) return "project";
  if (/^[A-Z][a-z]+$/.test(entity)) return "person";
  return "unknown";
}

// The graph is stored as it is built.
export function rebuildGraph(storage: DreamStorage, items: DreamMemory[]): DreamGraph {
  const nodes = new Map<string, GraphNode>();
  const edges = new Map<string, GraphEdge>();
  for (const item of items) {
    const keys: string[] = [];
    for (const raw of item.entities) {
      const entity = String(raw).trim();
      const key = entity.toLowerCase();
      if (key.length < 2) continue;
      const node = nodes.get(key);
      if (node) {
        node.lastSeen = Math.max(node.lastSeen, item.timestamp);
        node.mentionCount += 1;
        if (!node.relatedMemoryIds.includes(item.id)) node.relatedMemoryIds.push(item.id);
      } else {
        nodes.set(key, {
          name: key,
          displayName: entity,
          category: categoryOf(entity),
          firstSeen: item.timestamp,
          lastSeen: item.timestamp,
          mentionCount: 1,
          relatedMemoryIds: [item.id],
        });
      }
      if (!keys.includes(key)) keys.push(key);
    }
    for (let i = 0; i < keys.length; i++) {
      for (let j = i + 1; j < keys.length; j++) {
        const [from, to] = [keys[i], keys[j]].sort();
        const id = from + "\u0000" + to;
        const edge = edges.get(id);
        if (edge) {
          edge.weight += 1;
          edge.lastCooccurrence = Math.max(edge.lastCooccurrence, item.timestamp);
        } else edges.set(id, { from, to, weight: 1, lastCooccurrence: item.timestamp });
      }
    }
  }
  const graph = { nodes, edges: Array.from(edges.values()) };
  saveGraph(storage, graph);
  return graph;
}

export function neighbours(key: string, g: DreamGraph): Set<string> {
  const out = new Set<string>();
  for (const e of g.edges) {
    if (e.from === key) out.add(e.to);
    else if (e.to === key) out.add(e.from);
  }
  return out;
}

export interface Bridge {
  a: string;
  b: string;
  shared: string[];
  score: number;
}

export function findBridges(g: DreamGraph): Bridge[] {
  const keys = Array.from(g.nodes.keys());
  const near = new Map(keys.map((k) => [k, neighbours(k, g)]));
  const bridges: Bridge[] = [];
  for (let i = 0; i < keys.length; i++) {
    for (let j = i + 1; j < keys.length; j++) {
      const a = keys[i];
      const b = keys[j];
      if (near.get(a)!.has(b)) continue;
      const shared = Array.from(near.get(a)!).filter((n) => near.get(b)!.has(n));
      if (shared.length < 2) continue;
      const na = g.nodes.get(a)!;
      const nb = g.nodes.get(b)!;
      bridges.push({
        a: na.displayName,
        b: nb.displayName,
        shared: shared.map((k) => g.nodes.get(k)!.displayName),
        score: shared.length * (na.mentionCount + nb.mentionCount),
      });
    }
  }
  return bridges.sort((x, y) => y.score - x.score).slice(0, 5);
}
