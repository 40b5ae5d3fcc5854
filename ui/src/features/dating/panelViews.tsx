// The dating panel's four views (the swipe deck, the match list, a match's details with the coach,
// the chat with a match) as they draw what the panel hands them. Every text from other people is
// a plain text node.
import { useEffect, useRef } from "react";
import type { SwipeAction } from "./discovery";
import {
  fitOf,
  initial,
  PANEL_DIMENSIONS,
  percent,
  personalityCues,
  previewText,
  SEED_NOTICE,
  shareLabel,
  shortDate,
} from "./display";
import { isActive, isNew, isWaiting, type Candidate, type Match, type MatchMessage, type Tips } from "./types";

export function Spinner({ label = "Loading" }: { label?: string }) {
  return <span className="spinner" role="status" aria-label={label} />;
}

export function DiscoverView(props: {
  hasProfile: boolean;
  loaded: boolean;
  discovering: boolean;
  stack: Candidate[];
  position: number;
  seeds: boolean;
  onSwipe: (action: SwipeAction) => void;
  onRefresh: () => void;
}) {
  if (props.loaded && !props.hasProfile) {
    return (
      <section className="dating-empty">
        <h3>Set up your profile first</h3>
        <p>Create a dating profile so Quor can find compatible people for you.</p>
        <a href="/dating">Get Started</a>
      </section>
    );
  }
  if (props.discovering || !props.loaded) return <Spinner label="Loading profiles" />;
  const profile = props.stack.at(props.position);
  if (!profile) {
    return (
      <section className="dating-empty">
        <h3>No more profiles right now</h3>
        <p>Check back later for new matches</p>
        <button onClick={props.onRefresh}>Refresh</button>
      </section>
    );
  }
  const fit = fitOf(profile);
  const cues = personalityCues(profile.personality_traits);
  return (
    <section className="dating-discover">
      {props.seeds && <p className="dating-seed-notice">{SEED_NOTICE}</p>}
      <article className="dating-card" data-profile={profile.id}>
        <p className="dating-stack-pos">
          <span>Swipe stack</span> <span>{`${props.position + 1} / ${props.stack.length}`}</span>
        </p>
        <div className="dating-who">
          <span className="dating-initial">{initial(profile.display_alias)}</span>
          <div>
            <h3 className="dating-alias">{profile.display_alias}</h3>
            <span className="dating-share">{shareLabel(profile.share_level)}</span>
            <p className="dating-meta">{[profile.age_range, profile.location_city, profile.communication_style].filter(Boolean).join(" · ")}</p>
          </div>
          {fit !== null && (
            <p className="dating-fit">
              <strong>{`${fit}%`}</strong> <span>fit</span>
            </p>
          )}
        </div>
        <h4>AI preview</h4>
        <p className="dating-preview">{previewText(profile)}</p>
        {cues.length > 0 && (
          <>
            <h4>Personality cues</h4>
            <ul className="dating-chips">{cues.map((c) => <li key={c}>{c}</li>)}</ul>
          </>
        )}
        <h4>Interests</h4>
        <ul className="dating-chips">{profile.interests.slice(0, 6).map((c, i) => <li key={i}>{c}</li>)}</ul>
        <h4>Values</h4>
        <ul className="dating-chips">{profile.values.slice(0, 4).map((c, i) => <li key={i}>{c}</li>)}</ul>
        <p className="dating-note">Likes are not dead-end likes here. Mutual interest starts an AI conversation immediately.</p>
        <div className="dating-actions">
          <button onClick={() => props.onSwipe("passed")}>Pass</button>
          <button className="primary" onClick={() => props.onSwipe("liked")}>
            Like &amp; Explore
          </button>
        </div>
      </article>
    </section>
  );
}

export function MatchRow({ match, line, action, onOpen }: { match: Match; line: string; action: string; onOpen?: () => void }) {
  return (
    <li className="dating-match" data-match={match.id}>
      <span className="dating-initial">{initial(match.other_alias)}</span>
      <span className="dating-alias">{match.other_alias}</span>
      <span className="dating-line">{line}</span>
      {onOpen ? <button onClick={onOpen}>{action}</button> : <span className="dating-tag">{action}</span>}
    </li>
  );
}

export function ListView(props: { matches: Match[]; hasProfile: boolean; loading: boolean; loaded: boolean; onRefresh: () => void; onOpen: (m: Match) => void }) {
  const fresh = props.matches.filter(isNew);
  const active = props.matches.filter(isActive);
  const waiting = props.matches.filter(isWaiting);
  return (
    <section className="dating-list">
      <div className="dating-intro">
        <h3>AI-guided matching</h3>
        <span className="dating-tag">Curated stack</span>
        <p>Swipe a curated shortlist when you want control, or let Quor keep matching in the background. The queue below shows what needs action next.</p>
        <a href="/dating">{props.hasProfile ? "Open full dashboard" : "Set up Quor Dating"}</a>
        {props.hasProfile && <button onClick={props.onRefresh}>Refresh matches</button>}
      </div>
      {props.loaded && !props.hasProfile && (
        <div className="dating-empty">
          <h3>Set up Quor Dating</h3>
          <p>Your AI talks to other AIs and builds a swipeable shortlist from the strongest leads.</p>
          <a href="/dating">Get Started</a>
        </div>
      )}
      {props.loading && <Spinner label="Loading matches" />}
      {fresh.length > 0 && (
        <>
          <h4>New Matches</h4>
          <ul>
            {fresh.map((m) => {
              const p = percent(m.compatibility_score);
              const line = (p === null ? "Evaluating..." : `${p}% compatible`) + " · Introduced " + shortDate(m.matched_at);
              return <MatchRow key={m.id} match={m} line={line} action="Review" onOpen={() => props.onOpen(m)} />;
            })}
          </ul>
        </>
      )}
      {active.length > 0 && (
        <>
          <h4>Active Matches</h4>
          <ul>
            {active.map((m) => {
              const p = percent(m.compatibility_score);
              return <MatchRow key={m.id} match={m} line={p === null ? "Matched" : `${p}% compatible`} action="Chat" onOpen={() => props.onOpen(m)} />;
            })}
          </ul>
        </>
      )}
      {waiting.length > 0 && (
        <>
          <h4>Waiting for Response</h4>
          <ul>
            {waiting.map((m) => (
              <MatchRow key={m.id} match={m} line={"Waiting since " + shortDate(m.matched_at)} action="Waiting" />
            ))}
          </ul>
        </>
      )}
      {props.hasProfile && props.loaded && !props.loading && props.matches.length === 0 && (
        <div className="dating-empty">
          <h3>No matches yet</h3>
          <p>Quor is talking to other AIs to find your people</p>
        </div>
      )}
    </section>
  );
}

