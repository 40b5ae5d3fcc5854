// The dashboard: the swipe deck, the match queue, and the settings drawer with the profile
// controls, the statistics and the running AI dates.
import { useState } from "react";
import { Dialog } from "../../../lib/Dialog";
import { useTimers } from "../../../lib/useTimers";
import { ageText, fitOf, initial, matchRate, percent, personalityCues, previewText, SEED_NOTICE } from "../display";
import type { SwipeAction } from "../discovery";
import { asObject, type Dating, type Json } from "../service";
import { isActive, isNew, isWaiting, number, text, type Candidate, type Match } from "../types";
import { PACE, PRIVACY } from "./wizard";

export interface DateSummary {
  id: string;
  other_alias: string;
  status: string;
  current_round: number;
  max_rounds: number;
}

export interface Stats {
  total_conversations: number | null;
  total_matches: number | null;
  accepted_matches: number | null;
}

export const toStats = (value: unknown): Stats | null => {
  const s = asObject(value);
  return s ? { total_conversations: number(s.total_conversations), total_matches: number(s.total_matches), accepted_matches: number(s.accepted_matches) } : null;
};

export interface DeckProps {
  stack: Candidate[];
  position: number;
  seeds: boolean;
  discovering: boolean;
  swiping: boolean;
  onSwipe: (action: SwipeAction) => void;
  onRefresh: () => void;
}

export function Deck(p: DeckProps) {
  const profile = p.stack.at(p.position);
  return (
    <section className="dating-deck">
      {p.seeds && <p className="dating-seed-notice">{SEED_NOTICE}</p>}
      {p.discovering ? (
        <span className="spinner" role="status" aria-label="Loading profiles" />
      ) : !profile ? (
        <div className="dating-empty">
          <h3>No one new right now</h3>
          <p>Quor is still looking. Check back soon.</p>
          <button onClick={p.onRefresh}>Refresh</button>
        </div>
      ) : (
        <article className="dating-card" data-profile={profile.id}>
          <div className="dating-who">
            <span className="dating-initial">{initial(profile.display_alias)}</span>
            <div>
              <h3 className="dating-alias">{profile.display_alias}</h3>
              <p className="dating-meta">{[profile.age_range, profile.communication_style].filter(Boolean).join(" · ")}</p>
            </div>
            {fitOf(profile) !== null && <p className="dating-fit">{`${fitOf(profile)}%`}</p>}
          </div>
          <p className="dating-preview">{previewText(profile)}</p>
          <ul className="dating-chips">{personalityCues(profile.personality_traits).map((c) => <li key={c}>{c}</li>)}</ul>
          <ul className="dating-chips">{profile.interests.slice(0, 5).map((c, i) => <li key={i}>{c}</li>)}</ul>
          <div className="dating-actions">
            <button disabled={p.swiping} onClick={() => p.onSwipe("passed")}>
              Pass
            </button>
            <button className="primary" disabled={p.swiping} onClick={() => p.onSwipe("liked")}>
              {p.swiping ? <span className="spinner" aria-label="Liking" /> : "Like"}
            </button>
          </div>
          <ol className="dating-dots" aria-hidden="true">
            {p.stack.map((c, i) => (
              <li key={c.id + i} className={i === p.position ? "current" : ""} />
            ))}
          </ol>
        </article>
      )}
    </section>
  );
}

