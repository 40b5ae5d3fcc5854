// One match as the panel opens it: the reply to its like, the coach's tips, the chat with it and
// the suggested replies. The panel's view follows what the user opens.
import { useState, type Dispatch, type SetStateAction } from "react";
import { matchPath, type Dating } from "./service";
import { listOf, toMessage, toTips, type Match, type MatchMessage, type Tips } from "./types";

export type PanelView = "discover" | "list" | "detail" | "chat";

function newId(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : String(Date.now() + Math.random());
}

export function useMatchTalk(dating: Dating, setMatches: Dispatch<SetStateAction<Match[]>>, setView: (view: PanelView) => void) {
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [messages, setMessages] = useState<MatchMessage[]>([]);
  const [typed, setTyped] = useState("");
  const [tips, setTips] = useState<Tips | null>(null);
  const [coachOpen, setCoachOpen] = useState(true);
  const [tipsLoading, setTipsLoading] = useState(false);
  const [suggesting, setSuggesting] = useState(false);

  const loadTips = async (match: Match) => {
    setTipsLoading(true);
    const answer = await dating.quiet(matchPath(match.id, "tips"));
    const read = toTips(answer?.tips);
    if (read) setTips(read);
    setTipsLoading(false);
  };

  const respond = async (match: Match, response: "accepted" | "declined") => {
    await dating.quiet(matchPath(match.id, "respond"), "POST", { response });
    setMatches((list) => list.map((m) => (m.id === match.id ? { ...m, my_status: response } : m)));
  };

  const openChat = async (match: Match) => {
    const answer = await dating.quiet(matchPath(match.id, "messages"));
    if (answer) setMessages(listOf(answer.messages, toMessage));
    if (!tips) void loadTips(match);
    setView("chat");
  };

  const toggleCoach = (match: Match) => {
    const open = !coachOpen;
    setCoachOpen(open);
    if (open && !tips && !tipsLoading) void loadTips(match);
  };

  const send = async (match: Match) => {
    const body = typed.trim();
    if (!body) return;
    const mine: MatchMessage = { id: newId(), sender_id: "me", body, created_at: new Date().toISOString(), is_mine: true, alias: "You" };
    setMessages((list) => [...list, mine]);
    setTyped("");
    await dating.quiet(matchPath(match.id, "messages"), "POST", { body });
  };

  const suggest = async (match: Match) => {
    setSuggesting(true);
    const recent_messages = messages.slice(-5).map((m) => ({ alias: m.alias, body: m.body, is_mine: m.is_mine }));
    const answer = await dating.quiet(matchPath(match.id, "suggest"), "POST", { recent_messages });
    const suggestions = Array.isArray(answer?.suggestions) ? answer.suggestions.filter((s): s is string => typeof s === "string") : [];
    setTips((current) => (current ? { ...current, suggested_replies: suggestions } : current));
    setSuggesting(false);
  };

  const openDetail = (match: Match) => {
    setSelectedId(match.id);
    setTips(null);
    setMessages([]);
    setCoachOpen(true);
    setView("detail");
  };

  return { selectedId, messages, typed, setTyped, tips, coachOpen, tipsLoading, suggesting, loadTips, respond, openChat, toggleCoach, send, suggest, openDetail };
}
