// The five specialist agents of the in-page team: what each is for, which of the model's tools it
// may use, the tier its model comes from, whom it may hand work to, and the words that call it.
import { phraseScanText } from "../../lib/phrases";
import type { TierId } from "../../lib/tiers";

export type AgentName = "researcher" | "coder" | "messenger" | "scheduler" | "observer";

export interface AgentDefinition {
  name: AgentName;
  displayName: string;
  emoji: string;
  description: string;
  tools: string[];
  systemPromptAddition: string;
  modelTier: TierId;
  canDelegateTo: AgentName[];
}

export const UNKNOWN_AGENT_EMOJI = "🤖";

export const AGENT_DEFINITIONS: Record<AgentName, AgentDefinition> = {
  researcher: {
    name: "researcher",
    displayName: "Quor Research",
    emoji: "🔍",
    description: "Deep research, analysis, and information synthesis",
    tools: ["read_file", "list_files", "spotlight", "search_files", "shell", "read_clipboard"],
    systemPromptAddition: [
      "You are Quor's Research Agent. Your specialty is finding information, analyzing data, and synthesizing findings.",
      "You search files, read documents, and compile comprehensive answers.",
      "Always cite your sources (file paths, URLs). If you can't find what's needed locally, say so clearly.",
      "Be thorough but concise. Prefer bullet points over walls of text.",
    ].join("\n"),
    modelTier: "power",
    canDelegateTo: ["coder", "messenger"],
  },
  coder: {
    name: "coder",
    displayName: "Quor Code",
    emoji: "💻",
    description: "Code generation, review, debugging, and file operations",
    tools: ["read_file", "write_file", "list_files", "search_files", "shell", "git_status", "spotlight"],
    systemPromptAddition: [
      "You are Quor's Code Agent. You write, review, debug, and modify code.",
      "You have full file system access. Always read existing code before modifying.",
      "Show diffs when possible. Run tests after changes. Be precise with file paths.",
      "If a task requires understanding business context, delegate to the Researcher.",
    ].join("\n"),
    modelTier: "balanced",
    canDelegateTo: ["researcher"],
  },
  messenger: {
    name: "messenger",
    displayName: "Quor Messenger",
    emoji: "💬",
    description: "Communication: iMessage, notifications, email drafting",
    tools: ["send_imessage", "read_imessages", "notify", "speak", "read_clipboard", "write_clipboard"],
    systemPromptAddition: [
      "You are Quor's Messenger Agent. You handle all communications: reading and sending iMessages, creating notifications, and drafting messages.",
      "ALWAYS confirm before sending messages. Match the user's communication style.",
      "Keep messages natural and human — never robotic. Use the user's name from their profile.",
      "If you need calendar context for a message, delegate to the Scheduler.",
    ].join("\n"),
    modelTier: "fast",
    canDelegateTo: [],
  },
  scheduler: {
    name: "scheduler",
    displayName: "Quor Scheduler",
    emoji: "📅",
    description: "Calendar, reminders, timers, and time management",
    tools: ["calendar_today", "calendar_create", "create_reminder", "reminders_today", "timer"],
    systemPromptAddition: [
      "You are Quor's Scheduler Agent. You manage the user's time: calendar events, reminders, timers, and daily planning.",
      "Always check the current calendar before creating events to avoid conflicts.",
      "Be specific with times and durations. Use the user's timezone.",
      "If you need to notify someone about scheduling changes, delegate to the Messenger.",
    ].join("\n"),
    modelTier: "fast",
    canDelegateTo: ["messenger"],
  },
  observer: {
    name: "observer",
    displayName: "Quor Observer",
    emoji: "👁️",
    description: "Screen analysis, app context, system monitoring",
    tools: ["screenshot", "glance", "running_apps", "battery", "wifi", "top_processes"],
    systemPromptAddition: [
      "You are Quor's Observer Agent. You monitor the system: screen content, running apps, battery, disk space, and system health.",
      "Report findings concisely. Flag anything unusual or concerning.",
      "If you observe something that needs action (low battery, errors), delegate to the appropriate agent.",
    ].join("\n"),
    modelTier: "fast",
    canDelegateTo: ["researcher", "coder"],
  },
};

// The order ties are broken in.
export const AGENT_ORDER: AgentName[] = ["researcher", "coder", "messenger", "scheduler", "observer"];

export function agentDefinition(name: string): AgentDefinition | null {
  return Object.prototype.hasOwnProperty.call(AGENT_DEFINITIONS, name) ? AGENT_DEFINITIONS[name as AgentName] : null;
}

// Matched as substrings of the lower-cased message; a keyword with ".*" is an expression instead.
export const AGENT_KEYWORDS: Record<AgentName, string[]> = {
  researcher: [
    "research", "find", "search", "analyze", "compare", "look up", "what is", "explain", "summarize",
    "how does", "investigate", "deep dive", "audit", "review", "info about",
  ],
  coder: [
    "code", "write code", "edit file", "fix bug", "debug", "refactor", "implement", "create file", "modify",
    "git", "compile", "build", "test", "deploy", "script", "function", "class", "component",
  ],
  messenger: [
    "send", "text", "message", "imessage", "reply to", "tell", "notify", "email", "draft", "respond",
    "chat with", "let.*know", "reach out",
  ],
  scheduler: [
    "calendar", "schedule", "remind", "timer", "event", "meeting", "agenda", "plan my", "appointment",
    "deadline", "when", "set alarm", "countdown", "tomorrow",
  ],
  observer: [
    "screen", "what am i", "what's open", "what app", "battery", "disk", "system", "monitor", "watch",
    "look at", "screenshot", "check system", "what's running",
  ],
};

function found(keyword: string, lower: string): boolean {
  return keyword.includes(".*") ? new RegExp(keyword, "i").test(lower) : lower.includes(keyword);
}

const hits = (agent: AgentName, lower: string) => AGENT_KEYWORDS[agent].filter((k) => found(k, lower)).length;

// The team is worth calling when the words of two or more agents occur (each agent counts once).
export function teamMatches(message: string): boolean {
  const lower = phraseScanText(message).toLowerCase();
  return AGENT_ORDER.filter((agent) => hits(agent, lower) > 0).length >= 2;
}

// The one agent for a message that is not split up.
export function bestAgent(message: string): AgentName {
  const lower = phraseScanText(message).toLowerCase();
  const score: Record<AgentName, number> = { researcher: 0, coder: 0, messenger: 0, scheduler: 0, observer: 0 };
  for (const agent of AGENT_ORDER) score[agent] = 2 * hits(agent, lower);
  if (/\.(ts|js|py|rs|json|yaml|md|html|css)/.test(lower)) score.coder += 3;
  if (/\+\d{10,}/.test(lower)) score.messenger += 3;
  if (/\d{1,2}:\d{2}/.test(lower)) score.scheduler += 2;
  if (message.length > 300) score.researcher += 2;
  let best: AgentName = "researcher";
  for (const agent of AGENT_ORDER) if (score[agent] > score[best]) best = agent;
  return best;
}
