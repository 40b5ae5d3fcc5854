// The heartbeat's checks: each yields a finding text, empty when there is nothing to report, and
// fails with the command's own error when its command fails.
import type { Commands } from "../../lib/commands";
import type { HeartbeatTaskId } from "../../lib/heartbeatTasks";
import type { ModelRoles } from "../../lib/tiers";
import type { AnswerOf, CommandAnswers } from "../../lib/commandClient";

export interface CheckDeps {
  imessageRead: (limit: number) => AnswerOf<"imessage_read">;
  calendarToday: () => AnswerOf<"calendar_today">;
  systemBattery: () => AnswerOf<"system_battery">;
  weather: () => AnswerOf<"weather">;
  generate: (prompt: string, options: { model?: string; temperature: number; port: number }) => Promise<string>;
  // The server of a local tier (the model client's).
  portForTier: (tier: string) => number;
  // The background role's model, which writes the briefing.
  roles: Pick<ModelRoles, "tierForRole">;
}

export type CheckCommands = Pick<Commands, "imessageRead" | "calendarToday" | "systemBattery" | "weather">;

// The checks' commands; the model comes from the heartbeat's owner.
export function commandChecks(wrappers: CheckCommands): Omit<CheckDeps, "generate" | "portForTier" | "roles"> {
  return {
    imessageRead: (limit) => wrappers.imessageRead(undefined, limit),
    calendarToday: () => wrappers.calendarToday(),
    systemBattery: () => wrappers.systemBattery(),
    weather: () => wrappers.weather(undefined),
  };
}

type Messages = CommandAnswers["imessage_read"];

// The calendar's text, or empty when there are no events.
export function calendarText(text: CommandAnswers["calendar_today"]): string {
  const trimmed = text.trim();
  return trimmed === "No events today" ? "" : trimmed;
}

// The battery report's charge (the first number followed by "%") while on battery, else null.
export function dischargingPercent({ raw }: CommandAnswers["system_battery"]): number | null {
  if (!raw.includes("discharging")) return null;
  const match = /(\d+)%/.exec(raw);
  return match ? Number(match[1]) : null;
}

const incoming = (messages: Messages) => messages.filter((message) => !message.is_from_me);

export function inboxFinding(messages: Messages): string {
  const unread = incoming(messages);
  if (unread.length === 0) return "";
  const list = unread.map((message) => `${message.sender}: "${message.text.slice(0, 30)}"`).join(", ");
  return `${unread.length} new message${unread.length > 1 ? "s" : ""}: ${list}`;
}

export function batteryFinding(report: CommandAnswers["system_battery"]): string {
  const percent = dischargingPercent(report);
  return percent !== null && percent < 20 ? `Battery low: ${percent}%` : "";
}

export async function morningBriefing(deps: CheckDeps): Promise<string> {
  const [calendar, weather, messages] = await Promise.allSettled([
    deps.calendarToday(),
    deps.weather(),
    deps.imessageRead(5),
  ]);
  const lines: string[] = [];
  if (calendar.status === "fulfilled") {
    const text = calendar.value.trim();
    if (text !== "No events today") lines.push("Calendar: " + text);
  }
  if (weather.status === "fulfilled") lines.push("Weather: " + weather.value);
  if (messages.status === "fulfilled") {
    const unread = incoming(messages.value).length;
    if (unread > 0) lines.push(`${unread} unread messages`);
  }
  if (lines.length === 0) return "";
  const prompt = "Compose a brief morning briefing from:\n" + lines.join("\n") + "\nKeep it warm and under 100 words.";
  return deps.generate(prompt, {
    model: deps.roles.tierForRole("background").model ?? undefined,
    temperature: 0.7,
    port: deps.portForTier("nano"),
  });
}

export async function runCheck(id: HeartbeatTaskId, deps: CheckDeps): Promise<string> {
  switch (id) {
    case "inbox_check":
      return inboxFinding(await deps.imessageRead(5));
    case "calendar_check":
      return calendarText(await deps.calendarToday());
    case "battery_watch":
      return batteryFinding(await deps.systemBattery());
    case "weather_update":
      return deps.weather();
    case "morning_briefing":
      return morningBriefing(deps);
  }
}
