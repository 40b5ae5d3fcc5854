// The auto-reply whitelist's rules: adding by number or by a name looked up in Contacts, removing,
// showing, and listing the contacts that have a phone.
import { ToolRefused } from "./frame";
import { appleScriptString, phoneB } from "./patterns";
import type { RuleContext } from "./rule";

// Looking a person's phones up in Contacts is what the contacts tool does; the script is ours and
// the name goes in as an escaped string.
const phonesScript = (name: string) =>
  `tell application "Contacts" to get value of phones of (every person whose name contains ${appleScriptString(name)})`;

export async function whitelistAdd(text: string, ctx: RuleContext): Promise<string> {
  const number = phoneB(text);
  if (number) {
    const entries = await ctx.imessage.readWhitelist();
    if (entries.includes(number)) return `${number} is already on the whitelist.`;
    await ctx.imessage.writeWhitelist([...entries, number]);
    return `Added ${number} to the whitelist. Quor will now auto-reply to messages from this number.`;
  }
  // One or two words of a name; "add Bob to the whitelist" names Bob, not "Bob to".
  const name = /(?:add|whitelist|allow)\s+([A-ZÀ-Ö][a-zà-ö]+(?:\s+(?!to\b)[A-ZÀ-Ö][a-zà-ö]+)?)/i.exec(text)?.[1];
  if (!name) return "NEEDS_MODEL_HELP: Ask the user who to add to the whitelist — a phone number or contact name.";
  const script = phonesScript(name);
  let output = "";
  try {
    output = await ctx.use("contacts_search", { query: name }, () => ctx.wrappers.scriptApplescript(script));
  } catch (error) {
    if (error instanceof ToolRefused) throw error;
    output = "";
  }
  if (output.length > 3) {
    const found = output.split(", ")[0].trim();
    const entries = await ctx.imessage.readWhitelist();
    if (!entries.includes(found)) await ctx.imessage.writeWhitelist([...entries, found]);
    return `Added ${name} (${found}) to the whitelist.`;
  }
  return `NEEDS_MODEL_HELP: I found the name "${name}" but couldn't find their phone number in Contacts. Ask the user for the phone number.`;
}

export async function whitelistRemove(text: string, ctx: RuleContext): Promise<string> {
  const entries = await ctx.imessage.readWhitelist();
  const number = phoneB(text);
  if (number && entries.includes(number)) {
    await ctx.imessage.writeWhitelist(entries.filter((e) => e !== number));
    return `Removed ${number} from the whitelist.`;
  }
  const word = /(?:remove|delete)\s+([A-ZÀ-Ö][a-zà-ö]+)/i.exec(text)?.[1];
  const entry = word ? entries.find((e) => e.toLowerCase().includes(word.toLowerCase())) : undefined;
  if (entry !== undefined) {
    await ctx.imessage.writeWhitelist(entries.filter((e) => e !== entry));
    return `Removed ${entry} from the whitelist.`;
  }
  return (
    "NEEDS_MODEL_HELP: I couldn't find that contact in the whitelist. Current whitelist: " +
    (entries.length ? entries.join(", ") : "(empty)") +
    ". Ask who to remove."
  );
}

export async function whitelistShow(_text: string, ctx: RuleContext): Promise<string> {
  const entries = await ctx.imessage.readWhitelist();
  if (entries.length === 0) return "Whitelist is empty — Quor replies to no one until you add contacts to it.";
  return `Whitelist (${entries.length} contacts):\n` + entries.map((e) => `• ${e}`).join("\n");
}

const CONTACTS_EXPORT = [
  'tell application "Contacts"',
  '  set output to ""',
  "  repeat with p in every person",
  "    if (count of phones of p) > 0 then",
  '      set output to output & (name of p) & " | " & (value of first phone of p) & linefeed',
  "    end if",
  "  end repeat",
  "  return output",
  "end tell",
].join("\n");

export async function importContacts(_text: string, ctx: RuleContext): Promise<string> {
  let output: string;
  try {
    output = await ctx.use("contacts_search", { query: "(all people with a phone)" }, () => ctx.wrappers.scriptApplescript(CONTACTS_EXPORT));
  } catch (error) {
    if (error instanceof ToolRefused) throw error;
    return "Could not access Contacts.app. Grant Quor access in System Settings → Privacy → Contacts.";
  }
  if (output.trim().length < 5) return "No contacts found in Contacts.app.";
  const lines = output
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "")
    .slice(0, 50);
  return (
    `Found ${lines.length} contacts with phone numbers:\n${lines.join("\n")}\n\n` +
    'Tell me which ones to add to the whitelist, or say "add all" to whitelist everyone.'
  );
}
