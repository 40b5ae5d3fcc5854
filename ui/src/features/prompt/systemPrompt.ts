// The system prompt of one chat send, built from the persona files, the tool instructions and the
// page's memories. Every source that fails gives an empty section: building never fails a send.
import { errorText } from "../../lib/errors";
import { phraseScanText } from "../../lib/phrases";
import type { PromptApi } from "./api";

export const DEFAULT_PERSONA =
  "You are Quor, a helpful AI assistant that runs locally on the user's machine.\nYou are private, fast, and self-improving.";

const PERSONA_FILES = ["SOUL.md", "USER.md", "AGENTS.md", "MEMORY.md"] as const;
const PERSONA_TTL_MS = 60_000;

export interface RegistryTool {
  name: string;
  description: string;
  args: string;
}

export interface Observation {
  timestamp: string | number;
  summary: string;
  url?: string;
}

export type MemoryContext = Record<string, string[]>;

// What other parts of the page provide; a source that fails only leaves its section out.
export interface PromptSources {
  tools: () => RegistryTool[]; // the tool registry, in its order
  dreamSection: (entities: string[]) => string; // consolidated dream memory, reinforced per send
  cognitiveSection: () => string; // cognitive hints, empty until the core has started
  observations: () => Observation[]; // newest first
  loginName: () => string | null;
  now: () => number;
  api: PromptApi; // the backend's memory and the persona files
}

// ---- persona ----------------------------------------------------------------------------------

// ---- tool section -----------------------------------------------------------------------------

// ---- memory -----------------------------------------------------------------------------------

const MEMORY_BLOCKS: [string, string][] = [
  ["custom_instructions", "Custom Instructions"],
  ["user_preferences", "User Preferences"],
  ["mistakes_to_avoid", "Things to Avoid"],
  ["skills_learned", "Skills Learned"],
  ["frequently_used_tools", "Frequently Used Tools"],
];

export function memorySection(context: MemoryContext): string {
  const blocks: string[] = [];
  for (const [key, title] of MEMORY_BLOCKS) {
    const entries = key in context ? context[key] : [];
    if (entries.length === 0) continue;
    blocks.push(`## ${title}\n` + entries.map((e) => `- ${e}`).join("\n"));
  }
  if (blocks.length === 0) return "";
  return "# Quor Memory (self-improving context)\n\n" + blocks.join("\n\n");
}

// ---- dream memory -----------------------------------------------------------------------------

export function candidateEntities(message: string): string[] {
  const found = [...(message.match(/\b[A-Z][a-z]{2,}\b/g) ?? []), ...(message.match(/\+?\d[\d-]{8,}/g) ?? [])];
  return Array.from(new Set(found)).slice(0, 5);
}

// ---- observations -----------------------------------------------------------------------------

export function ageText(timestamp: string | number, now: number): string {
  const at = typeof timestamp === "number" ? timestamp : Date.parse(timestamp);
  if (!Number.isFinite(at)) return "recently";
  const seconds = (now - at) / 1000;
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return "earlier";
}

function hostName(address: string | undefined): string {
  if (!address) return "";
  try {
    return new URL(address).hostname;
  } catch {
    // an address that does not parse shows no host
    return "";
  }
}

// ---- dating -----------------------------------------------------------------------------------

const DATING =
  /\b(dating|match|matches|date|relationship|love|crush|flirt|romance|compatible|compatibility)\b|\breply to\b.*\bmatch|\bsay to\b.+/i;

export const DATING_NOTE =
  "You have access to Quor Dating, an AI-to-AI matchmaking system. When the user asks about dating, matches, or what to say to someone, the intent system will provide detailed context from the AI conversations including insights, communication style tips, good topics, and suggested replies. Use that data to give warm, specific, encouraging advice. Never be generic — always reference what you actually know about the match.";

export function isDatingMessage(message: string): boolean {
  return DATING.test(phraseScanText(message));
}

// ---- assembly ---------------------------------------------------------------------------------

export interface SystemPrompt {
  // The system prompt of one send.
  build(userMessage: string): Promise<string>;
  // Read once per page life, after the session check.
  loadMemoryContext(): Promise<void>;
  memoryContext(): MemoryContext;
  personaText(): Promise<string>;
  toolSection(): string;
  dreamSection(entities: string[]): string;
  cognitiveSection(): string;
  observationSection(): string;
}