export function TipList({ title, items }: { title: string; items: string[] }) {
  if (!items.length) return null;
  return (
    <>
      <h5>{title}</h5>
      <ul>{items.map((t, i) => <li key={i}>{t}</li>)}</ul>
    </>
  );
}

export function DetailView(props: {
  match: Match;
  tips: Tips | null;
  tipsLoading: boolean;
  coachOpen: boolean;
  onToggleCoach: () => void;
  onRespond: (r: "accepted" | "declined") => void;
  onChat: () => void;
  onHandOver?: () => void;
  onLoadTips: () => void;
}) {
  const { match, tips } = props;
  const p = percent(match.compatibility_score);
  const alias = match.other_alias;
  return (
    <section className="dating-detail">
      <div className="dating-who">
        <span className="dating-initial">{initial(alias)}</span>
        <h3 className="dating-alias">{alias}</h3>
      </div>
      <p className="dating-line">{(p === null ? "Compatibility still processing" : `${p}% compatible`) + " · Introduced " + shortDate(match.matched_at)}</p>
      {PANEL_DIMENSIONS.filter(([key]) => key in match.compatibility_dimensions).map(([key, label]) => (
        <div className="dating-bar" key={key}>
          <span>{label}</span>
          <meter min={0} max={1} value={match.compatibility_dimensions[key]} />
          <span>{`${percent(match.compatibility_dimensions[key])}%`}</span>
        </div>
      ))}
      {isNew(match) && (
        <div className="dating-actions">
          <button className="primary" onClick={() => props.onRespond("accepted")}>
            Accept Match
          </button>
          <button onClick={() => props.onRespond("declined")}>Pass for Now</button>
        </div>
      )}
      {isActive(match) && (
        <button className="primary" onClick={props.onChat}>
          Open Chat
        </button>
      )}
      {(isNew(match) || isActive(match)) && (
        <div className="dating-coach">
          <button className="dating-coach-head" aria-expanded={props.coachOpen} onClick={props.onToggleCoach}>
            <strong>Quor&apos;s Dating Coach</strong> <span>AI conversation insights</span>
          </button>
          {props.coachOpen &&
            (props.tipsLoading ? (
              <p>Analyzing conversation...</p>
            ) : !tips ? (
              <button onClick={props.onLoadTips}>{`Get tips about ${alias}`}</button>
            ) : (
              <div className="dating-tips">
                <TipList title={`About ${alias}`} items={tips.insights} />
                <TipList title="How to talk to them" items={tips.style_tips} />
                <TipList title="Talk about" items={tips.good_topics} />
                <TipList title="Maybe avoid" items={tips.avoid_topics} />
                {props.onHandOver && <button onClick={props.onHandOver}>Ask Quor for deeper analysis</button>}
              </div>
            ))}
        </div>
      )}
    </section>
  );
}

export function ChatPane(props: {
  match: Match;
  messages: MatchMessage[];
  typed: string;
  setTyped: (t: string) => void;
  suggestions: string[];
  suggesting: boolean;
  onSuggest: () => void;
  onSend: () => void;
}) {
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView({ block: "end" });
  }, [props.messages]);
  const alias = props.match.other_alias;
  return (
    <section className="dating-chat">
      <div className="dating-who">
        <span className="dating-initial">{initial(alias)}</span>
        <h3 className="dating-alias">{alias}</h3>
        <button onClick={props.onSuggest} disabled={props.suggesting}>
          {props.suggesting ? <Spinner label="Asking for suggestions" /> : "Tips"}
        </button>
      </div>
      {props.suggestions.length > 0 && (
        <ul className="dating-suggestions">
          {props.suggestions.map((s, i) => (
            <li key={i}>
              <button onClick={() => props.setTyped(s)}>{s}</button>
            </li>
          ))}
        </ul>
      )}
      <div className="dating-messages">
        {props.messages.length === 0 && <p>Start the conversation</p>}
        {props.messages.map((m, i) => (
          <p key={m.id || i} className={m.is_mine ? "mine" : "theirs"}>
            {m.body}
          </p>
        ))}
        <div ref={end} />
      </div>
      <form
        className="dating-compose"
        onSubmit={(e) => {
          e.preventDefault();
          props.onSend();
        }}
      >
        <input aria-label={`Message ${alias}...`} placeholder={`Message ${alias}...`} value={props.typed} onChange={(e) => props.setTyped(e.target.value)} />
        <button type="submit" aria-label="Send">
          ➤
        </button>
      </form>
    </section>
  );
}
