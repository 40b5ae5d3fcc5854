// The permissions screen's reason against what its list shows: a failure that blames a
// permission the check shows granted is not shown asking for it.
import { describe, expect, it } from "vitest";
import { shownReason } from "../../../src/features/firstrun";

const status = (granted: Partial<Record<"full_disk_access" | "screen_recording" | "accessibility" | "microphone", boolean>>) => ({
  full_disk_access: false,
  screen_recording: false,
  accessibility: false,
  microphone: false,
  ...granted,
});

describe("the reason the permissions screen shows", () => {
  it.each([
    {
      case: "a failure blaming Full Disk Access, which the list shows granted",
      reason: '"read_imessages" failed: Messages database not found. Grant Quor Full Disk Access in System Settings → Privacy.',
      granted: { full_disk_access: true },
      shown: '"read_imessages" failed: Messages database not found. Full Disk Access is granted.',
    },
    {
      case: "the same failure while Full Disk Access is missing",
      reason: '"read_imessages" failed: Messages database not found. Grant Quor Full Disk Access in System Settings → Privacy.',
      granted: { screen_recording: true },
      shown: '"read_imessages" failed: Messages database not found. Grant Quor Full Disk Access in System Settings → Privacy.',
    },
    {
      case: "a permission text cut at 100 characters whose first sentence asks for it",
      reason: '"read_imessages" failed: {"error":"PERMISSION_DENIED","message":"Quor needs Full Disk Access to read Messages. Go to System Settings → Privacy & Securi',
      granted: { full_disk_access: true },
      shown: '"read_imessages" failed. Full Disk Access is granted.',
    },
    {
      case: "a reason that names no permission",
      reason: '"read_imessages" failed — a macOS permission is missing.',
      granted: { full_disk_access: true },
      shown: '"read_imessages" failed — a macOS permission is missing.',
    },
    {
      case: "two permissions named, one of them missing",
      reason: '"click" failed: needs Accessibility and Screen Recording.',
      granted: { accessibility: true },
      shown: '"click" failed: needs Accessibility and Screen Recording.',
    },
    {
      case: "two permissions named, both granted",
      reason: '"click" failed: the window was gone. Grant Screen Recording and Accessibility.',
      granted: { accessibility: true, screen_recording: true },
      shown: '"click" failed: the window was gone. Screen Recording and Accessibility are granted.',
    },
  ])("$case", ({ reason, granted, shown }) => {
    expect(shownReason(reason, status(granted))).toBe(shown);
  });
});
