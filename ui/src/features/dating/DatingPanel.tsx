// The start page's dating side panel: the swipe deck, the match list, a match's details with the
// dating coach, and a text chat with a match (the views are in panelViews.tsx, one match's state
// in useMatchTalk.ts). Every text from other people is a plain text node.
import { useEffect, useRef, useState } from "react";
import { useTimers } from "../../lib/useTimers";
import { handOverText, swipe, type SwipeAction } from "./discovery";
import { useDeck } from "./useDeck";
import { percent } from "./display";
import { ChatPane, DetailView, DiscoverView, ListView } from "./panelViews";
import { isNew } from "./types";
import type { Dating } from "./service";
import { useMatches } from "./useMatches";
import { useMatchTalk, type PanelView } from "./useMatchTalk";
import "./dating.css";

export interface DatingPanelProps {
  dating: Dating;
  onClose: () => void;
  // Hands a request to the chat (the start page sends it 100 ms later).
  inject?: (text: string) => void;
}

export function DatingPanel({ dating, onClose, inject }: DatingPanelProps) {
  const later = useTimers();
  const [view, setView] = useState<PanelView>("discover");
  const { matches, setMatches, hasProfile, loading, loaded, load } = useMatches(dating);
  const { stack, position, seeds, discovering, discover, advance, current } = useDeck(dating);
  const swiping = useRef(false);
  const [mutual, setMutual] = useState(false);
  const talk = useMatchTalk(dating, setMatches, setView);
  const selected = matches.find((m) => m.id === talk.selectedId) ?? null;

  useEffect(() => {
    void load();
    void discover();
  }, [load, discover]);

  // One swipe at a time: a click while one is on its way is ignored, as on the dating page.
  const onSwipe = async (action: SwipeAction) => {
    const profile = current();
    if (!profile || swiping.current) return;
    swiping.current = true;
    const isMutual = await swipe(dating, profile, action).finally(() => (swiping.current = false));
    if (isMutual) {
      setMutual(true);
      later(() => setMutual(false), 3000);
      void load();
    }
    advance();
  };

  const title = view === "chat" ? "Chat" : view === "detail" ? selected?.other_alias || "Match" : "Dating";
  const fresh = matches.filter(isNew);

  return (
    <div className="dating-panel">
      <PanelHead view={view} title={title} tabs={hasProfile} fresh={fresh.length} setView={setView} onClose={onClose} />
      {mutual && (
        <div className="dating-notice" role="status">
          <strong>Mutual like</strong>
          <span>Quor opened the first conversation round.</span>
        </div>
      )}
      {view === "discover" && (
        <DiscoverView
          hasProfile={hasProfile}
          loaded={loaded}
          discovering={discovering}
          stack={stack}
          position={position}
          seeds={seeds}
          onSwipe={(a) => void onSwipe(a)}
          onRefresh={() => void discover()}
        />
      )}
      {view === "list" && (
        <ListView matches={matches} hasProfile={hasProfile} loading={loading} loaded={loaded} onRefresh={() => void load()} onOpen={talk.openDetail} />
      )}
      {view === "detail" && selected && (
        <DetailView
          match={selected}
          tips={talk.tips}
          tipsLoading={talk.tipsLoading}
          coachOpen={talk.coachOpen}
          onToggleCoach={() => talk.toggleCoach(selected)}
          onRespond={(r) => void talk.respond(selected, r)}
          onChat={() => void talk.openChat(selected)}
          onHandOver={
            inject
              ? () => {
                  inject(handOverText(selected.other_alias, percent(selected.compatibility_score)));
                  onClose();
                }
              : undefined
          }
          onLoadTips={() => void talk.loadTips(selected)}
        />
      )}
      {view === "chat" && selected && (
        <ChatPane
          match={selected}
          messages={talk.messages}
          typed={talk.typed}
          setTyped={talk.setTyped}
          suggestions={talk.tips?.suggested_replies ?? []}
          suggesting={talk.suggesting}
          onSuggest={() => void talk.suggest(selected)}
          onSend={() => void talk.send(selected)}
        />
      )}
    </div>
  );
}

// The panel's title bar, with the way back from a match, and the tabs once there is a profile.
interface PanelHeadProps {
  view: PanelView;
  title: string;
  // Whether the tabs are offered: only with a profile.
  tabs: boolean;
  // How many matches wait for the user's answer.
  fresh: number;
  setView: (view: PanelView) => void;
  onClose: () => void;
}

function PanelHead({ view, title, tabs, fresh, setView, onClose }: PanelHeadProps) {
  return (
    <>
      <header className="dating-head">
        {view === "detail" && (
          <button aria-label="Back to matches" onClick={() => setView("list")}>
            ←
          </button>
        )}
        {view === "chat" && (
          <button aria-label="Back to match details" onClick={() => setView("detail")}>
            ←
          </button>
        )}
        <h2>{title}</h2>
        <a href="/dating" target="_blank" rel="noopener noreferrer">
          Full Dashboard
        </a>
        <button aria-label="Close dating panel" onClick={onClose}>
          ✕
        </button>
      </header>
      {(view === "discover" || view === "list") && tabs && (
        <nav className="dating-tabs">
          <button aria-pressed={view === "discover"} onClick={() => setView("discover")}>
            Discover
          </button>
          <button aria-pressed={view === "list"} onClick={() => setView("list")}>
            Matches {fresh > 0 && <span className="count">{fresh}</span>}
          </button>
        </nav>
      )}
    </>
  );
}
