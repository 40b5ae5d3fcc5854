// What the palette offers. It only names actions: the view that opens it carries each one out by
// its id, so the list and the effects can change apart.
export type PaletteCategory = "actions" | "navigation" | "settings";

export interface PaletteEntry {
  id: string;
  label: string;
  description: string;
  category: PaletteCategory;
  icon: string;
}

export const PALETTE_ENTRIES: readonly PaletteEntry[] = [
  { id: "new-chat", label: "New conversation", description: "Start a fresh chat", category: "actions", icon: "+" },
  { id: "edit-code", label: "Edit code", description: "Modify files in your project", category: "actions", icon: "✎" },
  { id: "run-command", label: "Run command", description: "Execute a shell command", category: "actions", icon: "❯" },
  { id: "git-status", label: "Git status", description: "Check repository status", category: "actions", icon: "⎇" },
  { id: "search-code", label: "Search code", description: "Find in your codebase", category: "actions", icon: "⌕" },
  { id: "read-file", label: "Read file", description: "View file contents", category: "actions", icon: "▤" },
  {
    id: "capabilities",
    label: "Explore capabilities",
    description: "See presets, tools, and everything Quor can do",
    category: "navigation",
    icon: "✦",
  },
  { id: "background-tasks", label: "Background tasks", description: "Inspect ambient jobs and briefings", category: "navigation", icon: "◷" },
  { id: "dating", label: "Open dating", description: "Review matches and dating coach suggestions", category: "navigation", icon: "♡" },
  {
    id: "improvement",
    label: "Improvement dashboard",
    description: "Inspect Quor's learning and improvement stats",
    category: "navigation",
    icon: "↗",
  },
  { id: "memory", label: "View memory", description: "See what Quor remembers", category: "navigation", icon: "◉" },
  { id: "cloud-config", label: "Configure cloud", description: "Set up Claude API key", category: "settings", icon: "☁" },
  { id: "settings", label: "Settings", description: "App preferences", category: "settings", icon: "⚙" },
  {
    id: "messages-settings",
    label: "Messages settings",
    description: "Manage auto-reply, contacts, and reply style",
    category: "settings",
    icon: "✉",
  },
  { id: "voice-settings", label: "Voice settings", description: "Manage voice wake and trigger phrases", category: "settings", icon: "🎙" },
  { id: "tool-permissions", label: "Tool permissions", description: "Approve or block automation tools", category: "settings", icon: "⛨" },
  { id: "remote-settings", label: "Remote access", description: "Pair this Mac to the web client", category: "settings", icon: "⇄" },
  { id: "channel-settings", label: "Channels", description: "Configure channels and background checks", category: "settings", icon: "≋" },
];

export const PALETTE_GROUPS: readonly { category: PaletteCategory; title: string }[] = [
  { category: "actions", title: "Actions" },
  { category: "navigation", title: "Navigation" },
  { category: "settings", title: "Settings" },
];

// The entries whose label or description holds the query, case aside, in the order the groups
// show them (each group keeps the table's order).
export function matchingEntries(query: string, entries: readonly PaletteEntry[] = PALETTE_ENTRIES): PaletteEntry[] {
  const q = query.toLowerCase();
  const hits = entries.filter((e) => e.label.toLowerCase().includes(q) || e.description.toLowerCase().includes(q));
  return PALETTE_GROUPS.flatMap((g) => hits.filter((e) => e.category === g.category));
}
