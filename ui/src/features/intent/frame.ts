// How a rule's outcome reaches the model: a bracketed frame after the user's text that says what
// ran and how to present it. Outcomes that show a missing macOS permission open the permissions
// screen as well, through `askPermissions`.

// A rule whose tool the user's policy refused (or whose approval the user declined): nothing ran.
export class ToolRefused extends Error {
  constructor(readonly tool: string) {
    super(`the user's tool policy did not allow "${tool}", so nothing ran`);
  }
}

// Permission trouble reads differently from one program to the next ("Operation not permitted",
// "Permission Denied"): the words are compared without regard to case.
const RESULT_PERMISSION_TEXTS = ["full disk access", "permission denied", "operation not permitted", "grant quor"];
const FAILURE_PERMISSION_TEXTS = ["not permitted", "permission", "access", "denied"];

const mentions = (text: string, words: string[]) => {
  const lower = text.toLowerCase();
  return words.some((w) => lower.includes(w));
};

export const resultNeedsPermission = (result: string) => mentions(result, RESULT_PERMISSION_TEXTS);
export const failureNeedsPermission = (failure: string) => mentions(failure, FAILURE_PERMISSION_TEXTS);

const HELP_MARKER = "NEEDS_MODEL_HELP";

export function frameResult(rule: string, result: string, askPermissions: (reason: string) => void): string {
  if (resultNeedsPermission(result)) {
    askPermissions(`"${rule}" failed — a macOS permission is missing.`);
    return (
      `\n\n[Tool "${rule}" failed because a macOS permission is missing. I've opened the permissions panel for the user. Tell them: ` +
      `"I've opened the permissions setup — please grant the required permissions and try again." Keep it brief.]`
    );
  }
  if (result.includes(HELP_MARKER)) return `\n\n[${result.replace(HELP_MARKER + ": ", "")}]`;
  return (
    `\n\n[Tool "${rule}" executed successfully. Results below]\n${result}\n` +
    "[End of tool results. Present these results naturally to the user. You DID just access their system — do not claim otherwise.]"
  );
}

export function frameFailure(rule: string, failure: string, askPermissions: (reason: string) => void): string {
  if (failureNeedsPermission(failure)) {
    askPermissions(`"${rule}" failed: ${failure.slice(0, 100)}`);
    return (
      `\n\n[Permission error. I've opened the permissions panel. Tell the user: ` +
      `"I need a macOS permission to do this — I've opened the setup panel so you can grant it." Keep it brief.]`
    );
  }
  return `\n\n[Tool "${rule}" failed: ${failure}. Explain the error briefly and suggest alternatives.]`;
}

// A refusal by the policy is no macOS permission: the model hears that the user's own setting
// kept the rule from running, and no permissions screen opens.
export function frameRefusal(rule: string, refusal: ToolRefused): string {
  return `\n\n[Tool "${rule}" failed: ${refusal.message}. Explain the error briefly and suggest alternatives.]`;
}