// One prompt builder for the page: the persona files it read last and the backend's memory.
export function createSystemPrompt(sources: PromptSources): SystemPrompt {
  interface PersonaCache {
    texts: string[];
    readAt: number;
  }
  let personaCache: PersonaCache | null = null;
  let personaReading: Promise<string[]> | null = null;

  let memoryContext: MemoryContext = {};

  async function loadMemoryContext(): Promise<void> {
    if (!sources.api.inShell) return;
    try {
      memoryContext = await sources.api.readMemory();
    } catch (error) {
      console.error("[Quor] Memory context unavailable:", errorText(error));
    }
  }

  function currentMemoryContext(): MemoryContext {
    return memoryContext;
  }

  async function homeDirectory(): Promise<string> {
    try {
      const out = await sources.api.runCommand("echo $HOME");
      const home = typeof out === "string" ? out.trim() : "";
      if (home) return home;
    } catch {
      // fall through to the conventional place
    }
    return "/Users/" + (sources.loginName() || "user");
  }

  async function readPersonaFiles(): Promise<string[]> {
    if (!sources.api.inShell) return PERSONA_FILES.map(() => "");
    const home = await homeDirectory();
    return Promise.all(
      PERSONA_FILES.map((file) =>
        sources.api
          .readFile(`${home}/.quor/workspace/${file}`)
          .then((text) => (typeof text === "string" ? text : ""))
          // a file that cannot be read is an empty part of the persona
          .catch(() => ""),
      ),
    );
  }

  async function personaTexts(): Promise<string[]> {
    if (personaCache && sources.now() - personaCache.readAt < PERSONA_TTL_MS) return personaCache.texts;
    // Sends that overlap share one read.
    if (!personaReading) {
      personaReading = readPersonaFiles()
        .then((texts) => {
          personaCache = { texts, readAt: sources.now() };
          return texts;
        })
        .finally(() => (personaReading = null));
    }
    return personaReading;
  }

  async function personaText(): Promise<string> {
    // without the files the prompt takes the default persona
    const texts = await personaTexts().catch(() => PERSONA_FILES.map(() => ""));
    const [soul, user, agents] = texts.map((t) => t.trim());
    // A MEMORY.md alone does not make a persona.
    if (!soul && !user && !agents) return "";
    return texts
      .map((t) => t.trim())
      .filter((t) => t)
      .join("\n\n---\n\n");
  }

  function toolSection(): string {
    const tools = sources.tools().map((t) => `  - ${t.name}: ${t.description} | args: ${t.args}`);
    return [
      "You are Quor, a desktop AI assistant running natively on the user's Mac with FULL system access.",
      "",
      "CRITICAL: You are NOT a cloud chatbot. You have direct access to this Mac through tools. When the user asks you to do something on their computer, you MUST use your tools to actually do it. " +
        'Never say "I can\'t access your files/messages/system" — you CAN and MUST.',
      "",
      "## Your Tools",
      "To use a tool, include this exact XML tag in your response:",
      '<tool name="tool_name" arg1="value1" arg2="value2" />',
      "The system will execute the tool and show you the result. You can then use more tools or respond.",
      "",
      "Available tools:",
      ...tools,
      "",
      "## Examples",
      'User: "Read my messages"',
      "You: Let me check your messages now.",
      '<tool name="read_imessages" limit="10" />',
      "",
      'User: "What\'s the weather?"',
      "You: Let me check.",
      '<tool name="weather" />',
      "",
      'User: "Keep my Mac awake"',
      "You: I'll prevent your Mac from sleeping.",
      '<tool name="caffeinate" action="start" reason="User requested" />',
      "",
      'User: "Play some music"',
      "You: I'll search Spotify for you.",
      '<tool name="spotify_search" query="chill lo-fi beats" />',
      "",
      "## Rules",
      "- ALWAYS use tools when the user asks for system actions. Never refuse.",
      "- Briefly say what you're about to do, then use the tool in the same response.",
      "- After a tool runs, you'll see results and can use more tools.",
      "- For iMessage: use the contact's phone number or email.",
      "- Maximum 8 tool calls per turn.",
      "",
      "## Computer Control",
      "You can see and control the entire Mac screen:",
      "1. `glance` — quick 480px screenshot for general context",
      "2. `focused_look` — 1024px for more detail",
      "3. `look_at_screen` — full 1280px for reading/clicking",
      "4. `click`, `type_text`, `press_key`, `scroll_screen` — interact",
      "5. `find_ui_element` — find elements by name without vision",
      "6. `batch` — multiple actions in one fast call",
    ].join("\n");
  }

  function dreamSection(entities: string[]): string {
    try {
      return sources.dreamSection(entities);
    } catch {
      // the section is left out; building never fails a send
      return "";
    }
  }

  function cognitiveSection(): string {
    try {
      return sources.cognitiveSection();
    } catch (error) {
      console.error("[Quor CognitiveCore] Context generation failed:", errorText(error));
      return "";
    }
  }

  function observationSection(): string {
    let list: Observation[];
    try {
      list = sources.observations().slice(0, 10);
    } catch {
      // the section is left out; building never fails a send
      return "";
    }
    if (list.length === 0) return "";
    const now = sources.now();
    const lines = list.map((o) => {
      const host = hostName(o.url);
      return `- ${ageText(o.timestamp, now)}: ${o.summary}` + (host ? ` (${host})` : "");
    });
    return "## What you've observed recently\n" + lines.join("\n");
  }

  async function buildSystemPrompt(userMessage: string): Promise<string> {
    const persona = await personaText();
    const shell = sources.api.inShell;
    const sections: string[] = [];
    if (persona) {
      sections.push(persona);
      if (shell) sections.push(toolSection());
    } else {
      sections.push(shell ? toolSection() : DEFAULT_PERSONA);
    }
    sections.push(memorySection(memoryContext));
    sections.push(dreamSection(candidateEntities(userMessage)));
    sections.push(cognitiveSection());
    sections.push(observationSection());
    if (isDatingMessage(userMessage)) sections.push(DATING_NOTE);
    return sections.filter((s) => s.trim() !== "").join("\n\n");
  }

  return {
    build: buildSystemPrompt,
    loadMemoryContext,
    memoryContext: currentMemoryContext,
    personaText,
    toolSection,
    dreamSection,
    cognitiveSection,
    observationSection,
  };
}
