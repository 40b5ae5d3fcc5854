// The open panel, drawn over the conversation. The improvement and cognitive panels have a
// boundary of their own; a panel not plugged in yet shows only its close control.
import type { ComponentType } from "react";
import type { Panel, PanelState } from "../panels/panels";
import { FeatureBoundary } from "./FeatureBoundary";

export interface PanelProps {
  tab: string | null;
  onClose: () => void;
  sendText: (text: string, delayMs?: number) => void;
}

const BOUNDED: Partial<Record<Panel, string>> = { improvement: "Improvement", cognitive: "Cognitive" };

export interface PanelOverlayProps {
  panel: PanelState;
  PanelView?: ComponentType<PanelProps>;
  onClose: () => void;
  sendText: (text: string, delayMs?: number) => void;
}

export function PanelOverlay({ panel, PanelView, onClose, sendText }: PanelOverlayProps) {
  if (!panel.panel) return null;
  const boundary = BOUNDED[panel.panel];
  const view = PanelView ? <PanelView tab={panel.settingsTab} onClose={onClose} sendText={sendText} /> : null;
  return (
    <div className="overlay" data-panel={panel.panel}>
      {view ? (
        boundary ? (
          <FeatureBoundary name={boundary}>{view}</FeatureBoundary>
        ) : (
          view
        )
      ) : (
        <button aria-label="Close panel" onClick={onClose}>
          ✕
        </button>
      )}
    </div>
  );
}
