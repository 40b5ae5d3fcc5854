import type { PageStorage } from "../../lib/storageKeys";

// The page's storage, as the dream memory reads and writes it.
export type DreamStorage = Pick<PageStorage, "readText" | "writeText" | "removeKey" | "readJson" | "writeJson">;

export type Source = "action_log" | "heartbeat" | "observation" | "conversation" | "sqlite_memory";
export type Cycle = "light" | "deep" | "rem";
export type Sentiment = "positive" | "neutral" | "negative";

export interface Experience {
  source: Source;
  timestamp: number;
  text: string;
  entities: string[];
}

export interface DreamMemory {
  id: string;
  timestamp: number;
  source: Source;
  summary: string;
  entities: string[];
  sentiment: Sentiment;
  importance: number;
  lastAccessed: number;
  decayFactor: number;
  dreamCycle: Cycle;
  // When the forgetting curve last aged this item: the next pass ages it only from here.
  lastDecayed?: number;
}

export interface GraphNode {
  name: string;
  displayName: string;
  category: "tool" | "person" | "project" | "unknown";
  firstSeen: number;
  lastSeen: number;
  mentionCount: number;
  relatedMemoryIds: string[];
}

export interface GraphEdge {
  from: string;
  to: string;
  weight: number;
  lastCooccurrence: number;
}

export interface DreamGraph {
  nodes: Map<string, GraphNode>;
  edges: GraphEdge[];
}

export interface Briefing {
  date: string;
  insights: string[];
  totalMemories: number;
  remInsights: number;
}
