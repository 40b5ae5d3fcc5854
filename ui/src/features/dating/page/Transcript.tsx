// The transcript of one AI date, round by round. Round messages arrive as objects or as JSON text
// of one; both read the same (display.roundMessage).
import { chemistry, percent, roundMessage, topicLabel } from "../display";
import { asObject, type Json } from "../service";
import { listOf, number, text } from "../types";

export interface DateRound {
  id: string;
  topic: string;
  round_number: number;
  a: ReturnType<typeof roundMessage>;
  b: ReturnType<typeof roundMessage>;
  a_score: number | null;
  b_score: number | null;
}

export interface AiDate {
  id: string;
  other_alias: string;
  current_round: number;
  max_rounds: number;
  status: string;
  compatibility_score: number | null;
  my_side: string;
  rounds: DateRound[];
}

export function toAiDate(data: Json | null): AiDate | null {
  const c = asObject(data?.conversation);
  if (!c) return null;
  return {
    id: text(c.id),
    other_alias: text(c.other_alias),
    current_round: number(c.current_round) ?? 0,
    max_rounds: number(c.max_rounds) ?? 0,
    status: text(c.status),
    compatibility_score: number(c.compatibility_score),
    my_side: text(c.my_side),
    rounds: listOf(data?.rounds, (r) => ({
      id: text(r.id),
      topic: text(r.topic),
      round_number: number(r.round_number) ?? 0,
      a: roundMessage(r.quor_a_message),
      b: roundMessage(r.quor_b_message),
      a_score: number(r.quor_a_round_score),
      b_score: number(r.quor_b_round_score),
    })),
  };
}

function Side({ label, message }: { label: string; message: ReturnType<typeof roundMessage> }) {
  return (
    <div className="dating-side">
      <h5>{label}</h5>
      <p className="dating-shared">{message.shared}</p>
      {message.question && <p className="dating-question">{message.question}</p>}
    </div>
  );
}

export function Transcript({ date, onBack }: { date: AiDate | null; onBack: () => void }) {
  if (!date) {
    return (
      <section className="dating-transcript">
        <button onClick={onBack}>Back to Dashboard</button>
        <span className="spinner" role="status" aria-label="Loading" />
      </section>
    );
  }
  const alias = date.other_alias;
  const mineA = date.my_side !== "b";
  const compat = percent(date.compatibility_score);
  return (
    <section className="dating-transcript">
      <button onClick={onBack}>Back to Dashboard</button>
      <h1>{`Quor Date with ${alias}`}</h1>
      <p>{`Round ${Math.min(date.current_round, date.max_rounds)} of ${date.max_rounds} · ${date.status}`}</p>
      {compat !== null && compat > 0 && <p className="dating-fit">{`${compat}%`}</p>}
      {date.rounds.length === 0 && <p>Quor is preparing for the first round...</p>}
      {date.rounds.map((round, i) => (
        <article key={round.id || i} className="dating-round" data-round={round.round_number}>
          <h4>
            {topicLabel(round.topic)} <span>{`Round ${round.round_number}`}</span>
          </h4>
          <Side label={mineA ? "Your Quor" : `${alias}'s Quor`} message={round.a} />
          <Side label={mineA ? `${alias}'s Quor` : "Your Quor"} message={round.b} />
          <p>{`Chemistry: ${chemistry(round.a_score, round.b_score)}%`}</p>
          <p>{`Vibe: ${round.a.vibe || "positive"} / ${round.b.vibe || "positive"}`}</p>
        </article>
      ))}
    </section>
  );
}
