// The AppleScript sources the contacts and mail tools run: every outside text goes in as a string
// literal that cannot end early.
import { appleScriptString } from "./toolArgs";

export function contactsScript(query: string): string {
  const q = appleScriptString(query);
  return [
    'tell application "Contacts"',
    "  set output to {}",
    "  repeat with p in every person",
    `    if name of p contains ${q} then`,
    "      set phoneList to (value of phones of p) as text",
    "      set mailList to (value of emails of p) as text",
    '      set end of output to (name of p) & " | phones: " & phoneList & " | email: " & mailList',
    "    end if",
    "  end repeat",
    `  if (count of output) is 0 then return "No contacts found for: " & ${q}`,
    "  return output as text",
    "end tell",
  ].join("\n");
}

export function mailReadScript(limit: number, from: string | undefined): string {
  const source = from !== undefined && from !== "" ? `(messages of inbox whose sender contains ${appleScriptString(from)})` : "(messages of inbox)";
  return [
    'tell application "Mail"',
    `  set found to ${source}`,
    '  set output to ""',
    "  set n to count of found",
    `  if n > ${limit} then set n to ${limit}`,
    "  repeat with i from 1 to n",
    "    set m to item i of found",
    '    set output to output & "From: " & (sender of m) & linefeed & "Subject: " & (subject of m) & linefeed & "Date: " & ((date received of m) as text) & linefeed & "---" & linefeed',
    "  end repeat",
    '  if output is "" then return "No messages found"',
    "  return output",
    "end tell",
  ].join("\n");
}

export function mailSendScript(to: string, subject: string, body: string): string {
  const address = appleScriptString(to);
  return [
    'tell application "Mail"',
    `  set newMessage to make new outgoing message with properties {subject:${appleScriptString(subject)}, content:${appleScriptString(body)}, visible:false}`,
    "  tell newMessage",
    `    make new to recipient at end of to recipients with properties {address:${address}}`,
    "    send",
    "  end tell",
    "end tell",
    `return "Email sent to " & ${address}`,
  ].join("\n");
}
