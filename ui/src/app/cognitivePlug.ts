// The cognitive core, the dream memory and the dashboard, plugged into the page: the chat tells
// them of each message and answer, the tools of each outcome, the system prompt reads their
// sections, and the improvement and cognitive panels draw over the chat.
import type { ComponentType } from "react";
import type { ChatSeams, PanelProps } from "../features/chat";
import {
  coreStarted,
  cognitiveContext,
  initCognitiveCore,
  readCore,
  reportUserMessage,
  resolveGap,
  reviewStrategies,
  setCoreSources,
} from "../features/cognitive";
import { CognitivePanel, ImprovementDashboard, refreshStats, setCognitiveReader, StatsStrip } from "../features/dashboard";
import { dreamContext, initDreams, markActivity, recentMemories, setActionSource } from "../features/dream";
import { candidateEntities, currentMemoryContext, memorySection, observationSection, setPromptSources } from "../features/prompt/systemPrompt";
import type { ActionLog } from "../features/tools";
import { recentObservations } from "../lib/observations";
import { generate, portForTier } from "../lib/ollama";
import { every } from "../lib/startup";
import { tierForRole } from "../lib/tiers";
import type { StartupSteps } from "./startPage";

export const STATS_EVERY_MS = 60_000;

export interface CognitivePlug {
  seams: Pick<ChatSeams, "onUserMessage" | "reviewStrategies" | "refreshStats" | "teamSections">;
  panels: { improvement: ComponentType<PanelProps>; cognitive: ComponentType<PanelProps> };
  Stats: ComponentType<{ onOpen: () => void }>;
  steps: StartupSteps;
}

// `actions`: the tools' action log, which the dream memory reads its experiences from.
export function plugCognitive(actions: Pick<ActionLog, "recent">): CognitivePlug {
  setActionSource((count) => actions.recent(count));
  setCoreSources({
    knownEntities: () => recentMemories(100).flatMap((m) => m.entities),
    generate: (prompt) => generate(prompt, { model: tierForRole("background").model ?? undefined, temperature: 0.3, port: portForTier("nano") }),
  });
  // The observer client keeps the recent observations in the lib; the prompt and the team's
  // observer context read them at each send.
  setPromptSources({
    dreamSection: (entities) => dreamContext(entities),
    cognitiveSection: () => cognitiveContext(),
    observations: () => recentObservations(),
  });
  setCognitiveReader({
    read: () => {
      const core = readCore();
      return {
        daysTracked: core.daysTracked,
        patterns: core.patterns,
        trust: core.trust,
        insights: core.insights,
        reflectionsDone: core.reflectionsDone,
        accuracy: core.accuracy,
        calibrationError: core.calibrationError,
        gaps: core.gaps,
      };
    },
    resolveGap,
  });

  let lastEntities: string[] = [];
  return {
    seams: {
      onUserMessage: (text) => {
        lastEntities = candidateEntities(text);
        markActivity();
        if (coreStarted()) reportUserMessage(text);
      },
      reviewStrategies: () => reviewStrategies(),
      refreshStats: () => void refreshStats(true).catch(() => undefined),
      teamSections: () => ({
        dream: dreamContext(lastEntities, false),
        memory: memorySection(currentMemoryContext()),
        observation: observationSection(),
      }),
    },
    panels: { improvement: ImprovementDashboard, cognitive: CognitivePanel },
    Stats: StatsStrip,
    steps: {
      dream: { loop: true, run: () => initDreams() },
      cognitive: { loop: true, run: () => initCognitiveCore() },
      "dashboard-stats": { loop: true, run: () => every(STATS_EVERY_MS, () => refreshStats(), 0) },
    },
  };
}
