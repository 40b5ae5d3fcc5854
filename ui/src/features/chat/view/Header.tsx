import type { ComponentType, CSSProperties } from "react";
import { rovingKeyDown, tabStop } from "../../../lib/roving";
import { CHAT_MODES } from "../../../lib/tiers";
import type { ChatController, ChatState } from "../pipeline/controller";
import { loopCounts, modeSubtitle, MODE_TIPS } from "./modelMenu";
import type { Panel } from "../panels/panels";

const NEXT_PREFERENCE = { auto: "local", local: "cloud", cloud: "auto" } as const;
const PREFERENCE_LABEL = {
  auto: ["Auto", "Auto routing — Quor decides"],
  local: ["Local", "Local only — Ollama"],
  cloud: ["Cloud", "Cloud only — Claude API"],
} as const;

export interface HeaderProps {
  controller: ChatController;
  state: ChatState;
  narrow: boolean;
  onToggleSidebar: () => void;
  onPanel: (panel: Panel) => void;
  onPalette?: () => void; // absent while no palette is plugged in
  ObserverIndicator?: ComponentType;
  presenceStyle?: CSSProperties;
}

export function Header({ controller, state, narrow, onToggleSidebar, onPanel, onPalette, ObserverIndicator, presenceStyle }: HeaderProps) {
  const selected = state.conversations.find((c) => c.id === state.selectedId);
  const [prefLabel, prefTip] = PREFERENCE_LABEL[state.preference];
  const { running, queued } = loopCounts(state.loopTasks);
  const loopActive = running + queued > 0;
  // The radios in their order: the arrow keys choose among them as a click would (Loop included).
  const modeIds: ChatState["mode"][] = [...CHAT_MODES.map((m) => m.id), ...(controller.inShell() ? (["loop"] as const) : [])];
  const chosen = modeIds.indexOf(state.mode);
  const chooseMode = (index: number) => controller.update({ mode: modeIds[index] });
  return (
    <header>
      <button className="sidebar-toggle" aria-label="Toggle sidebar" onClick={onToggleSidebar}>
        ☰
      </button>
      <h1>{selected?.title || "Quor"}</h1>
      <span
        className="presence"
        role="img"
        style={presenceStyle}
        data-presence={state.presence}
        aria-label={"Quor is " + state.presence}
        title={"Quor is " + state.presence}
      />
      <div className="header-tools">
        <button className="route" title={prefTip} onClick={() => controller.update({ preference: NEXT_PREFERENCE[state.preference] })}>
          {prefLabel}
        </button>
        {onPalette && (
          <button className="palette-button" aria-label="Command palette" onClick={onPalette}>
            ⌘K
          </button>
        )}
        {!narrow && <button onClick={() => onPanel("capabilities")}>Capabilities</button>}
        <button title="Toggle Canvas" aria-pressed={state.canvasOpen} onClick={() => controller.update({ canvasOpen: !state.canvasOpen })}>
          Canvas
        </button>
        <button title="Cognitive Development" aria-label="Cognitive Development" onClick={() => onPanel("cognitive")}>
          ◎
        </button>
        {ObserverIndicator && <ObserverIndicator />}
        <div className="mode-switch">
          <div className="modes" role="radiogroup" aria-label="Mode" onKeyDown={(event) => rovingKeyDown(event, chooseMode)}>
            {CHAT_MODES.map((m, i) => (
              <button
                key={m.id}
                role="radio"
                data-mode={m.id}
                aria-checked={state.mode === m.id}
                tabIndex={tabStop(i, chosen)}
                title={MODE_TIPS[m.id]}
                onClick={() => controller.update({ mode: m.id })}
              >
                {m.name}
              </button>
            ))}
            {controller.inShell() && (
              <button
                role="radio"
                data-mode="loop"
                aria-checked={state.mode === "loop"}
                tabIndex={tabStop(modeIds.length - 1, chosen)}
                title="Loop mode — queue goals for autonomous overnight execution"
                onClick={() => controller.update({ mode: state.mode === "loop" ? "ask" : "loop" })}
              >
                Loop{loopActive && <span className="count">{running + "/" + queued}</span>}
              </button>
            )}
          </div>
          <small className="mode-subtitle">{modeSubtitle(state.mode, state.loopTasks)}</small>
        </div>
      </div>
    </header>
  );
}
