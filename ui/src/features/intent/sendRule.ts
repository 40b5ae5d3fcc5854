// The iMessage send rule: it sends when the text names both the number and the message, and
// otherwise keeps what it found for the user's next message.
import { ToolRefused } from "./frame";
import { imessageText, phoneA } from "./patterns";
import { failureText, type RuleContext } from "./rule";

export async function sendIMessage(text: string, ctx: RuleContext): Promise<string> {
  const number = phoneA(text);
  const message = imessageText(text);
  if (number && message) {
    try {
      await ctx.use("send_imessage", { to: number, message }, () => ctx.wrappers.imessageSend(number, message));
      return `Message sent to ${number}: "${message}"`;
    } catch (error) {
      if (error instanceof ToolRefused) throw error;
      return `Failed to send: ${failureText(error)}. The phone number was ${number} and the message was "${message}".`;
    }
  }
  const name = /\bto\s+([A-Z][a-zà-ö]+(?:\s+[A-Z][a-zà-ö]+)?)/.exec(text)?.[1];
  ctx.pending.set({ tool: "send_imessage", ...(number ? { phone: number } : {}), ...(name ? { name } : {}), timestamp: ctx.now() });
  if (number) {
    return `NEEDS_MODEL_HELP: I found the phone number ${number}${name ? ` (${name})` : ""} but no message content. Ask the user what they want to say.`;
  }
  if (message) {
    return `NEEDS_MODEL_HELP: I know the message ("${message}") but need a phone number. Ask the user for ${name ? `${name}'s` : "the recipient's"} phone number.`;
  }
  return (
    "NEEDS_MODEL_HELP: I need the recipient's phone number and the message to send." +
    (name ? ` The user mentioned "${name}".` : "") +
    " Ask them for both."
  );
}
