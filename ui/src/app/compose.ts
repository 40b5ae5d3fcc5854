// The page's composition root: every feature object of the start page is built here once, in the
// order of `compose` at the end, from what the page is given (`PageEnv`): the foundations, the
// page-wide parts, the tools and memories, the chat, the view's slots and the start-up steps. The
// view gets the result through one context (PageContext.tsx); the start-up steps come back as data
// for the one runner (startPage.ts). Nothing here runs a step or draws: `pages/index.tsx` does both.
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
import { deferred, lateBound, type LateBound } from "./lateBound";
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

// The page's one client of the backend's commands (over the shell, when there is one), its one
// store of settings, and the objects every later part is handed over them: the command wrappers,
// the Messages settings, the roles' tiers, the secrets, the one session and the maker's service.
function foundations(env: PageEnv) {
  const commands = createCommandClient(env.shell);
  const storage = createStorage(env.storage);
  // The page's secrets (one cache of the secure store) and its one session: the service client
  // and the cloud proxy stream renew its tokens through its one refresh, and the sidebar's user
  // follows its events.
  const secrets = createSecrets(commands, storage);
  const session = createSession(env.serviceBase, secrets, storage);
  // The maker's service has one client: the dating panel, the intent rules, the settings card, the
  // sidebar badge and the proactive alerts all reach it through this one, with its one 401 refresh.
  const service = pageServiceClient(env, session);
  return {
    commands,
    storage,
    // The one wrapper per command that the tools and the heartbeat's checks send.
    wrappers: createCommands(commands),
    // The auto-reply settings and the Messages monitor's switch and whitelist, for the engine, the
    // intent rules and the settings cards alike.
    imessage: createIMessage(commands, storage),
    // The tier each role runs on, with the user's overrides kept in the page's storage.
    roles: createModelRoles(storage),
    secrets,
    session,
    account: createSessionCheck(session),
    service,
    dating: createDating(service, storage),
  };
}
type Foundations = ReturnType<typeof foundations>;

// The one client of the local inference servers and the page-wide lists and switches. The
// client's cloud fallback asks the settings' Cloud mode, which reads the chat's route switch: the
// chat is built later, and no fallback runs before the page has started.
function pageParts(env: PageEnv, { commands, storage, secrets, session }: Foundations, chat: LateBound<ChatController>) {
  const cloudMode = cloudModeNow(secrets, storage, () => chat.get().snapshot().preference);
  return {
    cloudMode,
    models: createModelClient(env.inferenceServer, { cloudFallbackAllowed: cloudMode, proxy: { serviceBase: env.serviceBase, session }, secrets, commands }),
    // What start-up and the background loops find out, for the screens; and the notices the
    // background features raise, for the chat.
    pageState: createPageState(env.inferenceServer.mainPort),
    notices: createNotices(),
    // What the observer saw: it fills the list, the prompt, the alerts and the dream memory read it.
    observations: createObservations(storage),
    // Requests for the permissions screen, from the intent rules to the first-run screens; and the
    // self-directed flag, read as the runner starts and switched in the settings.
    permissions: createPermissionsRequests(),
    selfDirected: createSelfDirected(storage),
    // The page's one wake listener: the start-up starts it, the settings card switches it.
    wake: new VoiceWake(storage),
  };
}
type PageParts = ReturnType<typeof pageParts>;

// The tools, the memories and the system prompt that reads them. They call each other in a ring
// (each tool run reaches the cognitive core, the core knows the names the dream memory holds, the
// dream memory reads the tools' action log): the tools are the one part bound late, for the dream
// memory, which reads their log only once a cycle runs.
function mindParts(env: PageEnv, { commands, storage, wrappers, roles }: Foundations, { models, notices, observations }: PageParts) {
  const approvals = createApprovals();
  const tools = lateBound<Tools>("tools");
  const dreams: Dreams = createDreams({
    generate: (prompt, options) => models.generate(prompt, options),
    nanoPort: models.portForTier("nano"),
    roles,
    actions: (count) => tools.get().actions.recent(count),
    notices,
    observations: () => observations.recent(),
    storage,
    api: createDreamApi(commands),
  });
  const core = createCognitiveCore({ knownEntities: () => dreams.knownEntities(), generate: reflectWith(models, roles), storage });
  tools.bind(
    createTools({ approve: approvals.ask, agentTools: teamTools, onOutcome: (e) => core.reportToolOutcome(e.tool, e.success, e.durationMs), models, now: env.now, wrappers, mode: commands.mode, storage }),
  );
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
  return { approvals, dreams, core, tools: tools.get(), prompt, cognitive };
}
type MindParts = ReturnType<typeof mindParts>;

