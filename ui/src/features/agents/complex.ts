// Whether a request is large enough to hand to the backend's parallel workers.
export const COMPLEX_PHRASES = [
  "analyze", "compare", "research", "refactor", "review", "audit", "migrate", "implement", "design", "architect",
  "optimize", "debug", "explain in depth", "summarize", "synthesize", "create a plan", "step by step", "thorough",
  "multiple files", "across the codebase", "find all", "comprehensive", "full analysis",
];

export const SMALL_TALK_PHRASES = [
  "hello", "hi ", "hey", "thanks", "thank you", "what time", "who are you", "help", "quick question",
  "yes", "no", "ok", "remember", "my preference",
];

const SEVERAL_STEPS = [/\d\.\s/, /\band\s+then\b/i, /;\s*\w/, /\b(also|additionally|furthermore|moreover)\b/i];

export function isComplexRequest(message: string): boolean {
  const lower = message.toLowerCase();
  if (message.length < 30) return false;
  if (message.length < 100 && SMALL_TALK_PHRASES.some((p) => lower.includes(p))) return false;
  const phrases = COMPLEX_PHRASES.filter((p) => lower.includes(p)).length;
  if (message.length > 200 || phrases >= 2) return true;
  return phrases >= 1 && SEVERAL_STEPS.some((re) => re.test(message));
}
