// A match's page: the pitch and the dimensions, accepting or declining (with the SMS prompt
// after accepting), the coach, and the text chat with the match.
import { Dialog } from "../../../lib/Dialog";
import { ageText, PAGE_DIMENSIONS, percent } from "../display";
import { isActive, isNew, isWaiting } from "../types";
import { useMatchPage, type MatchPageProps } from "./useMatchPage";

function TipBlock({ title, items }: { title: string; items: string[] }) {
  if (!items.length) return null;
  return (
    <div>
      <h5>{title}</h5>
      <ul>{items.map((t, i) => <li key={i}>{t}</li>)}</ul>
    </div>
  );
}

export function MatchPage({ dating, match, chat, onDashboard, onChat, onTranscript, reload }: MatchPageProps) {
  const alias = match.other_alias;
  const page = useMatchPage({ dating, match, chat, onDashboard, reload });
  const { smsPrompt, respond, reveal } = page;

  const p = percent(match.compatibility_score);
  const dims = Object.entries(match.compatibility_dimensions);

  if (chat && isActive(match)) return chatSection(page, alias, onDashboard);

  return (
    <section className="dating-match-page">
      <button onClick={() => onDashboard()}>Back</button>
      <h1 className="dating-alias">{alias}</h1>
      {match.match_summary && <p>{match.match_summary}</p>}
      {p !== null && (
        <div className="dating-ring" style={{ ["--p" as string]: String(p) }}>
          {`${p}%`}
        </div>
      )}
      {match.quor_pitch && (
        <div className="dating-pitch">
          <p>{match.quor_pitch.summary}</p>
          <ul>{match.quor_pitch.highlights.map((h, i) => <li key={i}>{h}</li>)}</ul>
          <p>{match.quor_pitch.compatibility_note}</p>
        </div>
      )}
      {dims.map(([key, value]) => (
        <div className="dating-bar" key={key}>
          <span>{PAGE_DIMENSIONS[key] ?? key}</span>
          <meter min={0} max={1} value={value} />
          <span>{`${percent(value)}%`}</span>
        </div>
      ))}
      {isNew(match) && (
        <div className="dating-actions">
          <button className="primary" onClick={() => void respond("accepted")}>
            Accept Match
          </button>
          <button onClick={() => void respond("declined")}>Decline</button>
        </div>
      )}
      {isWaiting(match) && <p>{`Waiting for ${alias} to respond...`}</p>}
      {isActive(match) && (
        <>
          <div className="dating-actions">
            <button className="primary" onClick={onChat}>
              Open Chat
            </button>
            {match.conversation_id && <button onClick={() => onTranscript(match.conversation_id)}>Quor Transcript</button>}
            {!match.contact_revealed && (
              <button onClick={() => void reveal()}>Reveal Identity</button>
            )}
          </div>
          <MatchCoach page={page} alias={alias} />
        </>
      )}
      {smsPrompt && <SmsPrompt page={page} alias={alias} />}
    </section>
  );
}

type Page = ReturnType<typeof useMatchPage>;

// The chat with an active match, with Quor's suggested openers. Drawn by a call, so the page's
// section stays the same element when the chat opens.
function chatSection(page: Page, alias: string, onDashboard: MatchPageProps["onDashboard"]) {
  const { messages, suggestions, suggesting, typed, sendFailure, setTyped, suggest, send } = page;
  return (
    <section className="dating-chat-page">
      <button onClick={() => onDashboard()}>Back</button>
      <h1>{`Chat with ${alias}`}</h1>
      <button onClick={() => void suggest()} disabled={suggesting}>
        {suggesting ? <span className="spinner" aria-label="Asking Quor" /> : "What should I say?"}
      </button>
      {suggestions.length > 0 && (
        <div className="dating-suggestions">
          <h4>Quor suggests</h4>
          {suggestions.map((s, i) => (
            <button key={i} onClick={() => setTyped(s)}>
              {s}
            </button>
          ))}
        </div>
      )}
      <div className="dating-messages">
        {messages.length === 0 && (
          <p>{suggestions.length ? "Tap a suggestion above or write your own message!" : 'Start the conversation! Tap "What should I say?" for Quor’s help.'}</p>
        )}
        {messages.map((m, i) => (
          <div key={m.id || i} className={m.is_mine ? "mine" : "theirs"}>
            {!m.is_mine && <span className="dating-alias">{m.alias || alias}</span>}
            <p>{m.body}</p>
            <time>{ageText(m.created_at)}</time>
          </div>
        ))}
      </div>
      <form
        className="dating-compose"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <input aria-label="Type a message..." placeholder="Type a message..." value={typed} onChange={(e) => setTyped(e.target.value)} />
        <button type="submit">Send</button>
      </form>
      {sendFailure && (
        <p className="dating-error" role="alert">
          {sendFailure}
        </p>
      )}
    </section>
  );
}

// What Quor's AI learned in its conversation with the match's, opened on demand.
function MatchCoach({ page, alias }: { page: Page; alias: string }) {
  const { tips, tipsLoading, coachOpen, loadTips, toggleCoach } = page;
  return (
    <div className="dating-coach">
      <button
        className="dating-coach-head"
        aria-expanded={coachOpen}
        onClick={toggleCoach}
      >
        <strong>Quor&apos;s Dating Coach</strong> <span>{`Insights from your AI's conversation with ${alias}'s AI`}</span>
      </button>
      {coachOpen &&
        (tipsLoading ? (
          <p>Quor is analyzing the conversation...</p>
        ) : !tips ? (
          <button onClick={() => void loadTips()}>{`Ask Quor for dating tips about ${alias}`}</button>
        ) : (
          <div className="dating-tips">
            <TipBlock title={`What Quor learned about ${alias}`} items={tips.insights} />
            <TipBlock title="How to talk to them" items={tips.style_tips} />
            <TipBlock title="Talk about" items={tips.good_topics} />
            <TipBlock title="Maybe avoid for now" items={tips.avoid_topics} />
          </div>
        ))}
    </div>
  );
}

// After accepting: a phone number for an SMS when the match replies.
function SmsPrompt({ page, alias }: { page: Page; alias: string }) {
  const { phone, smsSaving, setPhone, enableSms, skipSms } = page;
  return (
    <Dialog
      label="Get notified when they reply"
      onClose={skipSms}
      className="dating-sms"
    >
      <h3>Get notified when they reply</h3>
      <p>{`Add your phone number to receive an SMS when ${alias} messages you. They can take a while to respond.`}</p>
      <input type="tel" aria-label="Phone number" placeholder="+46 70 123 45 67" value={phone} onChange={(e) => setPhone(e.target.value)} />
      <button className="primary" disabled={smsSaving} onClick={() => void enableSms()}>
        {smsSaving ? "Saving..." : "Enable"}
      </button>
      <button onClick={skipSms}>Skip for now</button>
    </Dialog>
  );
}
