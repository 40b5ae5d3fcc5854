// The page's composition root: every feature object of the start page is built here once, in the
// order below, from what the page is given (`PageEnv`). The view gets the result through one
// context (PageContext.tsx); the start-up steps come back as data for the one runner
// (startPage.ts). Nothing here runs a step or draws: `pages/index.tsx` does both.
import { ChatController, createConversationStore, defaultDeps, noticeBar, type ChatSeams, type ViewSlots } from "../features/chat";
import { startBriefingCount } from "../features/chat/badges/briefingCount";
import { createChatApi } from "../features/chat/api";
import { startDatingBadge } from "../features/chat/badges/datingBadge";
import { createHeartbeat } from "../features/heartbeat";
import { modelLibrary } from "../features/models";
import { createProactiveAlerts } from "../features/proactive";
import { createPromptApi, createSystemPrompt, type SystemPrompt } from "../features/prompt";
import { createSelfHeal, createSelfHealApi } from "../features/selfheal";
import { VoiceWake } from "../features/voicewake";
import { createCognitiveCore, type CognitiveCore } from "../features/cognitive";
import { createDreamApi, createDreams, type Dreams } from "../features/dream";
import { createDashboardApi } from "../features/dashboard";
import { createTraining } from "../lib/training";
import { createApprovals, createTools, nativeProgress, registryTools, type Approvals, type Tools } from "../features/tools";
import { loadCloudConfig } from "../lib/cloudConfig";
import { createNotices, type Notices } from "../lib/notices";
import { createObservations, type Observations } from "../lib/observations";
import { createModelClient, type ModelClient } from "../lib/ollama";
import { createPageState, type PageStateStore } from "../lib/pageState";
import { createPermissionsRequests, type PermissionsRequests } from "../lib/permissionsRequest";
import { createSelfDirected } from "../lib/selfDirected";
import { createModelRoles, isTierId, TIERS } from "../lib/tiers";
import { cloudSeams, createSessionCheck, type SessionCheck } from "./cloudSeams";
import { cognitiveSections, plugCognitive, reflectWith, type CognitivePlug } from "./cognitivePlug";
import { datingPanelSlot } from "./datingPlug";
import { heartbeatSteps, type Watchers } from "./heartbeatPlug";
import { intentSeams, teamTools } from "./intentPlug";
import { plugPalette } from "./palettePlug";
import { pageRunner, plugRunner, runnerSeams } from "./runnerPlug";
import { plugScreens } from "./screensPlug";
import { cloudModeNow, plugSettings } from "./settingsPlug";
import { builtInSteps, type StartupSteps } from "./startPage";
import { pageServiceClient } from "./services";
import { createDating, type Dating } from "../features/dating";
import type { ServiceClient } from "../lib/serviceClient";
import { createSecrets, type Secrets } from "../lib/secrets";
import { createRunNote, createSession, type Session } from "../lib/session";
import { createCommandClient } from "../lib/bridge";
import { createCommands } from "../lib/commands";
import { createIMessage } from "../lib/imessage";
import type { CommandClient } from "../lib/commandClient";
import { createStorage, type PageStorage } from "../lib/storage";
import type { PageEnv } from "./pageEnv";

export interface Page {
  commands: CommandClient;
  storage: PageStorage;
  secrets: Secrets;
  session: Session;
  account: SessionCheck;
  service: ServiceClient;
  dating: Dating;
  models: ModelClient;
  pageState: PageStateStore;
  notices: Notices;
  observations: Observations;
  permissions: PermissionsRequests;
  approvals: Approvals;
  tools: Tools;
  core: CognitiveCore;
  dreams: Dreams;
  prompt: SystemPrompt;
  cognitive: CognitivePlug;
  chat: ChatController;
  slots: ViewSlots;
  watchers: Watchers;
  // Settles once the start-up's session check has ended (it has a time-out of its own).
  sessionChecked: Promise<void>;
  steps: StartupSteps;
}

