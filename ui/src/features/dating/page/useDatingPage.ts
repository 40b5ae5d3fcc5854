// The dating page's operations: the start (profile or stored wizard record), the address it keeps
// its view in, the dashboard's data, swipes, and the wizard's record and finish.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTimers } from "../../../lib/useTimers";
import { swipe, type SwipeAction } from "../discovery";
import { useDeck } from "../useDeck";
import { asObject, type Dating, type Json } from "../service";
import { activeProfile, listOf, number, text, toMatch, type Match } from "../types";
import { addressQuery, readAddress, type Address, type PageView } from "./address";
import { toStats, type DateSummary, type Stats } from "./Dashboard";
import { toAiDate, type AiDate } from "./Transcript";
import { forgetRecord, mergedRecord, profileBody, storedRecord, storeRecord, type WizardRecord } from "./wizard";

export const SIGN_IN_ADDRESS = "/login?redirect=/dating&reason=dating";

export interface PageHistory {
  search: () => string;
  write: (query: string, replace: boolean) => void;
  // Subscribes to Back and Forward; returns the unsubscribe.
  onMove: (listener: () => void) => () => void;
  // Leaves the page for another address of the site.
  leave: (address: string) => void;
}

export function browserHistory(): PageHistory {
  return {
    search: () => window.location.search,
    write: (query, replace) => {
      const url = window.location.pathname + query + window.location.hash;
      if (replace) window.history.replaceState(null, "", url);
      else window.history.pushState(null, "", url);
    },
    onMove: (listener) => {
      window.addEventListener("popstate", listener);
      return () => window.removeEventListener("popstate", listener);
    },
    leave: (address) => window.location.assign(address),
  };
}

const toDateSummary = (r: Json): DateSummary | null =>
  text(r.id)
    ? { id: text(r.id), other_alias: text(r.other_alias), status: text(r.status), current_round: number(r.current_round) ?? 0, max_rounds: number(r.max_rounds) ?? 0 }
    : null;

export function useDatingPage(history: PageHistory, dating: Dating) {
  const later = useTimers();
  const hist = useRef(history).current;
  const [address, setAddress] = useState<Address>(() => readAddress(hist.search()));
  const [loading, setLoading] = useState(true);
  const [signedIn, setSignedIn] = useState(false);
  const [profile, setProfile] = useState<Json | null>(null);
  const [record, setRecord] = useState<WizardRecord>(() => mergedRecord(storedRecord(dating.storage)));
  const [error, setError] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);
  const [matches, setMatches] = useState<Match[]>([]);
  const [conversations, setConversations] = useState<DateSummary[]>([]);
  const [stats, setStats] = useState<Stats | null>(null);
  const { stack, position, seeds, discovering, discover, advance, current: currentCard } = useDeck(dating);
  const [swiping, setSwiping] = useState(false);
  const [mutual, setMutual] = useState<string | null>(null);
  const [drawer, setDrawer] = useState(false);
  const [aiDate, setAiDate] = useState<AiDate | null>(null);

  const go = useCallback(
    (next: Address, replace = false) => {
      hist.write(addressQuery(next), replace);
      setAddress(next);
    },
    [hist],
  );
  const toDashboard = useCallback((replace = false) => go({ view: "dashboard", step: 0, conversation: null, match: null }, replace), [go]);

  useEffect(() => hist.onMove(() => setAddress(readAddress(hist.search()))), [hist]);

  // Start: the profile of a signed-in user; the wizard record of one who just signed in.
  useEffect(() => {
    let live = true;
    void (async () => {
      const token = await dating.accessToken();
      // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- the page may have closed meanwhile
      if (!live) return;
      if (!token) {
        setLoading(false);
        return;
      }
      setSignedIn(true);
      const found = activeProfile(await dating.quiet("profile"));
      // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- the page may have closed meanwhile
      if (!live) return;
      const start = readAddress(hist.search());
      if (found) {
        setProfile(found);
        if (start.view === "hero" || start.view === "setup" || start.view === "dashboard") toDashboard(true);
      }
      setLoading(false);
      const stored = storedRecord(dating.storage);
      if (!found && stored && dating.claimRecordSend()) {
        const created = asObject((await dating.quiet("profile", "POST", profileBody(stored)))?.profile);
        // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- the page may have closed meanwhile
        if (created && live) {
          forgetRecord(dating.storage);
          setProfile(created);
          toDashboard(true);
        }
      }
    })();
    return () => {
      live = false;
    };
  }, [hist, toDashboard, dating]);

  const view: PageView = address.view === "hero" && profile ? "dashboard" : address.view;
  const withData = !!profile && (view === "dashboard" || view === "match" || view === "chat" || view === "conversation");

  const loadData = useCallback(async () => {
    const [c, m, s] = await Promise.all([dating.quiet("conversations"), dating.quiet("matches"), dating.quiet("stats")]);
    if (c) setConversations(listOf(c.conversations, toDateSummary));
    if (m) setMatches(listOf(m.matches, toMatch));
    if (s) setStats(toStats(s.stats));
  }, []);

  useEffect(() => {
    if (withData) void loadData();
  }, [withData, view, loadData]);

  const onDashboard = view === "dashboard" && !!profile;
  useEffect(() => {
    if (onDashboard) void discover();
  }, [onDashboard, discover]);

  // A match id that is not among the loaded matches goes to the dashboard.
  useEffect(() => {
    if ((view === "match" || view === "chat") && matches.length && !matches.some((m) => m.id === address.match)) toDashboard(true);
  }, [view, matches, address.match, toDashboard]);

  useEffect(() => {
    if (view === "conversation" && address.conversation && aiDate?.id !== address.conversation) {
      void dating.quiet(`conversations/${encodeURIComponent(address.conversation)}`).then((data) => {
        const read = toAiDate(data);
        if (read) setAiDate(read);
      });
    }
  }, [view, address.conversation, aiDate?.id]);

  const swipeCard = async (action: SwipeAction) => {
    const current = currentCard();
    if (!current || swiping) return;
    setSwiping(true);
    const isMutual = await swipe(dating, current, action);
    setSwiping(false);
    if (isMutual) {
      setMutual(current.display_alias);
      later(() => setMutual(null), 4000);
      void loadData();
    }
    advance();
  };

  const changeRecord = (next: WizardRecord) => {
    setRecord(next);
    storeRecord(dating.storage, next);
  };

  const finish = async () => {
    setError(null);
    const token = await dating.accessToken();
    if (!token) {
      storeRecord(dating.storage, record);
      hist.leave(SIGN_IN_ADDRESS);
      return;
    }
    setFinishing(true);
    try {
      const answer = await dating.call("profile", "POST", profileBody(record));
      const created = asObject(answer.data?.profile);
      if (created) {
        forgetRecord(dating.storage);
        setProfile(created);
        toDashboard(true);
      } else {
        const e = answer.data?.error;
        setError(typeof e === "string" && e ? e : "Failed to create profile");
      }
    } catch {
      setError("Network error");
    }
    setFinishing(false);
  };

  const match = matches.find((m) => m.id === address.match) ?? null;

  return {
    address,
    view,
    loading,
    signedIn,
    profile,
    record,
    error,
    finishing,
    matches,
    match,
    conversations,
    stats,
    deck: { stack, position, seeds, discovering },
    swiping,
    mutual,
    drawer,
    aiDate,
    go,
    toDashboard,
    loadData,
    discover,
    swipe: swipeCard,
    changeRecord,
    finish,
    setProfile,
    setError,
    setDrawer,
  };
}
