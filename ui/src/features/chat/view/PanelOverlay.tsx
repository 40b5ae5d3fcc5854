// The open panel, drawn over the conversation as a dialog (Escape closes it). The improvement and cognitive panels have a
// boundary of their own; a panel not plugged in yet shows only its close control.
import type { ComponentType } from "react";
import { Dialog } from "../../../lib/Dialog";
import type { Panel, PanelState } from "../panels/panels";
import { FeatureBoundary } from "./FeatureBoundary";

export interface PanelProps {
  tab: string | null;
  onClose: () => void;
  sendText: (text: string, delayMs?: number) => void;
  // Opens another panel in this one's place (a settings tab for the settings).
  openPanel?: (panel: Panel, tab?: string | null) => void;
}

const BOUNDED: Partial<Record<Panel, string>> = { improvement: "Improvement", cognitive: "Cognitive" };
const LABEL: Record<Panel, string> = {
  settings: "Settings",
  background: "Background Agents",
  improvement: "Improvement",
  cognitive: "Cognitive Development",
  dating: "Dating",
  capabilities: "Capabilities",
};

export interface PanelOverlayProps {
  panel: PanelState;
  PanelView?: ComponentType<PanelProps>;
  onClose: () => void;
  sendText: (text: string, delayMs?: number) => void;
  openPanel?: (panel: Panel, tab?: string | null) => void;
}

export function PanelOverlay({ panel, PanelView, onClose, sendText, openPanel }: PanelOverlayProps) {
  if (!panel.panel) return null;
  const boundary = BOUNDED[panel.panel];
  const view = PanelView ? <PanelView tab={panel.settingsTab} onClose={onClose} sendText={sendText} openPanel={openPanel} /> : null;
  return (
    <Dialog label={LABEL[panel.panel]} onClose={onClose} className="overlay" data-panel={panel.panel}>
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
    </Dialog>
  );
}
