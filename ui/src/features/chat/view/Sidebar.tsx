import { useEffect, useId, useRef, useState, useSyncExternalStore, type ComponentType, type RefObject } from "react";
import { errorText } from "../../../lib/errors";
import { Menu } from "../../../lib/Menu";
import type { PageStateStore } from "../../../lib/pageState";
import { SESSION_THIS_RUN_NOTICE } from "../../../lib/session";
import type { TierId } from "../../../lib/tiers";
import type { ChatController, ChatState } from "../pipeline/controller";
import { badgeText } from "../badges/datingBadge";
import { chatTierChoices, featureModels, MENU_MODES, modelStatus, otherModels } from "./modelMenu";
import type { Panel } from "../panels/panels";
import type { AnswerOf } from "../../../lib/commandClient";

export interface SidebarUser {
  displayName: string;
  email: string;
}

export interface SidebarProps {
  controller: ChatController;
  state: ChatState;
  user: SidebarUser | null;
  onNewConversation: () => void;
  onSelect: (id: string) => void;
  onDelete: (id: string) => void;
  onPanel: (panel: Panel, tab?: string) => void;
  onSignOut: () => void;
  // The dashboard's figures, drawn by their feature; `onOpen` opens the improvement dashboard.
  Stats?: ComponentType<{ onOpen: () => void }>;
}

export function usePageState(store: PageStateStore) {
  return useSyncExternalStore(store.subscribe, store.get);
}

interface ModelMenuProps {
  controller: ChatController;
  state: ChatState;
  opener: RefObject<HTMLButtonElement | null>;
  onClose: () => void;
  onSettings: () => void;
}

function ModelMenu({ controller, state, opener, onClose, onSettings }: ModelMenuProps) {
  const page = usePageState(controller.pageState);
  const [installed, setInstalled] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    controller.models
      .listModels()
      .then((models) => live && setInstalled(otherModels(models)))
      // Without the model list the menu offers the modes only; the installed section stays hidden.
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const chooseTier = (id: TierId) => {
    controller.update({ chosenTier: id, customModel: null });
    controller.roles.setRoleOverride("chat", id);
    onClose();
  };
  const chooseModel = (name: string) => {
    controller.update({ customModel: name, chosenTier: null });
    onClose();
  };

  const ids = useId();
  return (
    <Menu label="Model" opener={opener} onClose={onClose} className="model-menu" anchored>
      <h3 id={ids + "-mode"}>Mode</h3>
      <div role="group" aria-labelledby={ids + "-mode"}>
        {MENU_MODES.map((m) => (
          <button key={m.id} role="menuitemradio" aria-checked={state.mode === m.id} title={m.tip} onClick={() => controller.update({ mode: m.id })}>
            {m.name}
          </button>
        ))}
      </div>
      <h3 id={ids + "-chat"}>Chat model</h3>
      <div role="group" aria-labelledby={ids + "-chat"}>
        {chatTierChoices(state, page.ramGB).map((t) => (
          <button
            key={t.id}
            role="menuitemradio"
            aria-checked={t.current}
            className={t.current ? "current" : ""}
            disabled={t.disabled}
            title={t.tooltip ?? undefined}
            onClick={() => chooseTier(t.id)}
          >
            <span>{t.displayName}</span> <small>{t.size}</small> <small>{t.speed}</small>
            {t.note && <em> {t.note}</em>}
          </button>
        ))}
      </div>
      <h3>Feature models</h3>
      {featureModels(controller.roles).map((f) => (
        <div key={f.label} className="feature-model">
          <span>{f.label}</span> <small>{f.displayName}</small>
        </div>
      ))}
      {installed.length > 0 && (
        <>
          <h3 id={ids + "-other"}>Other models</h3>
          <div role="group" aria-labelledby={ids + "-other"}>
            {installed.map((name) => (
              <button key={name} role="menuitemradio" aria-checked={state.customModel === name} onClick={() => chooseModel(name)}>
                {name}
                {state.customModel === name && <em> active</em>}
              </button>
            ))}
          </div>
        </>
      )}
      <button
        role="menuitem"
        onClick={() => {
          onClose();
          onSettings();
        }}
      >
        Open full settings
      </button>
    </Menu>
  );
}

function UpdateBanner({ version, install: installUpdate }: { version: string; install: () => AnswerOf<"install_update"> }) {
  const [installing, setInstalling] = useState(false);
  const running = useRef(false);
  const install = () => {
    // One install at a time: a click while it runs does nothing.
    if (running.current) return;
    running.current = true;
    setInstalling(true);
    installUpdate()
      .catch((error) => console.error("[Quor] Update install failed:", errorText(error)))
      .finally(() => {
        running.current = false;
        setInstalling(false);
      });
  };
  return (
    <button className="banner update" aria-busy={installing} onClick={install}>
      {installing ? (
        "Installing…"
      ) : (
        <>
          <span>✦</span> {"Quor " + version + " is ready — click to update"}
        </>
      )}
    </button>
  );
}

