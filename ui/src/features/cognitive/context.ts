// The system prompt's cognitive hints: the tone of the hour, how to answer this user now, how sure
// to sound, and the strategies learnt so far. Empty until the core has started.
import type { CognitiveCore } from "./core";

const CONCISE = "Keep responses concise and actionable.";
const DETAILED = "Provide thorough explanations — the user is engaged.";
const WARM = "Use a warm, supportive tone.";
const DIRECT = "Be direct and to the point. Skip pleasantries.";
const CORRECTIONS = "The user has been making corrections. Double-check your work before responding.";

export function cognitiveContext(cognitive: Pick<CognitiveCore, "started" | "read">): string {
  if (!cognitive.started()) return "";
  const core = cognitive.read();
  const parts: string[] = [];
  parts.push(core.tone);

  let verbosity: "match" | "concise" | "detailed" = "match";
  let tone: "neutral" | "direct" | "warm" = "neutral";
  const s = core.social;
  if (s.style === "terse" || s.style === "urgent") {
    verbosity = "concise";
    tone = "direct";
  } else if (s.style === "verbose") verbosity = "detailed";
  if (s.mood === "frustrated") {
    verbosity = "concise";
    tone = "direct";
  } else if (s.mood === "positive") tone = "warm";
  if (core.phase === "night" || core.phase === "deep_night" || core.phase === "evening") {
    tone = "warm";
    verbosity = "concise";
  }
  if (s.messageCount > 3 && s.questionCount / s.messageCount > 0.6) verbosity = "detailed";
  const socialParts: string[] = [];
  if (verbosity === "concise") socialParts.push(CONCISE);
  if (verbosity === "detailed") socialParts.push(DETAILED);
  if (tone === "warm") socialParts.push(WARM);
  if (tone === "direct") socialParts.push(DIRECT);
  if (s.messageCount > 3 && s.editCount / s.messageCount > 0.3) socialParts.push(CORRECTIONS);
  if (socialParts.length) parts.push(socialParts.join(" "));

  const { polarity, arousal } = core.valence;
  if (polarity < -0.4 && arousal > 0.3) parts.push("The user seems frustrated. Be extremely concise and direct. Lead with the answer. Skip pleasantries.");
  else if (polarity < -0.2) parts.push("The user may be slightly frustrated. Be clear and helpful. Avoid long explanations.");
  else if (polarity > 0.3) parts.push("The user is engaged and positive. Feel free to be more conversational.");

  if (!(core.accuracy > 0.8 && core.calibrationError < 0.15)) {
    parts.push(
      core.accuracy > 0.5
        ? 'When uncertain, say "I think..." rather than stating as fact.'
        : "Express uncertainty clearly. Offer alternative approaches when not confident.",
    );
  }

  const learned = core.insights
    .filter((i) => i.confidence >= 0.5 && i.evidenceCount >= 2)
    .sort((a, b) => b.confidence * b.evidenceCount - a.confidence * a.evidenceCount)
    .slice(0, 3);
  if (learned.length) parts.push("## Learned Strategies\n" + learned.map((i) => "- " + i.pattern).join("\n"));

  const shown = parts.filter((p) => p);
  if (shown.length === 0) return "";
  return "\n## Cognitive Awareness\n" + shown.join("\n");
}
