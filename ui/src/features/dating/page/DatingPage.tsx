// The full dating page at /dating: hero, wizard, dashboard, a match's page and chat, and an AI
// date's transcript. The view lives in the address (see address.ts).
import { useRef } from "react";
import { BackToChat } from "../../../lib/BackToChat";
import { useFocusOnArrival } from "../../../lib/focus";
import { Deck, MatchQueue, SettingsDrawer } from "./Dashboard";
import { Hero } from "./Hero";
import { MatchPage } from "./MatchPage";
import { Transcript } from "./Transcript";
import { Wizard } from "./Wizard";
import type { Dating } from "../service";
import { browserHistory, useDatingPage, type PageHistory } from "./useDatingPage";
import "../dating.css";

export function DatingPage({ dating, history = browserHistory() }: { dating: Dating; history?: PageHistory }) {
  const {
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
    swipe,
    changeRecord,
    finish,
    setProfile,
    setError,
    setDrawer,
  } = useDatingPage(history, dating);
  // On arrival, and on each move to another view (whose control that moved there has gone), focus
  // goes to the view's start rather than the page's body.
  const page = useRef<HTMLElement>(null);
  useFocusOnArrival(page, loading ? "loading" : [view, address.step, match?.id ?? "", profile ? "profile" : ""].join(":"));

  if (loading) {
    return (
      <main className="dating-page" ref={page}>
        <BackToChat />
        <span className="spinner" role="status" aria-label="Loading" />
      </main>
    );
  }

  let content;
  if (view === "setup") {
    content = (
      <Wizard
        step={address.step}
        record={record}
        onChange={changeRecord}
        onStep={(step) => go({ ...address, view: "setup", step })}
        onHero={() => go({ view: "hero", step: 0, conversation: null, match: null })}
        onFinish={() => void finish()}
        finishing={finishing}
        error={error}
      />
    );
  } else if (view === "conversation") {
    content = <Transcript date={aiDate?.id === address.conversation ? aiDate : null} onBack={() => toDashboard()} />;
  } else if ((view === "match" || view === "chat") && match) {
    content = (
      <MatchPage
        dating={dating}
        match={match}
        chat={view === "chat"}
        onDashboard={toDashboard}
        onChat={() => go({ view: "chat", step: 0, conversation: null, match: match.id })}
        onTranscript={(id) => go({ view: "conversation", step: 0, conversation: id, match: null })}
        reload={() => void loadData()}
      />
    );
  } else if ((view === "match" || view === "chat") && profile) {
    content = <span className="spinner" role="status" aria-label="Loading" />;
  } else if (view === "dashboard" && profile) {
    content = (
      <section className="dating-dashboard">
        {error && (
          <p className="dating-error" role="alert">
            {error}{" "}
            <button aria-label="Dismiss error" onClick={() => setError(null)}>
              ✕
            </button>
          </p>
        )}
        {mutual !== null && (
          <div className="dating-notice" role="status">
            <strong>{`Mutual interest with ${mutual}`}</strong>
            <span>Quor opened the first conversation round.</span>
          </div>
        )}
        {/* The dashboard has no heading of its own: its first control is where a visit starts. */}
        <button className="dating-settings" data-focus-start="" onClick={() => setDrawer(true)}>
          Settings
        </button>
        <Deck stack={stack} position={position} seeds={seeds} discovering={discovering} swiping={swiping} onSwipe={(a) => void swipe(a)} onRefresh={() => void discover()} />
        <MatchQueue matches={matches} onOpen={(m) => go({ view: "match", step: 0, conversation: null, match: m.id })} />
        {drawer && (
          <SettingsDrawer
            dating={dating}
            profile={profile}
            onProfile={setProfile}
            stats={stats}
            conversations={conversations}
            onClose={() => setDrawer(false)}
            onOpenDate={(id) => go({ view: "conversation", step: 0, conversation: id, match: null })}
            onTriggered={() => void loadData()}
            onError={setError}
          />
        )}
      </section>
    );
  } else {
    content = <Hero onStart={() => go({ view: "setup", step: 0, conversation: null, match: null })} />;
  }
  return (
    <main className="dating-page" ref={page} data-view={view} data-signed-in={signedIn ? "yes" : "no"}>
      <BackToChat />
      {content}
    </main>
  );
}
