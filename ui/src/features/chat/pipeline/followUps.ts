// Suggestions offered under a finished reply, chosen by plain substring tests on its text.
import type { FollowUpChip } from "../types";

type Generator = { test: (reply: string) => boolean; chips: (reply: string) => FollowUpChip[] };

const has = (reply: string, ...words: string[]) => words.some((w) => reply.includes(w));
const chip = (emoji: string, text: string, prompt: string): FollowUpChip => ({ emoji, text, prompt });

const GENERATORS: Generator[] = [
  {
    test: (r) => has(r, "sent") && has(r, "message", "iMessage"),
    chips: () => [
      chip("⏰", "Set a reminder to follow up", "Set a reminder for tomorrow to follow up on the message I just sent."),
      chip("💬", "Check for their reply later", "Read my latest iMessages and check if there's a reply to the message I just sent."),
    ],
  },
  {
    test: (r) => has(r, "unread", "messages") && has(r, "summary"),
    chips: () => [
      chip("✍️", "Help me reply to these", "For each message you just summarized, suggest a quick reply. Show me the suggestions before sending."),
      chip("📝", "Mark my day as caught up", "Create a quick Apple Note summarizing the messages I just caught up on, dated today."),
    ],
  },
  {
    test: (r) => has(r, "calendar", "meeting", "event"),
    chips: (r) => [
      chip("📋", "Prep for my next meeting", "Based on my calendar, what's my next meeting? Help me prepare — toggle DND and tell me what I should have ready."),
      ...(r.includes("tomorrow")
        ? [chip("⏰", "Set a morning alarm for it", "What's my earliest event tomorrow? Set a timer to remind me 30 minutes before.")]
        : []),
    ],
  },
  {
    test: (r) => has(r, "caffeinate", "focus", "Do Not Disturb"),
    chips: () => [
      chip("🎵", "Put on some focus music", "Search for 'deep focus' on Spotify and play it."),
      chip("🧹", "Close distracting apps", "What apps are currently running? Suggest which ones I should close to stay focused."),
    ],
  },
  {
    test: (r) => has(r, "Spotify", "playing", "track"),
    chips: () => [
      chip("⏭️", "Skip to next song", "Skip to the next track on Spotify and tell me what's now playing."),
      chip("🔉", "Lower the volume", "Set the volume to 30%."),
    ],
  },
  {
    test: (r) => has(r, "battery", "disk", "CPU") && has(r, "process"),
    chips: () => [
      chip("🔪", "Kill the top resource hog", "Which process is using the most CPU right now? Offer to kill it for me."),
      chip("📦", "Free up disk space", "Find the 10 largest files in my home directory and suggest which ones are safe to delete."),
    ],
  },
  {
    test: (r) => has(r, "file") && has(r, "found", "Desktop", "moved", "organized"),
    chips: () => [
      chip("📂", "Show me in Finder", "Reveal the files we just worked with in Finder."),
      chip("🧹", "Clean up more", "Check my Downloads folder for files older than a month and suggest which ones to trash."),
    ],
  },
  {
    test: (r) => has(r, "°", "weather", "sunny", "rain", "cloud"),
    chips: () => [
      chip("👕", "What should I wear?", "Based on the current weather, suggest what I should wear today."),
      chip("🌤️", "Check tomorrow's weather", "What's the weather forecast for tomorrow?"),
    ],
  },
  {
    test: (r) => has(r, "note") && has(r, "created"),
    chips: () => [
      chip("🔊", "Read it back to me", "Read my most recent Apple Note aloud using text-to-speech."),
      chip("📝", "See all my notes", "List my 10 most recent Apple Notes."),
    ],
  },
  {
    test: (r) => has(r, "timer") && has(r, "set"),
    chips: () => [
      chip("🔕", "Enable Do Not Disturb too", "Toggle Do Not Disturb on so I'm not interrupted during this timer."),
      chip("🎵", "Put on background music", "Search for 'ambient study music' on Spotify and play it."),
    ],
  },
  {
    test: (r) => has(r, "dark mode", "Dark mode"),
    chips: () => [chip("🔅", "Also lower screen brightness", "Set my volume to 20% for a calmer environment.")],
  },
  {
    test: (r) => has(r, "Reminder created", "reminder"),
    chips: () => [
      chip("📋", "Show all my reminders", "Show me today's reminders so I can see what else I need to do."),
      chip("➕", "Set another reminder", ""),
    ],
  },
];

// The user's text is part of the signature for callers; the tests look at the reply only.
export function followUpChips(reply: string, _userText = ""): FollowUpChip[] {
  const seen = new Set<string>();
  const out: FollowUpChip[] = [];
  for (const generator of GENERATORS) {
    if (!generator.test(reply)) continue;
    for (const c of generator.chips(reply)) {
      if (seen.has(c.text)) continue;
      seen.add(c.text);
      out.push(c);
    }
  }
  return out.slice(0, 3);
}