// The chat, with every branch of a send from the features that own them: the cloud and session
// branches, the intent rules and the team, the cognitive core, the tool loops and the runner. The
// native tool loop shows its progress in the chat's placeholder; when it gives no answer the chat
// itself falls back to the streamed answer and its tag loop.
function chatParts(env: PageEnv, f: Foundations, { models, pageState, permissions }: PageParts, { tools, approvals, cognitive, prompt }: MindParts, runner: ReturnType<typeof pageRunner>) {
  const { commands, storage, secrets, session, account, dating, wrappers, imessage, roles } = f;
  const seams: ChatSeams = {
    ...cloudSeams(models, { serviceBase: env.serviceBase, vendorBase: env.vendorBase, session, secrets, storage, runNote: createRunNote(env.runStorage) }, account),
    ...intentSeams({ tools, approvals, models, permissions, dating, commands, wrappers, imessage, roles, runStorage: env.runStorage }),
    ...cognitive.seams,
    nativeToolLoop: (messages, { show, ...options }) => tools.nativeToolLoop(messages, { ...options, onEvent: nativeProgress(show) }),
    tagToolLoop: (reply, args) => tools.tagToolLoop(reply, args),
    ...runnerSeams(runner),
  };
  // The chat's own commands: the day's notes, the training log, the iMessage monitor's pace.
  const api = createChatApi(commands);
  const conversations = createConversationStore(api, storage);
  const chat = new ChatController({
    ...defaultDeps({ buildSystemPrompt: (text) => prompt.build(text), models, pageState, secrets, seams, api, storage, conversations, roles }),
    tierModel: (tier) => (isTierId(tier) ? TIERS[tier].model : null),
  });
  // The chat tier the user chose last time stays chosen.
  chat.update({ chosenTier: roles.roleOverride("chat") });
  return { controller: chat, api, conversations };
}
type ChatParts = ReturnType<typeof chatParts>;

// The panels and header parts other features draw in the chat view (the runner's and the
// screens' are added by their plugs).
function viewSlots(env: PageEnv, f: Foundations, { models, cloudMode, selfDirected, wake, notices }: PageParts, { tools, cognitive }: MindParts, workerSlots: Partial<ViewSlots>): ViewSlots {
  const { service, dating, commands, storage, imessage, account, secrets } = f;
  return {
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
    ...workerSlots,
  };
}

// The start page's own steps: the tool policy, the session check (which the view waits for), the
// memory context, the badges and the conversations.
function ownSteps(f: Foundations, { pageState }: PageParts, { tools, prompt }: MindParts, chat: ChatParts, sessionChecked: () => void): StartupSteps {
  const { account, secrets, storage, dating } = f;
  return {
    "tool-policy": {
      run: () => {
        tools.policy.load();
        tools.actions.load();
      },
    },
    // The sidebar shows the user: a change of the session draws the chat again. The vendor key is
    // read from the secure store alongside, so the first send already knows it.
    session: {
      run: () =>
        Promise.all([
          account.check(() => chat.controller.update({})),
          // a secure store that cannot be read leaves the cloud without a key, not the start-up failed
          loadCloudConfig(secrets, storage).catch(() => undefined),
        ]).finally(sessionChecked),
    },
    "memory-context": { shell: true, run: () => prompt.loadMemoryContext() },
    "background-results": { shell: true, loop: true, run: () => startBriefingCount(chat.api, pageState) },
    "dating-unread": {
      loop: true,
      run: () => startDatingBadge({ dating, setUnread: (n) => pageState.update({ unreadDating: n }) }),
    },
    conversations: { run: () => chat.controller.load(chat.conversations.load) },
  };
}

// The model menu (custom model, else the chosen tier's model) tells the model watch what to test.
function modelToTest(chat: ChatController): () => string | undefined {
  return () => {
    const { customModel, chosenTier } = chat.snapshot();
    return customModel ?? (chosenTier && isTierId(chosenTier) ? (TIERS[chosenTier].model ?? undefined) : undefined);
  };
}

export function compose(env: PageEnv): Page {
  const f = foundations(env);
  // The one part handed out before it is built: the chat, whose route switch the model client's
  // cloud fallback reads.
  const chatLater = lateBound<ChatController>("chat");
  const parts = pageParts(env, f, chatLater);
  const { models, pageState, notices, observations, permissions, selfDirected } = parts;
  const mind = mindParts(env, f, parts);
  const runner = pageRunner(models, pageState, f.commands, f.roles);
  const chat = chatParts(env, f, parts, mind, runner);
  chatLater.bind(chat.controller);

  const { commands, storage, wrappers, imessage, roles, dating, session } = f;
  const workers = plugRunner({ chat: chat.controller, runner, models, notices, observations, selfDirected, commands, storage, wrappers, imessage, roles });
  const slots = viewSlots(env, f, parts, mind, workers.slots);
  const paletteSteps = plugPalette(slots, chat.controller, mind.tools.table.tools, parts.wake, commands.inShell);
  const screenSteps = plugScreens({ slots, setupPassed: env.setupPassed, models, pageState, permissions, commands, storage });

  const watchers: Watchers = {
    heartbeat: createHeartbeat({ models, wrappers, storage, roles }),
    alerts: createProactiveAlerts({ wrappers, dating, accessToken: () => session.storedToken(), observations: () => observations.recent() }),
    selfHeal: createSelfHeal(createSelfHealApi(commands)),
  };
  const sessionChecked = deferred();
  const steps: StartupSteps = {
    ...builtInSteps(models, pageState, modelToTest(chat.controller), commands, notices, env.now),
    ...mind.cognitive.steps,
    ...paletteSteps,
    ...workers.steps,
    ...screenSteps,
    ...heartbeatSteps(watchers, notices, env.now),
    ...ownSteps(f, parts, mind, chat, sessionChecked.resolve),
  };

  const { secrets, account, service } = f;
  const { approvals, tools, core, dreams, prompt, cognitive } = mind;
  return { commands, storage, secrets, session, account, service, dating, models, pageState, notices, observations, permissions, approvals, tools, core, dreams, prompt, cognitive, chat: chat.controller, slots, watchers, sessionChecked: sessionChecked.promise, steps };
}
