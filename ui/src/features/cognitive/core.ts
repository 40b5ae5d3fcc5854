// The cognitive core: eight small systems fed by the chat's messages and the tools' outcomes. Each
// starts on its own; one that fails to start is left out and the others run.
import { emit, on } from "./bus";
import { attentionActivity, attentionValence, initAttention } from "./attention";
import { circadian, circadianActivity, currentPhase, initCircadian, TONE, type Phase } from "./circadian";
import { accuracy, calibrationError, confidenceToolOutcome, initConfidence } from "./confidence";
import { curiosity, curiosityMessage, curiositySocial, initCuriosity, openGaps, resolveGap, type Gap } from "./curiosity";
import { habits, habitsToolOutcome, initHabits, trustList, type Pattern, type Trust } from "./habits";
import { initMetacognition, metacognition, reflect, type Insight } from "./metacognition";
import { initSocial, social, socialActivity, socialMessage } from "./social";
import { initValence, valence, valenceMessage, valenceToolOutcome } from "./valence";

export interface CoreSources {
  knownEntities: () => string[]; // entities of the newest dream memories
  generate: (prompt: string) => Promise<string>; // the background model, for reflection
}

let sources: CoreSources = { knownEntities: () => [], generate: () => Promise.reject(new Error("No model")) };
let started = false;
const running = new Set<string>();

export function setCoreSources(change: Partial<CoreSources>): void {
  sources = { ...sources, ...change };
}

export function coreStarted(): boolean {
  return started;
}

function guarded(name: string, run: () => void): void {
  if (!running.has(name)) return;
  try {
    run();
  } catch {
    // a system's fault stays its own
  }
}

export function initCognitiveCore(): void {
  if (started) return;
  const systems: [string, () => void][] = [
    ["Circadian", initCircadian],
    ["Valence", initValence],
    ["Attention", () => initAttention(currentPhase())],
    ["Social", initSocial],
    ["Habits", initHabits],
    ["Confidence", initConfidence],
    ["Metacognition", initMetacognition],
    ["Curiosity", initCuriosity],
  ];
  for (const [name, init] of systems) {
    try {
      init();
      running.add(name);
    } catch (error) {
      console.error("[Quor CognitiveCore] " + name + " failed to init:", error);
    }
  }
  on("tool_outcome", (e) => {
    const tool = String(e.data.tool);
    const success = e.data.success === true;
    guarded("Valence", () => valenceToolOutcome(success));
    guarded("Habits", () => habitsToolOutcome(tool, success));
    guarded("Confidence", () => confidenceToolOutcome(success));
  });
  on("user_activity", () => {
    guarded("Circadian", circadianActivity);
    guarded("Social", socialActivity);
    guarded("Attention", attentionActivity);
  });
  on("valence_shift", (e) => guarded("Attention", () => attentionValence(Number(e.data.polarity), Number(e.data.arousal))));
  on("social_state", (e) => guarded("Curiosity", () => curiositySocial(e.data.style, e.data.mood)));
  started = true;
  console.log("[Quor CognitiveCore] All 8 systems initialized");
}

export function reportToolOutcome(tool: string, success: boolean, durationMs: number): void {
  emit("tool_outcome", { tool, success, durationMs });
}

// Every message the user sends, before the intent fast path.
export function reportUserMessage(text: string): void {
  if (!started) return;
  emit("user_activity", { activityType: "message", timestamp: Date.now() });
  guarded("Valence", () => valenceMessage(text));
  guarded("Social", () => socialMessage(text));
  guarded("Curiosity", () => {
    const known = new Set(sources.knownEntities().map((e) => e.toLowerCase()));
    curiosityMessage(text, known);
  });
  emit("user_activity", { activityType: "chat_message", timestamp: Date.now() });
}

export function reviewStrategies(): void {
  if (!started || !running.has("Metacognition")) return;
  void reflect(sources.generate);
}

// ---- read-outs --------------------------------------------------------------------------------

export interface CoreReadout {
  phase: Phase;
  tone: string;
  social: ReturnType<typeof social>;
  valence: { polarity: number; arousal: number };
  accuracy: number;
  calibrationError: number;
  insights: Insight[];
  reflectionsDone: number;
  patterns: Pattern[];
  trust: Trust[];
  gaps: Gap[];
  openGaps: Gap[];
  daysTracked: number;
}

export function readCore(): CoreReadout {
  const phase = currentPhase();
  return {
    phase,
    tone: TONE[phase],
    social: social(),
    valence: valence().current,
    accuracy: accuracy(),
    calibrationError: calibrationError(),
    insights: metacognition().insights,
    reflectionsDone: metacognition().reflectionsDone,
    patterns: habits().patterns,
    trust: trustList(),
    gaps: curiosity().gaps,
    openGaps: openGaps(),
    daysTracked: circadian().daysTracked,
  };
}

export { resolveGap };

// A new page life (tests).
export function resetCognitiveCore(): void {
  started = false;
  running.clear();
}
