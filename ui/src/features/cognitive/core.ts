// The cognitive core: eight small systems fed by the chat's messages and the tools' outcomes. Each
// starts on its own; one that fails to start is left out and the others run.
import { createAttention } from "./attention";
import { createBus, type CognitiveBus } from "./bus";
import { createCircadian, TONE, type Phase } from "./circadian";
import { createConfidence } from "./confidence";
import { createCuriosity, type Gap } from "./curiosity";
import { createHabits, type Pattern, type Trust } from "./habits";
import { createMetacognition, type Insight } from "./metacognition";
import { createSocial, type SocialState } from "./social";
import { createValence } from "./valence";
import { createStateStore } from "./state";
import type { PageStorage } from "../../lib/storageKeys";

export interface CoreSources {
  knownEntities: () => string[]; // entities of the newest dream memories
  generate: (prompt: string) => Promise<string>; // the background model, for reflection
  storage: PageStorage; // where each system keeps its state between page lives
}

export interface CoreReadout {
  phase: Phase;
  tone: string;
  social: SocialState;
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

// The systems of one core, each holding its own state.
export interface CoreSystems {
  circadian: ReturnType<typeof createCircadian>;
  valence: ReturnType<typeof createValence>;
  attention: ReturnType<typeof createAttention>;
  social: ReturnType<typeof createSocial>;
  habits: ReturnType<typeof createHabits>;
  confidence: ReturnType<typeof createConfidence>;
  metacognition: ReturnType<typeof createMetacognition>;
  curiosity: ReturnType<typeof createCuriosity>;
}

export interface CognitiveCore {
  bus: CognitiveBus;
  systems: CoreSystems;
  started(): boolean;
  init(): void;
  reportToolOutcome(tool: string, success: boolean, durationMs: number): void;
  // Every message the user sends, before the intent fast path.
  reportUserMessage(text: string): void;
  reviewStrategies(): void;
  read(): CoreReadout;
  resolveGap(entity: string): void;
}

export function createCognitiveCore(sources: CoreSources): CognitiveCore {
  const bus = createBus();
  const store = createStateStore(sources.storage);
  const systems: CoreSystems = {
    circadian: createCircadian(bus, store),
    valence: createValence(bus, store),
    attention: createAttention(),
    social: createSocial(bus),
    habits: createHabits(bus, store),
    confidence: createConfidence(store),
    metacognition: createMetacognition(store),
    curiosity: createCuriosity(store),
  };
  const { circadian, valence, attention, social, habits, confidence, metacognition, curiosity } = systems;
  let started = false;
  const running = new Set<string>();

  function guarded(name: string, run: () => void): void {
    if (!running.has(name)) return;
    try {
      run();
    } catch {
      // a system's fault stays its own
    }
  }

  return {
    bus,
    systems,
    started: () => started,
    init() {
      if (started) return;
      const inits: [string, () => void][] = [
        ["Circadian", circadian.initCircadian],
        ["Valence", valence.initValence],
        ["Attention", () => attention.initAttention(circadian.currentPhase())],
        ["Social", social.initSocial],
        ["Habits", habits.initHabits],
        ["Confidence", confidence.initConfidence],
        ["Metacognition", metacognition.initMetacognition],
        ["Curiosity", curiosity.initCuriosity],
      ];
      for (const [name, init] of inits) {
        try {
          init();
          running.add(name);
        } catch (error) {
          console.error("[Quor CognitiveCore] " + name + " failed to init:", error);
        }
      }
      bus.on("tool_outcome", (e) => {
        const tool = String(e.data.tool);
        const success = e.data.success === true;
        guarded("Valence", () => valence.valenceToolOutcome(success));
        guarded("Habits", () => habits.habitsToolOutcome(tool, success));
        guarded("Confidence", () => confidence.confidenceToolOutcome(success));
      });
      bus.on("user_activity", () => {
        guarded("Circadian", circadian.circadianActivity);
        guarded("Social", social.socialActivity);
        guarded("Attention", attention.attentionActivity);
      });
      bus.on("valence_shift", (e) => guarded("Attention", () => attention.attentionValence(Number(e.data.polarity), Number(e.data.arousal))));
      bus.on("social_state", (e) => guarded("Curiosity", () => curiosity.curiositySocial(e.data.style, e.data.mood)));
      started = true;
      console.log("[Quor CognitiveCore] All 8 systems initialized");
    },
    reportToolOutcome(tool, success, durationMs) {
      bus.emit("tool_outcome", { tool, success, durationMs });
    },
    reportUserMessage(text) {
      if (!started) return;
      bus.emit("user_activity", { activityType: "message", timestamp: Date.now() });
      guarded("Valence", () => valence.valenceMessage(text));
      guarded("Social", () => social.socialMessage(text));
      guarded("Curiosity", () => {
        const known = new Set(sources.knownEntities().map((e) => e.toLowerCase()));
        curiosity.curiosityMessage(text, known);
      });
      bus.emit("user_activity", { activityType: "chat_message", timestamp: Date.now() });
    },
    reviewStrategies() {
      if (!started || !running.has("Metacognition")) return;
      void metacognition.reflect(sources.generate);
    },
    read() {
      const phase = circadian.currentPhase();
      return {
        phase,
        tone: TONE[phase],
        social: social.social(),
        valence: valence.valence().current,
        accuracy: confidence.accuracy(),
        calibrationError: confidence.calibrationError(),
        insights: metacognition.metacognition().insights,
        reflectionsDone: metacognition.metacognition().reflectionsDone,
        patterns: habits.habits().patterns,
        trust: habits.trustList(),
        gaps: curiosity.curiosity().gaps,
        openGaps: curiosity.openGaps(),
        daysTracked: circadian.circadian().daysTracked,
      };
    },
    resolveGap: (entity) => curiosity.resolveGap(entity),
  };
}
