// The settings screen's two modes and their sections, and which section a requested name opens.
export type Mode = "basic" | "advanced";

export type SectionId = "overview" | "models" | "messaging" | "profile" | "automation" | "permissions" | "system" | "dating-privacy";

export interface Section {
  id: SectionId;
  label: string;
  icon: string;
  description: string;
}

export const SECTIONS: Record<Mode, readonly Section[]> = {
  basic: [
    { id: "overview", label: "Overview", icon: "◈", description: "System health, connection status, and quick launch." },
    { id: "models", label: "Models", icon: "⬡", description: "AI runtime, API key, cloud model, and local model library." },
    { id: "messaging", label: "Messages", icon: "✉", description: "iMessage auto-reply, voice wake, and notification routing." },
    { id: "profile", label: "Profile", icon: "◎", description: "The account you are signed in with." },
  ],
  advanced: [
    { id: "automation", label: "Automation", icon: "⚙", description: "Detailed messaging behavior, whitelist, channels, and background tasks." },
    { id: "permissions", label: "Permissions", icon: "⬡", description: "Allow / ask / deny policies for the dangerous and the everyday tools listed here, and any tool you set yourself." },
    { id: "system", label: "System", icon: "◈", description: "Autonomous mode, remote access, gateway, and device config." },
    { id: "dating-privacy", label: "Dating & Privacy", icon: "♡", description: "Quor Dating profile and local data storage locations." },
  ],
};

const REQUESTED: Record<string, { mode: Mode; section: SectionId }> = {
  overview: { mode: "basic", section: "overview" },
  connection: { mode: "basic", section: "overview" },
  account: { mode: "basic", section: "profile" },
  messaging: { mode: "basic", section: "messaging" },
  voice: { mode: "basic", section: "messaging" },
  channels: { mode: "advanced", section: "automation" },
  permissions: { mode: "advanced", section: "permissions" },
  remote: { mode: "advanced", section: "system" },
  dating: { mode: "advanced", section: "dating-privacy" },
  privacy: { mode: "advanced", section: "dating-privacy" },
};

// The profile section's line while nobody is signed in.
export const SIGNED_OUT_PROFILE = "You are not signed in. Sign in to use Quor's cloud features and dating.";

// Any other name, and none, opens Basic / Overview.
export function openingFor(requested: string | null | undefined): { mode: Mode; section: SectionId } {
  const hit = requested && Object.prototype.hasOwnProperty.call(REQUESTED, requested) ? REQUESTED[requested] : null;
  return hit ?? { mode: "basic", section: "overview" };
}

// The section stays when the new mode has one of that id, else the new mode's first is chosen.
export function switchMode(to: Mode, current: SectionId): SectionId {
  const sections = SECTIONS[to];
  return sections.some((s) => s.id === current) ? current : sections[0].id;
}

export function sectionOf(mode: Mode, id: SectionId): Section {
  return SECTIONS[mode].find((s) => s.id === id) ?? SECTIONS[mode][0];
}
