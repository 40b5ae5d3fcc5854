// The four macOS privacy permissions the assistant needs, and what the screen's footer says
// about the ones still missing.
import type { CommandAnswers } from "../../lib/commandClient";
export type PermissionKey = "full_disk_access" | "screen_recording" | "accessibility" | "microphone";

export interface PermissionRow {
  key: PermissionKey;
  name: string;
  required: boolean;
  reason: string;
}

export const PERMISSIONS: readonly PermissionRow[] = [
  { key: "full_disk_access", name: "Full Disk Access", required: true, reason: "Required for reading your messages, notes, and other app data" },
  { key: "screen_recording", name: "Screen Recording", required: true, reason: "Required for the ambient observer and computer control features" },
  { key: "accessibility", name: "Accessibility", required: true, reason: "Required for clicking, typing, and automating apps on your behalf" },
  { key: "microphone", name: "Microphone", required: false, reason: "Required for the voice input feature (mic button)" },
];

export type PermissionStatus = Record<PermissionKey, boolean>;

export const NONE_GRANTED: PermissionStatus = { full_disk_access: false, screen_recording: false, accessibility: false, microphone: false };

// The command's answer (null: none came), each permission read by its field: anything but `true`
// is missing.
export function readStatus(answer: CommandAnswers["check_permissions"] | null): PermissionStatus {
  return {
    full_disk_access: answer?.full_disk_access === true,
    screen_recording: answer?.screen_recording === true,
    accessibility: answer?.accessibility === true,
    microphone: answer?.microphone === true,
  };
}

export function allGranted(status: PermissionStatus): boolean {
  return PERMISSIONS.every((p) => status[p.key]);
}

export function missingRequired(status: PermissionStatus): number {
  return PERMISSIONS.filter((p) => p.required && !status[p.key]).length;
}

export function footerButtons(status: PermissionStatus): { dismiss: string; main: string; mainEnabled: boolean } {
  const missing = missingRequired(status);
  return {
    dismiss: missing === 0 ? "Skip optional" : "Continue without (limited)",
    main: missing === 0 ? "Continue" : `${missing} required`,
    mainEnabled: missing === 0,
  };
}

// A tool's failure names the permission it blames ("Grant Quor Full Disk Access …"), yet the
// check may show that permission granted (a Messages database that does not exist counts as
// granted). The reason shown then asks for nothing the list shows granted: the failure is told up
// to its first sentence that names a granted permission (what follows is how to grant it), and a
// line says it is granted.
export function shownReason(reason: string, status: PermissionStatus): string {
  const named = PERMISSIONS.filter((p) => reason.toLowerCase().includes(p.name.toLowerCase()));
  if (named.length === 0 || named.some((p) => !status[p.key])) return reason;
  const names = (text: string) => named.some((p) => text.toLowerCase().includes(p.name.toLowerCase()));
  // The reason reads `"<rule>" failed: <the failure>`; its head is kept whole.
  const colon = reason.indexOf(": ");
  const head = colon >= 0 ? reason.slice(0, colon) : "";
  const failure = colon >= 0 ? reason.slice(colon + 2) : reason;
  const sentences = failure.split(/(?<=[.!?])\s+/).filter((sentence) => sentence.trim() !== "");
  const asking = sentences.findIndex(names);
  const kept = sentences.slice(0, asking < 0 ? sentences.length : asking).join(" ");
  const granted = named.map((p) => p.name).join(" and ") + (named.length > 1 ? " are" : " is") + " granted.";
  const said = kept ? (head ? `${head}: ${kept}` : kept) : head ? head + "." : "";
  return said ? `${said} ${granted}` : granted;
}