export function compose(env: PageEnv): Page {
  // The page's one client of the backend's commands (over the shell, when there is one) and its one
  // store of settings: each feature that sends commands or keeps settings is handed these.
  const commands = createCommandClient(env.shell);
  const storage = createStorage(env.storage);
  // The one wrapper per command that the tools and the heartbeat's checks send.
  const wrappers = createCommands(commands);
  // The auto-reply settings and the Messages monitor's switch and whitelist, for the engine, the
  // intent rules and the settings cards alike.
  const imessage = createIMessage(commands, storage);
  // The tier each role runs on, with the user's overrides kept in the page's storage.
  const roles = createModelRoles(storage);

  // The page's secrets (one cache of the secure store) and its one session: the service client
  // and the cloud proxy stream renew its tokens through its one refresh, and the sidebar's user
  // follows its events.
  const secrets = createSecrets(commands, storage);
  const session = createSession(env.serviceBase, secrets, storage);
  const account = createSessionCheck(session);
  // The maker's service has one client: the dating panel, the intent rules, the settings card, the
  // sidebar badge and the proactive alerts all reach it through this one, with its one 401 refresh.
  const service = pageServiceClient(env, session);
  const dating = createDating(service, storage);

  // The chat takes its system prompt from the prompt feature, its tool loops from the tools
  // feature, its cloud and session branches from the lib, and its intent, team, runner and
  // cognitive branches from their features (see features/chat/pipeline/seams.ts).

  // The one client of the local inference servers. Its cloud fallback asks the settings' Cloud
  // mode, which reads the chat's route switch (late-bound: `chat` is built below, and no fallback
  // runs before the page has started).
  const cloudMode = cloudModeNow(secrets, storage, () => chat.snapshot().preference);
  const models = createModelClient(env.inferenceServer, { cloudFallbackAllowed: cloudMode, proxy: { serviceBase: env.serviceBase, session }, secrets, commands });
  // What start-up and the background loops find out, for the screens; and the notices the
  // background features raise, for the chat.
  const pageState = createPageState(env.inferenceServer.mainPort);
  const notices = createNotices();
  // What the observer saw: it fills the list, the prompt, the alerts and the dream memory read it.
  const observations = createObservations(storage);
  // Requests for the permissions screen, from the intent rules to the first-run screens; and the
  // self-directed flag, read as the runner starts and switched in the settings.
  const permissions = createPermissionsRequests();
  const selfDirected = createSelfDirected(storage);
  // The page's one wake listener: the start-up starts it, the settings card switches it.
  const wake = new VoiceWake(storage);

  const approvals = createApprovals();
  // The cycle tools → cognitive → dream → tools: each tool run reaches the cognitive core, the core
  // knows the names the dream memory holds, and the dream memory reads the tools' action log (a
  // late-bound reference: `tools` is built two lines on, and nothing reads it before).
  const core = createCognitiveCore({ knownEntities: () => dreams.knownEntities(), generate: reflectWith(models, roles), storage });
  const dreams: Dreams = createDreams({
    generate: (prompt, options) => models.generate(prompt, options),
    nanoPort: models.portForTier("nano"),
    roles,
    actions: (count) => tools.actions.recent(count),
    notices,
    observations: () => observations.recent(),
    storage,
    api: createDreamApi(commands),
  });
  const tools: Tools = createTools({ approve: approvals.ask, agentTools: teamTools, onOutcome: (e) => core.reportToolOutcome(e.tool, e.success, e.durationMs), models, now: env.now, wrappers, mode: commands.mode, storage });
  // The system prompt reads the tool table, the dream memory, the core's hints and the recent
  // observations the observer client fills in. The login name is not known to the page:
  // the persona files are looked for under the home the backend names.
  const prompt = createSystemPrompt({
    tools: registryTools,
    ...cognitiveSections(core, dreams),
    observations: () => observations.recent(),
    loginName: () => null,
    now: env.now,
    api: createPromptApi(commands),
  });
  const cognitive = plugCognitive(core, dreams, prompt, { api: createDashboardApi(commands), training: createTraining(commands) }, storage);
  const runner = pageRunner(models, pageState, commands, roles);
  // Every branch of a send, from the features that own them. The native tool loop shows its
  // progress in the chat's placeholder; when it gives no answer the chat itself falls back to the
  // streamed answer and its tag loop.
  const seams: ChatSeams = {
    ...cloudSeams(models, { serviceBase: env.serviceBase, vendorBase: env.vendorBase, session, secrets, storage, runNote: createRunNote(env.runStorage) }, account),
    ...intentSeams({ tools, approvals, models, permissions, dating, commands, wrappers, imessage, roles, runStorage: env.runStorage }),
    ...cognitive.seams,
    nativeToolLoop: (messages, { show, ...options }) => tools.nativeToolLoop(messages, { ...options, onEvent: nativeProgress(show) }),
    tagToolLoop: (reply, args) => tools.tagToolLoop(reply, args),
    ...runnerSeams(runner),
  };
  // The chat's own commands: the day's notes, the training log, the iMessage monitor's pace.
  const chatApi = createChatApi(commands);
  const conversations = createConversationStore(chatApi, storage);
  const chat = new ChatController({
    ...defaultDeps({ buildSystemPrompt: (text) => prompt.build(text), models, pageState, secrets, seams, api: chatApi, storage, conversations, roles }),
    tierModel: (tier) => (isTierId(tier) ? TIERS[tier].model : null),
  });
  // The chat tier the user chose last time stays chosen.
  chat.update({ chosenTier: roles.roleOverride("chat") });
  // The model menu (custom model, else the chosen tier's model) tells the watch what to test.
  const testModel = () => {
    const { customModel, chosenTier } = chat.snapshot();
    return customModel ?? (chosenTier && isTierId(chosenTier) ? (TIERS[chosenTier].model ?? undefined) : undefined);
  };

  // The sidebar shows the user: a change of the session draws the chat again. The vendor key is
  // read from the secure store alongside, so the first send already knows it.
  let sessionChecked: () => void = () => undefined;
  const checked = new Promise<void>((resolve) => (sessionChecked = resolve));

  const workers = plugRunner({ chat, runner, models, notices, observations, selfDirected, commands, storage, wrappers, imessage, roles });
  // The screens, panels and header parts other features draw in the chat view.
  const slots: ViewSlots = {
    panels: {
      ...cognitive.panels,
      settings: plugSettings({
        policy: tools.policy,
        channels: tools.channels,
        models,
        cloudMode,
        selfDirected,
        voiceWake: wake.control(),
        ModelLibrary: modelLibrary(models),
        service,
        dating,
        commands,
        storage,
        imessage,
        env,
        account,
        secrets,
      }),
      dating: datingPanelSlot(dating),
    },
    Stats: cognitive.Stats,
    Notices: noticeBar(notices),
    ...workers.slots,
  };
  const paletteSteps = plugPalette(slots, chat, tools.table.tools, wake, commands.inShell);
  const screenSteps = plugScreens({ slots, setupPassed: env.setupPassed, models, pageState, permissions, commands, storage });

  const watchers: Watchers = {
    heartbeat: createHeartbeat({ models, wrappers, storage, roles }),
    alerts: createProactiveAlerts({ wrappers, dating, accessToken: () => session.storedToken(), observations: () => observations.recent() }),
    selfHeal: createSelfHeal(createSelfHealApi(commands)),
  };

  const steps: StartupSteps = {
    ...builtInSteps(models, pageState, testModel, commands, notices, env.now),
    ...cognitive.steps,
    ...paletteSteps,
    ...workers.steps,
    ...screenSteps,
    ...heartbeatSteps(watchers, notices, env.now),
    "tool-policy": {
      run: () => {
        tools.policy.load();
        tools.actions.load();
      },
    },
    session: {
      run: () =>
        Promise.all([
          account.check(() => chat.update({})),
          // a secure store that cannot be read leaves the cloud without a key, not the start-up failed
          loadCloudConfig(secrets, storage).catch(() => undefined),
        ]).finally(() => sessionChecked()),
    },
    "memory-context": { shell: true, run: () => prompt.loadMemoryContext() },
    "background-results": { shell: true, loop: true, run: () => startBriefingCount(chatApi, pageState) },
    "dating-unread": {
      loop: true,
      run: () => startDatingBadge({ dating, setUnread: (n) => pageState.update({ unreadDating: n }) }),
    },
    conversations: { run: () => chat.load(conversations.load) },
  };

  return { commands, storage, secrets, session, account, service, dating, models, pageState, notices, observations, permissions, approvals, tools, core, dreams, prompt, cognitive, chat, slots, watchers, sessionChecked: checked, steps };
}
