// A match's page operations: its messages and the coach's tips, accepting or declining with the
// SMS prompt after an accept, the suggestions, sending, and revealing the identity.
import { useEffect, useState } from "react";
import { matchPath, type Dating } from "../service";
import { listOf, toMessage, toTips, type Match, type MatchMessage, type Tips } from "../types";

export interface MatchPageProps {
  dating: Dating;
  match: Match;
  chat: boolean;
  onDashboard: (replace?: boolean) => void;
  onChat: () => void;
  onTranscript: (conversationId: string) => void;
  reload: () => void;
}

export function useMatchPage({ dating, match, chat, onDashboard, reload }: Pick<MatchPageProps, "dating" | "match" | "chat" | "onDashboard" | "reload">) {
  const [messages, setMessages] = useState<MatchMessage[]>([]);
  const [tips, setTips] = useState<Tips | null>(null);
  const [tipsLoading, setTipsLoading] = useState(false);
  const [coachOpen, setCoachOpen] = useState(true);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const [suggesting, setSuggesting] = useState(false);
  const [typed, setTyped] = useState("");
  const [sendFailure, setSendFailure] = useState("");
  const [smsPrompt, setSmsPrompt] = useState(false);
  const [phone, setPhone] = useState("");
  const [smsSaving, setSmsSaving] = useState(false);

  const loadMessages = async () => {
    const answer = await dating.quiet(matchPath(match.id, "messages"));
    if (answer) setMessages(listOf(answer.messages, toMessage));
  };
  const loadTips = async () => {
    setTipsLoading(true);
    const read = toTips((await dating.quiet(matchPath(match.id, "tips")))?.tips);
    if (read) setTips(read);
    setTipsLoading(false);
  };

  // Entering the chat with no messages shown loads them, and the tips when there are none.
  useEffect(() => {
    if (!chat || messages.length) return;
    void loadMessages();
    if (!tips) void loadTips();
  }, [chat, match.id]);

  const respond = async (response: "accepted" | "declined") => {
    await dating.quiet(matchPath(match.id, "respond"), "POST", { response });
    reload();
    if (response === "accepted") {
      const status = await dating.quiet("sms/status");
      if (status?.enabled !== true) {
        setSmsPrompt(true);
        return;
      }
    }
    onDashboard(true);
  };

  const enableSms = async () => {
    setSmsSaving(true);
    await dating.quiet("sms/enable", "POST", { phone: phone.trim() });
    setSmsSaving(false);
    setSmsPrompt(false);
    onDashboard(true);
  };

  const suggest = async () => {
    setSuggesting(true);
    const recent_messages = messages.slice(-5).map((m) => ({ alias: m.alias, body: m.body, is_mine: m.is_mine }));
    const answer = await dating.quiet(matchPath(match.id, "suggest"), "POST", { recent_messages });
    setSuggestions(Array.isArray(answer?.suggestions) ? answer.suggestions.filter((s): s is string => typeof s === "string") : []);
    setSuggesting(false);
  };

  const send = async () => {
    const body = typed.trim();
    if (!body) return;
    setSendFailure("");
    // A network failure is reported as any refusal is: the message stays in the field to send again.
    const answer = await dating.call(matchPath(match.id, "messages"), "POST", { body }).catch(() => null);
    if (!answer?.ok) {
      setSendFailure("Failed to send message");
      return;
    }
    setTyped("");
    await loadMessages();
  };

  const reveal = () => dating.quiet(matchPath(match.id, "reveal"), "POST", {}).then(() => reload());

  // Opening the coach loads the tips the first time, unless they are on their way.
  const toggleCoach = () => {
    const open = !coachOpen;
    setCoachOpen(open);
    if (open && !tips && !tipsLoading) void loadTips();
  };

  // Closing the SMS prompt without a number goes to the dashboard as Enable does.
  const skipSms = () => {
    setSmsPrompt(false);
    onDashboard(true);
  };

  return {
    messages,
    tips,
    tipsLoading,
    coachOpen,
    suggestions,
    suggesting,
    typed,
    sendFailure,
    smsPrompt,
    phone,
    smsSaving,
    setTyped,
    setPhone,
    loadTips,
    respond,
    enableSms,
    skipSms,
    suggest,
    send,
    reveal,
    toggleCoach,
  };
}
