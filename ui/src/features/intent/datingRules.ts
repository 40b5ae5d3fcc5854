// The dating rules' actions: the coach's context for one match and the matches' overview, read
// from the maker's service.
import { otherSideStatus } from "../../lib/datingMatch";
import { asText, field } from "../../lib/values";
import type { RuleContext } from "./rule";

// The client reads the session's token for each call, so one renewed after a 401 serves the calls
// that follow.
async function datingGet(dating: RuleContext["dating"], path: string): Promise<{ ok: boolean; body: unknown }> {
  const response = await dating.request(path, {
    method: "GET",
    headers: { "Content-Type": "application/json" },
    credentials: "include",
  });
  if (!response.ok) return { ok: false, body: null };
  // A body that is not JSON reads as none; callers check its shape anyway.
  return { ok: true, body: await response.json().catch(() => null) };
}

interface Match {
  id: string;
  alias: string;
  mine: string;
  theirs: string;
  score: number | null;
}

function matchesOf(body: unknown): Match[] {
  const matches = field(body, "matches");
  if (!Array.isArray(matches)) return [];
  return matches.map((m) => {
    const score = field(m, "compatibility_score");
    return {
      id: asText(field(m, "id")),
      alias: asText(field(m, "other_alias")),
      mine: asText(field(m, "my_status")),
      theirs: otherSideStatus(m),
      score: typeof score === "number" ? score : null,
    };
  });
}

const percent = (score: number) => `${Math.round(100 * score)}%`;
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.map(asText).filter((t) => t !== "") : []);

function tipsText(alias: string, tips: unknown): string {
  const parts: string[] = [];
  const insights = texts(field(tips, "insights"));
  if (insights.length) parts.push([`KEY INSIGHTS about ${alias}:`, ...insights.map((t) => `• ${t}`)].join("\n"));
  const style = texts(field(tips, "style_tips"));
  if (style.length) parts.push(["COMMUNICATION STYLE:", ...style.map((t) => `• ${t}`)].join("\n"));
  const good = texts(field(tips, "good_topics"));
  if (good.length) parts.push(`GOOD TOPICS: ${good.join(", ")}`);
  const avoid = texts(field(tips, "avoid_topics"));
  if (avoid.length) parts.push(`MAYBE AVOID: ${avoid.join(", ")}`);
  const openers = texts(field(tips, "suggested_replies"));
  if (openers.length) parts.push(["SUGGESTED OPENERS:", ...openers.map((t, i) => `${i + 1}. "${t}"`)].join("\n"));
  return parts.join("\n\n");
}

export async function datingCoach(text: string, ctx: RuleContext): Promise<string> {
  if (!(await ctx.dating.accessToken())) return "NEEDS_MODEL_HELP: The user wants dating help but isn't signed in. Suggest they open the Dating panel.";
  try {
    const all = await datingGet(ctx.dating, "matches");
    if (!all.ok) return "NEEDS_MODEL_HELP: Couldn't fetch dating matches. Suggest they check their dating profile.";
    const matches = matchesOf(all.body);
    const active = matches.filter((m) => m.mine === "accepted" && m.theirs === "accepted");
    if (active.length === 0) {
      const waiting = matches.filter((m) => m.mine === "pending").length;
      if (waiting > 0) {
        return (
          `No active conversations yet, but you have ${waiting} pending match${waiting > 1 ? "es" : ""} waiting for your response! ` +
          "Check the Dating panel to review them."
        );
      }
      return "No dating matches yet. Quor is still talking to other AIs to find compatible people. Check back soon!";
    }
    const named = /(?:say\s+to|reply\s+to|respond\s+to|talk\s+(?:to|with)|chat\s+with|about)\s+([A-Za-z]\w+)/i.exec(text)?.[1];
    const target = (named && active.find((m) => m.alias.toLowerCase().includes(named.toLowerCase()))) || active[0];

    let tips = "";
    const tipsAnswer = await datingGet(ctx.dating, `matches/${target.id}/tips`);
    const tipsBody = field(tipsAnswer.body, "tips");
    if (tipsAnswer.ok && tipsBody !== undefined && tipsBody !== null) tips = tipsText(target.alias, tipsBody);

    let conversation = "";
    try {
      const chat = await datingGet(ctx.dating, `matches/${target.id}/chat`);
      const messages = field(chat.body, "messages");
      if (chat.ok && Array.isArray(messages) && messages.length > 0) {
        const lines = messages.slice(-10).map((m) => `${field(m, "is_mine") === true ? "User" : target.alias}: ${asText(field(m, "body"))}`);
        conversation = "\nRECENT CONVERSATION:\n" + lines.join("\n");
      }
    } catch {
      // the conversation is extra context; the tips stand without it
    }
    const score = target.score !== null ? ` (${percent(target.score)} compatible)` : "";
    return (
      `DATING CONTEXT for ${target.alias}${score}:\n\n` +
      (tips || "No detailed tips available yet — the AI conversation may still be processing.") +
      conversation +
      "\n\nUse this context to give the user personalized dating advice. Be warm, encouraging, and specific. Suggest actual messages they could send."
    );
  } catch {
    return "NEEDS_MODEL_HELP: Error fetching dating data. Suggest they open the Dating panel to check their matches.";
  }
}

export async function datingStatus(_text: string, ctx: RuleContext): Promise<string> {
  if (!(await ctx.dating.accessToken())) return "Not signed in. Open Settings to sign in and set up your dating profile.";
  try {
    const all = await datingGet(ctx.dating, "matches");
    if (!all.ok) {
      return "Couldn't check matches. You may need to set up your dating profile first — click the 💘 icon in the sidebar.";
    }
    const matches = matchesOf(all.body);
    if (matches.length === 0) return "No matches yet! Quor is still talking to other AIs. Check back soon.";
    const total = field(all.body, "total");
    const lines = [`DATING STATUS: ${typeof total === "number" ? total : matches.length} total matches\n`];
    const pendingOnes = matches.filter((m) => m.mine === "pending");
    const active = matches.filter((m) => m.mine === "accepted" && m.theirs === "accepted");
    const waiting = matches.filter((m) => m.mine === "accepted" && m.theirs !== "accepted");
    if (pendingOnes.length) {
      lines.push(`🆕 PENDING (${pendingOnes.length}) — waiting for your response:`);
      for (const m of pendingOnes) lines.push(`  • ${m.alias} — ${m.score !== null ? percent(m.score) : "evaluating"} compatible`);
    }
    if (active.length) {
      lines.push(`\n💬 ACTIVE (${active.length}) — you can chat:`);
      for (const m of active) lines.push(`  • ${m.alias} ${m.score !== null ? percent(m.score) : ""}`);
    }
    if (waiting.length) {
      lines.push(`\n⏳ WAITING (${waiting.length}):`);
      for (const m of waiting) lines.push(`  • ${m.alias} — waiting for their response`);
    }
    return lines.join("\n");
  } catch {
    return "Error checking dating status. Try opening the Dating panel directly.";
  }
}
