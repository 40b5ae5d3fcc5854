// What the capabilities view offers: the life modes the onboarding tour lets the user pick, the
// preset categories and the ready-made requests, each sent to the chat as written here.
import { PILLARS, type Pillar } from "../../lib/pillars";

export { PILLARS, type Pillar };

export interface PresetCategory {
  id: string;
  label: string;
  emoji: string;
}

export const PRESET_CATEGORIES: readonly PresetCategory[] = [
  { id: "morning", label: "Morning", emoji: "☀️" },
  { id: "focus", label: "Focus", emoji: "🎯" },
  { id: "communication", label: "Messages", emoji: "💬" },
  { id: "social", label: "Social", emoji: "🤝" },
  { id: "parent", label: "Family", emoji: "👨‍👩‍👧‍👦" },
  { id: "hustle", label: "Business", emoji: "💰" },
  { id: "brain", label: "Memory", emoji: "🧠" },
  { id: "night", label: "Night", emoji: "🌙" },
  { id: "wellness", label: "Wellness", emoji: "🧘" },
  { id: "vacation", label: "Vacation", emoji: "🏖️" },
  { id: "system", label: "System", emoji: "🖥️" },
  { id: "dev", label: "Developer", emoji: "🛠️" },
  { id: "creative", label: "Creative", emoji: "🎨" },
];

export interface Preset {
  id: string;
  name: string;
  emoji: string;
  category: string;
  description: string;
  prompt: string;
}

const p = (id: string, name: string, emoji: string, category: string, description: string, prompt: string): Preset => ({
  id,
  name,
  emoji,
  category,
  description,
  prompt,
});

