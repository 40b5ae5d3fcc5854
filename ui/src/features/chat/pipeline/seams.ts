// The answer branches of a send that other parts of the page provide. The page hands every one of
// them to the controller when it builds it (app/compose.ts); a branch that cannot run without its
// part fails with its own text instead of inventing an answer.
import type { ChatMessage } from "../../../lib/ollama";
import type { CloudConfig } from "../../../lib/cloudConfig";

export type Mode = "ask" | "plan" | "autopilot" | "loop";
export type RoutePreference = "auto" | "local" | "cloud";

export interface Route {
  target: "local" | "cloud";
  model: string;
}

export interface RouteInput {
  text: string;
  mode: Mode;
  cloudConfig: CloudConfig;
  signedIn: boolean;
  preference: RoutePreference;
}

export interface StreamArgs {
  system: string;
  model: string;
  signal: AbortSignal;
  port?: number;
}

export interface IntentResult {
  chosen: boolean; // a rule was chosen in this send
  frame?: string; // appended to the user's text for the model
}

export interface TeamResult {
  finalAnswer: string;
  agents: string[];
  durationMs: number;
}

export interface OrchestrationResult {
  finalResponse: string;
  agentsUsed: number;
  durationMs: number;
  subtaskDescriptions: string[];
}

export interface TeamContext {
  persona: string;
  dreamContext: string;
  memoryContext: string;
  observerContext: string;
}

export interface ChatSeams {
  // Route decision and model availability (model tiers and cloud streams).
  route: (input: RouteInput) => Promise<Route>;
  tierOf: (model: string) => { name: string; displayName: string } | null;
  ensureModel: (model: string, progress: (percent: number) => void) => Promise<boolean>;
  // Cloud streams: the vendor API with the user's key, or the maker's proxy with a session token.
  vendorStream: (messages: ChatMessage[], args: StreamArgs & { apiKey: string; config: CloudConfig }) => AsyncIterable<string>;
  proxyStream: (messages: ChatMessage[], args: StreamArgs & { token: string }) => AsyncIterable<string>;
  // Session with the maker's service.
  signedIn: () => boolean;
  accessToken: () => Promise<string | null>;
  // The signed-in user the sidebar shows, whether that sign-in holds for this run only, and sign-out.
  currentUser: () => { displayName: string; email: string } | null;
  keptForThisRunOnly: () => boolean;
  signOut: () => Promise<void>;
  // Intent rules. `show` puts a chosen rule's status in the placeholder while its action runs.
  intent: (messageId: string, text: string, show: (status: string) => void) => Promise<IntentResult>;
  // Sub-agent team and orchestrator.
  teamMatches: (text: string) => boolean;
  runTeam: (text: string, context: TeamContext) => Promise<TeamResult>;
  isComplexRequest: (text: string) => boolean;
  orchestrate: (text: string) => Promise<OrchestrationResult>;
  // Tool loops. The native loop shows its own progress through `show`; it answers the final text
  // and whether any tool ran.
  nativeToolLoop: (
    messages: ChatMessage[],
    args: StreamArgs & { show: (text: string) => void },
  ) => Promise<{ text: string; usedTools: boolean }>;
  // The tag loop's follow-ups carry the user's text; a cloud follow-up goes through the route's
  // own cloud stream, and `focus` marks the later rounds in the presence.
  tagToolLoop: (
    reply: string,
    args: {
      userText: string;
      target: "local" | "cloud";
      model: string;
      port: number;
      system: string;
      signal: AbortSignal;
      show: (text: string) => void;
      cloudFollowUp: (messages: ChatMessage[], onText: (text: string) => void) => Promise<string>;
      focus: () => void;
    },
  ) => Promise<string>;
  // Autonomous runner (loop mode): answers the new task id.
  queueTask: (goal: string) => Promise<string>;
  // Dream memory, cognitive core, dashboard.
  onUserMessage: (text: string) => void;
  reviewStrategies: () => void;
  refreshStats: () => void;
  // Page-wide state the pipeline reads.
  teamSections: () => { dream: string; memory: string; observation: string };
}
