import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { closeStartPage, defineStartupStep, runStartPage, setTestModelChooser } from "../app/startPage";
import { ChatController, ChatView, defaultDeps, loadConversations, type ViewSlots } from "../features/chat";
import { PageBoundary } from "../app/PageBoundary";
import { startBriefingCount } from "../features/chat/badges/briefingCount";
import { startDatingBadge } from "../features/chat/badges/datingBadge";
import { buildSystemPrompt, loadMemoryContext, setPromptSources } from "../features/prompt/systemPrompt";
import {
  ApprovalHost,
  askApproval,
  loadActionLog,
  loadToolPolicy,
  nativeProgress,
  nativeToolLoop,
  registryTools,
  setApprover,
  tagToolLoop,
} from "../features/tools";
import { updatePageState } from "../lib/pageState";
import { isTierId, roleOverride, TIERS } from "../lib/tiers";
import { checkSession, cloudSeams } from "../app/cloudSeams";
import { intentSeams } from "../app/intentPlug";
import { Splash } from "../app/Splash";
import { plugRunner, runnerSeams, runnerSlots } from "../app/runnerPlug";
import { plugHeartbeat } from "../app/heartbeatPlug";
import { plugScreens } from "../app/screensPlug";
import { loadCloudConfig } from "../lib/cloudConfig";
import { plugPalette } from "../app/palettePlug";
import { plugCognitive } from "../app/cognitivePlug";
import { plugSettings } from "../app/settingsPlug";
import { ModelManager } from "../features/models";
import { DatingPanelSlot } from "../app/datingPlug";
import "../styles.css";

// The chat takes its system prompt from the prompt feature, its tool loops from the tools feature,
// its cloud and session branches from the lib, and its intent, team, runner and cognitive branches
// from their features (see features/chat/pipeline/seams.ts).
const deps = defaultDeps(buildSystemPrompt, cloudSeams());
const cognitive = plugCognitive(defineStartupStep);
const chat = new ChatController({
  ...deps,
  seams: {
    ...deps.seams,
    ...intentSeams(),
    ...cognitive.seams,
    nativeToolLoop: async (messages, { show, ...options }) => {
      try {
        const progress = nativeProgress(show);
        let events = 0;
        const onEvent: typeof progress = (event) => {
          events++;
          progress(event);
        };
        const result = await nativeToolLoop(messages, { ...options, onEvent });
        if (!result.text.trim() && !result.usedTools && events > 0) {
          console.warn("[Quor Tools] Native local tool loop returned empty content, falling back to XML tool loop");
        }
        return result;
      } catch (error) {
        console.warn("[Quor Tools] Native local tool loop failed, falling back to XML tool loop:", error);
        throw error;
      }
    },
    tagToolLoop: (reply, args) => tagToolLoop(reply, args),
    ...runnerSeams(),
  },
  tierModel: (tier) => (isTierId(tier) ? TIERS[tier].model : null),
});
setPromptSources({ tools: registryTools });
setApprover(askApproval);
// The chat tier the user chose last time stays chosen.
chat.update({ chosenTier: roleOverride("chat") });
setTestModelChooser(() => {
  const { customModel, chosenTier } = chat.snapshot();
  return customModel ?? (chosenTier && isTierId(chosenTier) ? (TIERS[chosenTier].model ?? undefined) : undefined);
});

defineStartupStep("tool-policy", {
  run: () => {
    loadToolPolicy();
    loadActionLog();
  },
});

// The sidebar shows the user: a change of the session draws the chat again. The vendor key is
// read from the secure store alongside, so the first send already knows it.
let sessionChecked: () => void = () => undefined;
const checked = new Promise<void>((resolve) => (sessionChecked = resolve));
defineStartupStep("session", {
  run: () =>
    Promise.all([checkSession(() => chat.update({})), loadCloudConfig().catch(() => undefined)]).finally(() => sessionChecked()),
});

// The screens, panels and header parts other features draw in the chat view.
const slots: ViewSlots = {
  panels: {
    ...cognitive.panels,
    settings: plugSettings({ preference: () => chat.snapshot().preference, ModelLibrary: ModelManager }),
    dating: DatingPanelSlot,
  },
  Stats: cognitive.Stats,
  ...runnerSlots,
};
plugPalette(slots, chat);
plugRunner(chat);
plugScreens(slots);

// Until the session check has ended (it has a time-out of its own) the window shows the splash.
function StartPage() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    void checked.then(() => setReady(true));
  }, []);
  return ready ? <ChatView controller={chat} slots={slots} /> : <Splash />;
}
defineStartupStep("memory-context", { shell: true, run: () => loadMemoryContext() });
defineStartupStep("background-results", { shell: true, loop: true, run: () => startBriefingCount() });
defineStartupStep("dating-unread", {
  loop: true,
  run: () => startDatingBadge({ accessToken: () => chat.accessToken(), setUnread: (n) => updatePageState({ unreadDating: n }) }),
});
defineStartupStep("conversations", { run: () => chat.load(loadConversations) });
plugHeartbeat();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageBoundary>
      <StartPage />
      <ApprovalHost />
    </PageBoundary>
  </StrictMode>,
);

void runStartPage();
window.addEventListener("pagehide", () => closeStartPage());
