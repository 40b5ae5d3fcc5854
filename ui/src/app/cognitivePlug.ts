// The cognitive core, the dream memory and the dashboard, plugged into the page: the chat tells
// them of each message and answer, the tools of each outcome, the system prompt reads their
// sections, and the improvement and cognitive panels draw over the chat.
import { createElement, type ComponentType } from "react";
import type { ChatSeams, PanelProps } from "../features/chat";
import { cognitiveContext, type CognitiveCore, type CoreSources } from "../features/cognitive";
import {
  CognitivePanel,
  createStatsStore,
  ImprovementDashboard,
  StatsStrip,
  type CognitiveReader,
  type DashboardSources,
  type GrowthStorage,
  type StatsStore,
} from "../features/dashboard";
import type { Dreams } from "../features/dream";
import { candidateEntities, memorySection, type PromptSources, type SystemPrompt } from "../features/prompt";
import type { ModelClient } from "../lib/ollama";
import { every } from "../lib/startup";
import type { ModelRoles } from "../lib/tiers";
import type { StartupSteps } from "./startPage";

export const STATS_EVERY_MS = 60_000;

export interface CognitivePlug {
  seams: Pick<ChatSeams, "onUserMessage" | "reviewStrategies" | "refreshStats" | "teamSections">;
  panels: { improvement: ComponentType<PanelProps>; cognitive: ComponentType<PanelProps> };
  Stats: ComponentType<{ onOpen: () => void }>;
  stats: StatsStore;
  steps: StartupSteps;
}

// The core reflects with the background role's model.
export function reflectWith(models: Pick<ModelClient, "generate" | "portForTier">, roles: Pick<ModelRoles, "tierForRole">): CoreSources["generate"] {
  return (prompt) => models.generate(prompt, { model: roles.tierForRole("background").model ?? undefined, temperature: 0.3, port: models.portForTier("nano") });
}

// The prompt's sections from the dream memory and the cognitive core.
export function cognitiveSections(core: CognitiveCore, dreams: Dreams): Pick<PromptSources, "dreamSection" | "cognitiveSection"> {
  return {
    dreamSection: (entities) => dreams.context(entities),
    cognitiveSection: () => cognitiveContext(core),
  };
}

export function plugCognitive(core: CognitiveCore, dreams: Dreams, prompt: SystemPrompt, dashboard: DashboardSources, storage: GrowthStorage): CognitivePlug {
  const stats = createStatsStore(dashboard);
  const reader: CognitiveReader = {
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
  };

  let lastEntities: string[] = [];
  return {
    seams: {
      onUserMessage: (text) => {
        lastEntities = candidateEntities(text);
        dreams.markActivity();
        if (core.started()) core.reportUserMessage(text);
      },
      reviewStrategies: () => core.reviewStrategies(),
      // a failed refresh leaves the figures shown; the next poll draws them again
      refreshStats: () => void stats.refresh(true).catch(() => undefined),
      teamSections: () => ({
        dream: dreams.context(lastEntities, false),
        memory: memorySection(prompt.memoryContext()),
        observation: prompt.observationSection(),
      }),
    },
    panels: {
      improvement: ({ onClose }) => createElement(ImprovementDashboard, { onClose, sources: dashboard }),
      cognitive: ({ onClose }) => createElement(CognitivePanel, { onClose, reader, storage }),
    },
    Stats: ({ onOpen }) => createElement(StatsStrip, { store: stats, onOpen }),
    stats,
    steps: {
      dream: { loop: true, run: () => dreams.init() },
      cognitive: { loop: true, run: () => core.init() },
      "dashboard-stats": { loop: true, run: () => every(STATS_EVERY_MS, () => stats.refresh(), 0) },
    },
  };
}