export const PRESETS: readonly Preset[] = [
  p("morning-briefing", "Morning Briefing", "☀️", "morning", "Calendar, weather, messages, reminders — all in one go",
    "Give me my morning briefing. Check: 1) Today's calendar events, 2) Current weather, 3) Any unread iMessages, 4) Today's reminders. Summarize everything warmly and concisely."),
  p("morning-autopilot", "Morning Auto-Pilot", "🚀", "morning", "Weather → calendar → messages → briefing read aloud via TTS",
    "Run my full morning routine: 1) Check weather, 2) Check calendar, 3) Read overnight messages, 4) Compose a briefing, 5) Read it aloud. Make it warm and human."),
  p("morning-news", "News Digest", "📰", "morning", "Top 5 news headlines relevant to your work",
    "Search the web for today's top 5 tech/business news headlines. Give me a 1-sentence summary of each. No opinions, just facts."),
  p("focus-mode", "Focus Mode", "🎯", "focus", "DND + caffeinate + timer. Your focus shield.",
    "Activate focus mode: 1) Enable caffeinate, 2) Toggle Do Not Disturb on, 3) Set a 90-minute focus timer. Confirm when active."),
  p("context-switcher", "Context Switcher", "💻", "focus", "Opens your project, closes distractions, plays music, starts timer",
    "I'm starting deep work. 1) Toggle DND on, 2) Start caffeinate, 3) Set a 90-minute timer, 4) Search and play 'deep focus' on Spotify. Tell me when everything is set."),
  p("focus-summary", "Focus Exit", "🔔", "focus", "End focus — summarize missed messages and events",
    "My focus session is over. 1) Stop caffeinate, 2) Turn off DND, 3) Check any new iMessages, 4) Check if any calendar events happened. Give me a quick summary of what I missed."),
  p("message-check", "Message Check", "💬", "communication", "Read and summarize your latest messages",
    "Read my latest 10 iMessages and give me a summary. For any that need a reply, suggest what I could say."),
  p("follow-up-engine", "Follow-Up Engine", "📧", "communication", "Check for unreplied messages and draft follow-ups",
    "Check my recent iMessages. Find any conversations where I was the last to receive a message more than 24 hours ago. For each one, suggest a follow-up message."),
  p("message-blast", "Quick Reply All", "⚡", "communication", "Draft replies for all unread conversations",
    "Read my unread iMessages. For each conversation that needs a reply, draft a quick, friendly response. Show me all drafts before sending."),
  p("social-catchup", "Reconnect", "🤝", "social", "Find contacts you haven't talked to recently, draft a catch-up message",
    "Look at my recent iMessage history. Find someone I haven't messaged in over a month. Suggest a warm, casual catch-up message I could send them."),
  p("birthday-reminder", "Birthday Check", "🎂", "social", "Check Contacts for upcoming birthdays",
    "Check my Contacts for any birthdays this week. If there are any, suggest a thoughtful birthday message for each person."),
  p("fridge-chain", "Fridge → Shopping List", "🛒", "parent", "Take a screenshot of your fridge → shopping list → text your partner",
    "Help me make a shopping list. Take a look at what I describe about my fridge, figure out what's missing for a week of meals, create a list, and help me text it to my partner for additions."),
  p("shopping-list", "Quick Shopping List", "📝", "parent", "Tell Quor what you need → creates a note → texts to partner",
    "Create a shopping list from what I tell you. Save it as an Apple Note titled 'Shopping List' with today's date."),
  p("bedtime-story", "Bedtime Story", "📖", "parent", "Quor generates and reads a bedtime story aloud",
    "Create a short, gentle bedtime story for a young child (3-6 years old). Make it about 2 minutes long. Then read it aloud using text-to-speech."),
  p("invoice-followup", "Invoice Chase", "💰", "hustle", "Check for overdue invoices, draft follow-up messages",
    "Help me follow up on unpaid invoices. I'll tell you about my clients and amounts. Draft professional but firm follow-up messages for each."),
  p("time-tracker", "Log Work", "⏱️", "hustle", "Tell Quor what you worked on, it logs the time",
    "I want to log some work. I'll tell you what I did and for how long. Create a formatted note in Apple Notes with the date, project, and hours."),
  p("social-draft", "Social Post Draft", "📱", "hustle", "Draft a social media post from a topic or idea",
    "Help me draft a social media post. I'll give you the topic or idea. Make it engaging, concise, and platform-appropriate. Copy it to my clipboard when done."),
  p("recall-search", "Search Memory", "🔍", "brain", "Search Quor's memory for something you mentioned before",
    "Search your memory for anything I've mentioned before. I'll tell you what I'm looking for."),
  p("idea-capture", "Capture Idea", "💡", "brain", "Quick-save an idea to Apple Notes, tagged and dated",
    "I have an idea I want to save. Create an Apple Note with today's date, the idea, and any context. Save it under a folder called 'Ideas'."),
  p("note-taker", "Quick Note", "📝", "brain", "Turn clipboard content into a formatted Apple Note",
    "Read my clipboard content and create a well-formatted Apple Note from it. Give it a descriptive title based on the content."),
  p("end-of-day", "Wind Down", "🌙", "night", "Check remaining tasks, switch to dark mode, prepare for tomorrow",
    "Help me wind down: 1) Check remaining reminders, 2) Check tomorrow's calendar, 3) Switch to dark mode, 4) Lower volume to 20%. Brief me on what's left for tomorrow."),
  p("sleep-mode", "Sleep Mode", "😴", "night", "Dark mode + low volume + sleep music",
    "Activate sleep mode: 1) Switch to dark mode, 2) Set volume to 10%, 3) Search and play 'sleep ambient' on Spotify. Good night!"),
  p("screen-report", "Screen Time Report", "📊", "night", "Check your Mac usage for the day",
    "Give me a screen usage report: 1) Which apps are currently running, 2) Check my battery status (time on battery today). Summarize my day."),
  p("posture-reminder", "Posture Check", "🧘", "wellness", "Remind you to move every 45 minutes",
    "Set a 45-minute timer labeled 'Stand up and stretch! Walk around for 2 minutes.' Remind me that good posture matters."),
  p("screen-time", "Screen Break", "👀", "wellness", "20-20-20 rule: every 20 min, look 20 feet away for 20 seconds",
    "Set a 20-minute timer labeled '20-20-20: Look at something 20 feet away for 20 seconds. Your eyes will thank you.'"),
  p("break-timer", "Pomodoro", "🍅", "wellness", "Classic Pomodoro timer with notification",
    "Start a Pomodoro: set a 25-minute work timer. When it's done, I should take a 5-minute break. Notify me at the end."),
  p("vacation-responder", "Out of Office", "🏖️", "vacation", "Set an auto-response for all incoming messages",
    "Help me set up vacation mode. I'll tell you my dates and emergency contact. Draft an auto-reply message for iMessages. Enable auto-reply for all whitelisted contacts."),
  p("travel-assist", "Travel Helper", "✈️", "vacation", "Weather, currency, translations, local tips",
    "I'm traveling. Help me with: 1) Check the weather at my destination, 2) Quick tips for the area. What destination should I tell you about?"),
  p("return-briefing", "Return Briefing", "📋", "vacation", "Everything that happened while you were away",
    "I'm back from vacation. Give me a return briefing: 1) Check my latest iMessages, 2) Check today's calendar, 3) Check reminders. Summarize what needs my attention most."),
  p("system-health", "System Health", "🩺", "system", "Battery, disk, processes, Wi-Fi — quick checkup",
    "Run a system health check: 1) Battery status, 2) Disk space, 3) Top 5 CPU processes, 4) Wi-Fi status. Report anything concerning."),
  p("cleanup", "Desktop Cleanup", "🧹", "system", "Organize Desktop files by category",
    "Help me clean up: 1) List all files on ~/Desktop, 2) Categorize them, 3) Suggest organization. Don't move anything without asking."),
  p("keep-awake", "Stay Awake", "☕", "system", "Prevent Mac from sleeping",
    "Keep my Mac awake using caffeinate. Tell me the PID so I can stop it later."),
  p("find-large-files", "Space Finder", "📦", "system", "Find the biggest files on your Mac",
    "Find the 20 largest files in my home directory. Show file size and path. Suggest which ones might be safe to delete."),
  p("dev-status", "Dev Status", "🛠️", "dev", "Git status, processes, disk space",
    "Dev status report: 1) Git status, 2) Running dev servers (node/python processes), 3) Disk space. Anything I should know?"),
  p("kill-port", "Kill Port", "🔪", "dev", "Find and kill whatever's on a port",
    "Check what's running on port 3000 using `lsof -i :3000`. Tell me what it is and offer to kill it."),
  p("music-dj", "DJ Quor", "🎵", "creative", "What's playing? Skip? Search? Quor controls your music",
    "Be my DJ! 1) What's currently playing on Spotify? 2) Based on the vibe, suggest what to play next."),
  p("read-aloud", "Read Aloud", "🔊", "creative", "Read clipboard content aloud via TTS",
    "Read aloud whatever is in my clipboard right now. Use a clear, natural pace."),
];
