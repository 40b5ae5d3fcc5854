import type { Notice } from "../../lib/notices";
import type { Alert } from "./generators";

// An alert as a chat notice: the alert's id is the notice's id, so a repeat of the same alert
// after its mute replaces the notice that is still shown instead of adding a second one.
export function alertNotice(alert: Alert): Notice {
  const notice: Notice = {
    id: alert.id,
    title: alert.title,
    body: alert.body,
    emoji: alert.emoji,
    priority: alert.priority,
    timestamp: alert.timestamp,
  };
  if (alert.prompt !== undefined) notice.prompt = alert.prompt;
  return notice;
}