export function MatchQueue({ matches, onOpen }: { matches: Match[]; onOpen: (m: Match) => void }) {
  const ordered = [...matches.filter(isNew), ...matches.filter(isActive), ...matches.filter(isWaiting)];
  const fresh = matches.filter(isNew).length;
  return (
    <section className="dating-queue">
      <h2>
        Matches <span className="dating-tag">{`${fresh} new`}</span>
      </h2>
      {ordered.length === 0 ? (
        <div className="dating-empty">
          <h3>No matches yet</h3>
          <p>Keep swiping — Quor is looking for your people</p>
        </div>
      ) : (
        <ul>
          {ordered.map((m) => {
            const p = percent(m.compatibility_score);
            const state = isNew(m) ? "new" : isActive(m) ? "active" : "waiting";
            return (
              <li key={m.id} className="dating-match" data-match={m.id}>
                <span className="dating-initial">{initial(m.other_alias)}</span>
                <span className="dating-alias">{m.other_alias}</span>
                <span className={`dating-dot ${state}`} aria-label={state} />
                <span className="dating-line">{`${p === null ? "—" : p + "%"} · ${ageText(m.matched_at)}`}</span>
                <a
                  href={`?view=match&match=${encodeURIComponent(m.id)}`}
                  onClick={(e) => {
                    e.preventDefault();
                    onOpen(m);
                  }}
                >
                  {`Open ${m.other_alias}`}
                </a>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export const SAVED_MS = 1800;

// The five profile fields the drawer edits, and nothing else.
export function controlsOf(profile: Json | null) {
  return {
    display_alias: text(profile?.display_alias),
    quor_bio: text(profile?.quor_bio),
    communication_style: text(profile?.communication_style),
    share_level: text(profile?.share_level) || "balanced",
    match_pace: text(profile?.match_pace) || "standard",
  };
}

export interface DrawerProps {
  dating: Dating;
  profile: Json | null;
  onProfile: (profile: Json) => void;
  stats: Stats | null;
  conversations: DateSummary[];
  onClose: () => void;
  onOpenDate: (id: string) => void;
  onTriggered: () => void;
  onError: (text: string) => void;
}

export function SettingsDrawer(p: DrawerProps) {
  return (
    <Dialog label="Settings" onClose={p.onClose} className="dating-drawer">
      <header className="dating-head">
        <h2>Settings</h2>
        <button aria-label="Close settings" onClick={p.onClose}>
          ✕
        </button>
      </header>
      <ProfileControls dating={p.dating} profile={p.profile} onProfile={p.onProfile} />
      <DrawerStats stats={p.stats} />
      <ActiveDates {...p} />
    </Dialog>
  );
}

// What the deck sees of the user, saved together.
function ProfileControls(p: Pick<DrawerProps, "dating" | "profile" | "onProfile">) {
  const later = useTimers();
  const [controls, setControls] = useState(() => controlsOf(p.profile));
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const set = (patch: Partial<typeof controls>) => setControls((c) => ({ ...c, ...patch }));

  const save = async () => {
    setSaving(true);
    try {
      const answer = await p.dating.call("profile", "PATCH", controls);
      const profile = asObject(answer.data?.profile);
      if (profile) {
        p.onProfile(profile);
        setSaved(true);
        later(() => setSaved(false), SAVED_MS);
      }
    } catch {
      // the controls keep what was typed
    }
    setSaving(false);
  };

  return (
    <section>
      <h3>Profile controls</h3>
      <p>Tune what the deck sees</p>
      <label>
        Alias
        <input value={controls.display_alias} onChange={(e) => set({ display_alias: e.target.value })} />
      </label>
      <label>
        Communication style
        <input placeholder="Thoughtful, playful, direct..." value={controls.communication_style} onChange={(e) => set({ communication_style: e.target.value })} />
      </label>
      <label>
        Quor bio
        <textarea value={controls.quor_bio} onChange={(e) => set({ quor_bio: e.target.value })} />
      </label>
      <label>
        Privacy
        <select value={controls.share_level} onChange={(e) => set({ share_level: e.target.value })}>
          {PRIVACY.map(([key]) => (
            <option key={key} value={key}>
              {key}
            </option>
          ))}
        </select>
      </label>
      <label>
        Pace
        <select value={controls.match_pace} onChange={(e) => set({ match_pace: e.target.value })}>
          {PACE.map(([key]) => (
            <option key={key} value={key}>
              {key}
            </option>
          ))}
        </select>
      </label>
      <button className="primary" disabled={saving} onClick={() => void save()}>
        {saving ? "Saving..." : "Save profile controls"}
      </button>
      {saved && <span role="status">Saved</span>}
    </section>
  );
}

function DrawerStats({ stats: s }: { stats: Stats | null }) {
  return (
    <section className="dating-stats">
      <h3>Stats</h3>
      <dl>
        <dt>AI dates</dt>
        <dd>{s?.total_conversations ?? 0}</dd>
        <dt>Matches</dt>
        <dd>{s?.total_matches ?? 0}</dd>
        <dt>Mutual</dt>
        <dd>{s?.accepted_matches ?? 0}</dd>
        <dt>Match rate</dt>
        <dd data-stat="rate">{matchRate(s?.total_conversations, s?.total_matches)}</dd>
      </dl>
    </section>
  );
}

// The AI dates under way, each opened in its transcript, and a match run on demand.
function ActiveDates(p: Pick<DrawerProps, "dating" | "conversations" | "onClose" | "onOpenDate" | "onTriggered" | "onError">) {
  const [matching, setMatching] = useState(false);
  const active = p.conversations.filter((c) => c.status === "exploring");

  const trigger = async () => {
    setMatching(true);
    try {
      const answer = await p.dating.call("conversations/trigger", "POST", {});
      const error = answer.data?.error;
      if (typeof error === "string" && error) p.onError(error);
      else p.onTriggered();
    } catch {
      p.onError("Failed to trigger date");
    }
    setMatching(false);
  };

  return (
    <section>
      <h3>
        Active AI Dates <span className="dating-tag">{`${active.length} active`}</span>
      </h3>
      {active.length === 0 ? (
        <p>No active dates</p>
      ) : (
        <ul>
          {active.map((c) => (
            <li key={c.id}>
              <button
                onClick={() => {
                  p.onClose();
                  p.onOpenDate(c.id);
                }}
              >
                <span className="dating-alias">{c.other_alias}</span> <span>{`Rd ${Math.min(c.current_round, c.max_rounds)}/${c.max_rounds}`}</span>
                <span className="dating-segments" aria-hidden="true">
                  {Array.from({ length: Math.max(0, Math.min(c.max_rounds, 20)) }, (_, i) => (
                    <i key={i} className={i < c.current_round - 1 ? "filled" : ""} />
                  ))}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <button disabled={matching} onClick={() => void trigger()}>
        {matching ? "Matching..." : "Run background match"}
      </button>
    </section>
  );
}