function Banners({ store, installUpdate }: { store: PageStateStore; installUpdate: () => AnswerOf<"install_update"> }) {
  const page = usePageState(store);
  const [warningDismissed, setWarningDismissed] = useState(false);
  const version = typeof page.updateAvailable === "string" && page.updateAvailable ? page.updateAvailable : null;
  return (
    <>
      {page.localModel === "failed" && page.localModelReason && (
        <div className="banner local-failure">
          <p>{page.localModelReason === "local_failed" ? "No local models working. Switch to Cloud." : page.localModelReason}</p>
          <button
            title="Attempt to use local model anyway — it may still work"
            onClick={() => store.update({ localModel: null, localModelReason: null })}
          >
            Try anyway
          </button>
        </div>
      )}
      {page.versionWarning && !warningDismissed && (
        <div className="banner version-warning">
          <span>⚠️</span>
          <p>
            {"Ollama " + page.versionWarning + " has a Metal bug on M5. Fix: "}
            <code>brew pin ollama</code>
            {" or downgrade to 0.20.3."}
          </p>
          <button aria-label="Dismiss" onClick={() => setWarningDismissed(true)}>
            ✕
          </button>
        </div>
      )}
      {version && <UpdateBanner version={version} install={installUpdate} />}
    </>
  );
}

// Where focus goes when the conversation at `index` is deleted: the one after it, else the one
// before it, else (the list is empty then) the new-conversation button.
function focusAfterDelete(nav: HTMLElement | null, index: number) {
  const rows = Array.from(nav?.querySelectorAll<HTMLButtonElement>(".conversation-list li > button:first-child") ?? []);
  const row = (at: number): HTMLButtonElement | undefined => rows[at];
  const next = row(index + 1) ?? row(index - 1) ?? nav?.querySelector<HTMLButtonElement>(".new-conversation");
  next?.focus();
}

export function Sidebar(props: SidebarProps) {
  const { controller, state, user } = props;
  const page = usePageState(controller.pageState);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const nav = useRef<HTMLElement>(null);
  const remove = (id: string, index: number) => {
    focusAfterDelete(nav.current, index);
    props.onDelete(id);
  };
  const status = modelStatus(page, state);
  const dating = badgeText(page.unreadDating);
  const waiting = badgeText(page.waitingResults);

  return (
    <nav className="sidebar" ref={nav}>
      <div className="brand">
        quor<span className="dot" /> <span className="badge">BETA</span>
        <p>Your own AI — local, private, self-improving</p>
      </div>
      <button className="new-conversation" onClick={props.onNewConversation}>
        New conversation
      </button>
      <h2>
        Conversations <span>{state.conversations.length}</span>
      </h2>
      {state.conversations.length === 0 ? (
        <div className="empty-list">
          <p>No conversations yet.</p>
          <p>Start a chat or open capabilities to see messages, dating, background agents, and automation presets.</p>
        </div>
      ) : (
        <ul className="conversation-list">
          {state.conversations.map((c, i) => (
            <li key={c.id} className={c.id === state.selectedId ? "selected" : ""}>
              <button onClick={() => props.onSelect(c.id)}>{c.title || "New conversation"}</button>
              <button aria-label={"Delete " + (c.title || "New conversation")} title="Delete conversation" onClick={() => remove(c.id, i)}>
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
      {user && (
        <div className="user">
          <span className="avatar">{user.displayName.slice(0, 1).toUpperCase()}</span>
          <div>
            <strong>{user.displayName}</strong>
            <small>{user.email}</small>
          </div>
        </div>
      )}
      {user && controller.seams.keptForThisRunOnly() && (
        <p className="banner session-this-run" role="note">
          {SESSION_THIS_RUN_NOTICE}
        </p>
      )}
      <div className="model-status">
        <button ref={menuButton} aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen(!menuOpen)}>
          <span className={"status-dot " + status.dot} data-status={status.dot} /> {status.label}
        </button>
        {menuOpen && (
          <ModelMenu
            controller={controller}
            state={state}
            opener={menuButton}
            onClose={() => setMenuOpen(false)}
            onSettings={() => props.onPanel("settings")}
          />
        )}
      </div>
      <Banners store={controller.pageState} installUpdate={() => controller.installUpdate()} />
      {props.Stats && <props.Stats onOpen={() => props.onPanel("improvement")} />}
      <div className="panel-buttons">
        <button onClick={() => props.onPanel("capabilities")}>Capabilities</button>
        <button title="Quor Dating" onClick={() => props.onPanel("dating")}>
          Dating {dating && <span className="count">{dating}</span>}
        </button>
        <button title="Background Agents" onClick={() => props.onPanel("background")}>
          Background {waiting && <span className="count">{waiting}</span>}
        </button>
        <button onClick={() => props.onPanel("settings")}>Settings</button>
        <button onClick={() => props.onPanel("settings", "remote")}>Remote</button>
        {user ? (
          <button onClick={props.onSignOut}>Sign out</button>
        ) : (
          // The window works without a session; signing in (for the cloud, remote access and
          // dating) is on the sign-in page, which comes back here.
          <a className="signin-link" href="/login?redirect=%2F">
            Sign in
          </a>
        )}
      </div>
    </nav>
  );
}
