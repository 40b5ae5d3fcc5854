// The built-in model catalogue the manager offers, and how its entries and sizes read.
import { OLLAMA_WEB_ADDRESS } from "../../lib/ollama";
export type CategoryId = "default" | "coding" | "general" | "small";

export interface CatalogueEntry {
  name: string;
  displayName: string;
  params: string;
  size: string;
  category: CategoryId;
  description: string;
}

export const CATEGORIES: { id: CategoryId; label: string; emoji: string }[] = [
  { id: "default", label: "Quor Defaults", emoji: "⭐" },
  { id: "coding", label: "Coding", emoji: "💻" },
  { id: "general", label: "General", emoji: "🧠" },
  { id: "small", label: "Small / Edge", emoji: "🪶" },
];

export const CATALOGUE: readonly CatalogueEntry[] = [
  { name: "gemma4:e2b", displayName: "Gemma 4 Nano", params: "2.3B", size: "1.8 GB", category: "default", description: "Ultra-fast for quick tasks and background agents" },
  { name: "gemma4:e4b", displayName: "Gemma 4", params: "4.5B", size: "9.6 GB", category: "default", description: "Best balance of speed and quality — Quor's default" },
  { name: "gemma4:26b", displayName: "Gemma 4 Pro", params: "26B MoE", size: "16 GB", category: "default", description: "Complex reasoning and multi-step planning" },
  { name: "qwen3:8b", displayName: "Qwen 3", params: "8B", size: "5.2 GB", category: "coding", description: "Strong coding and technical reasoning" },
  { name: "devstral:24b", displayName: "Devstral", params: "24B", size: "14 GB", category: "coding", description: "Mistral's dedicated coding model" },
  { name: "codellama:7b", displayName: "Code Llama", params: "7B", size: "3.8 GB", category: "coding", description: "Meta's code-specialized model" },
  { name: "llama4:scout", displayName: "Llama 4 Scout", params: "17B MoE", size: "12 GB", category: "general", description: "Meta's latest general-purpose model" },
  { name: "phi4:14b", displayName: "Phi 4", params: "14B", size: "9 GB", category: "general", description: "Microsoft's efficient reasoning model" },
  { name: "mistral:7b", displayName: "Mistral 7B", params: "7B", size: "4.1 GB", category: "general", description: "Fast European model — good for chat" },
  { name: "gemma3:1b", displayName: "Gemma 3 1B", params: "1B", size: "815 MB", category: "small", description: "Ultra-small for low-RAM devices" },
  { name: "smollm2:1.7b", displayName: "SmolLM 2", params: "1.7B", size: "1 GB", category: "small", description: "HuggingFace's tiny but capable model" },
  { name: "tinyllama:1.1b", displayName: "TinyLlama", params: "1.1B", size: "637 MB", category: "small", description: "Smallest viable chat model" },
];

// Where the Custom tab's note sends the user to find model names.
export const MODEL_LIBRARY_ADDRESS = OLLAMA_WEB_ADDRESS + "/library";

// Whole megabytes below a gigabyte, else gigabytes with one decimal.
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "0 MB";
  if (bytes < 1_000_000_000) return `${Math.round(bytes / 1_000_000)} MB`;
  return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
}

const family = (name: string) => name.split(":")[0];

// An entry counts as installed when a model of the same name, or of the same name before the
// colon, is on the server: any installed gemma4 marks all three gemma4 entries.
export function isInstalled(entry: { name: string }, installed: { name: string }[]): boolean {
  return installed.some((m) => m.name === entry.name || family(m.name) === family(entry.name));
}

export function countLine(n: number): string {
  return `${n} ${n === 1 ? "model" : "models"} installed`;
}
