// Reading today's calendar lines ("<title> — <start date>") for a meeting about to start.

export interface MeetingLine {
  name: string;
  hour: number; // 0-23, local time
  minute: number;
}

// The start time is read from the part after " — " (the date the Calendar wrote), so a time that
// is part of the title ("Review 9:00 numbers — … 14:00") does not win; a following AM or PM turns
// the clock time into the day's hour. A line without " — " is read whole.
export function readMeetingLine(line: string): MeetingLine | null {
  const dash = line.indexOf(" — ");
  const title = (dash >= 0 ? line.slice(0, dash) : line).trim();
  const when = dash >= 0 ? line.slice(dash + 3) : line;
  const match = /(\d{1,2}):(\d{2})(?::\d{2})?(?:\s*([AaPp])\.?[Mm]\b\.?)?/.exec(when);
  if (!match) return null;
  let hour = Number(match[1]);
  const minute = Number(match[2]);
  const half = match.at(3)?.toLowerCase();
  if (half === "p" && hour < 12) hour += 12;
  if (half === "a" && hour === 12) hour = 0;
  if (hour > 23 || minute > 59) return null;
  return { name: title || "meeting", hour, minute };
}

export interface UpcomingMeeting extends MeetingLine {
  minutes: number; // rounded minutes until it starts
}

// The first line whose start lies more than 0 and at most 10 minutes ahead of `now`.
export function upcomingMeeting(calendar: string, now: number): UpcomingMeeting | null {
  if (!calendar.trim() || calendar.trim() === "No events today") return null;
  for (const line of calendar.split("\n")) {
    if (!line.trim()) continue;
    const meeting = readMeetingLine(line);
    if (!meeting) continue;
    const start = new Date(now);
    start.setHours(meeting.hour, meeting.minute, 0, 0);
    const ahead = start.getTime() - now;
    if (ahead > 0 && ahead <= 600_000) return { ...meeting, minutes: Math.round(ahead / 60_000) };
  }
  return null;
}
