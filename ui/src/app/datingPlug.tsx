// Quor Dating in the page: the side panel in the start page's "dating" panel slot (its hand-over
// to the chat is sent 100 ms later), and the full page at /dating.
import type { PanelProps } from "../features/chat";
import { DatingPage, DatingPanel } from "../features/dating";

export const HAND_OVER_DELAY_MS = 100;

export function DatingPanelSlot({ onClose, sendText }: PanelProps) {
  return <DatingPanel onClose={onClose} inject={(text) => sendText(text, HAND_OVER_DELAY_MS)} />;
}

export function DatingPageRoot() {
  return <DatingPage />;
}
