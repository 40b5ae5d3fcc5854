import { isMac } from "../../../lib/platform";

export interface Starter {
  emoji: string;
  label: string;
  prompt: string;
}

// Inside the window (`inShell`) the page runs on a Mac.
export function starters(inShell: boolean): Starter[] {
  const list: Starter[] = [
    {
      emoji: "☀️",
      label: "Morning Briefing",
      prompt:
        "Give me my morning briefing. Check: 1) Today's calendar events, 2) Current weather, 3) Any unread iMessages, 4) Today's reminders. Summarize everything concisely.",
    },
    { emoji: "🎵", label: "Music DJ", prompt: "Be my DJ! What's currently playing on Spotify? Suggest the next track." },
  ];
  if (isMac(inShell)) list.push({ emoji: "💬", label: "Check Messages", prompt: "Read my latest 10 iMessages and give me a summary." });
  list.push({
    emoji: "🩺",
    label: "System Health",
    prompt: "Run a full system health check: battery, disk space, top processes, Wi-Fi status.",
  });
  return list;
}
