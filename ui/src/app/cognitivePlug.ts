// The cognitive core, the dream memory and the dashboard, plugged into the page: the chat tells
// them of each message and answer, the tools of each outcome, the system prompt reads their
// sections, and the improvement and cognitive panels draw over the chat.
import type { ComponentType } from "react";
import type { ChatSeams, PanelProps } from "../features/chat";
import { cognitiveContext, type CognitiveCore, type CoreSources } from "../features/cognitive";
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

// The core's known names are the entities of the newest dream memories; it reflects with the
// background model.
export function cognitiveSources(): CoreSources {
  return {
    knownEntities: () => recentMemories(100).flatMap((m) => m.entities),
    generate: (prompt) => generate(prompt, { model: tierForRole("background").model ?? undefined, temperature: 0.3, port: portForTier("nano") }),
  };
}

// `actions`: the tools' action log, which the dream memory reads its experiences from.
export function plugCognitive(core: CognitiveCore, actions: Pick<ActionLog, "recent">): CognitivePlug {
  setActionSource((count) => actions.recent(count));
  // The observer client keeps the recent observations in the lib; the prompt and the team's
  // observer context read them at each send.
  setPromptSources({
    dreamSection: (entities) => dreamContext(entities),
    cognitiveSection: () => cognitiveContext(core),
    observations: () => recentObservations(),
  });
  setCognitiveReader({
    read: () => {
      const read = core.read();
      return {
        daysTracked: read.daysTracked,
        patterns: read.patterns,
        trust: read.trust,
        insights: read.insights,
        reflectionsDone: read.reflectionsDone,
        accuracy: read.accuracy,
        calibrationError: read.calibrationError,
        gaps: read.gaps,
      };
    },
    resolveGap: (entity) => core.resolveGap(entity),
  });

  let lastEntities: string[] = [];
  return {
    seams: {
      onUserMessage: (text) => {
        lastEntities = candidateEntities(text);
        markActivity();
        if (core.started()) core.reportUserMessage(text);
      },
      reviewStrategies: () => core.reviewStrategies(),
      // a failed refresh leaves the figures shown; the next poll draws them again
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
      cognitive: { loop: true, run: () => core.init() },
      "dashboard-stats": { loop: true, run: () => every(STATS_EVERY_MS, () => refreshStats(), 0) },
    },
  };
}
