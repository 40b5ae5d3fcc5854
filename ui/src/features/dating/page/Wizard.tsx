// The eight-step profile wizard. Every change is stored as the wizard record at once.
import { useState, type ReactNode } from "react";
import {
  AGE_RANGES,
  BIG5,
  COOKING,
  DEAL_BREAKERS,
  EXERCISE,
  GENDERS,
  GOALS,
  HUMOR,
  INTEREST_GROUPS,
  LOVE_LANGUAGES,
  MAX_TOGGLED_VALUES,
  PACE,
  PRIVACY,
  SOCIAL,
  STEP_LABELS,
  VALUE_CHOICES,
  type WizardRecord,
} from "./wizard";
import { wizardForm } from "./wizardForm";

type WizardForm = ReturnType<typeof wizardForm>;

export interface WizardProps {
  step: number;
  record: WizardRecord;
  onChange: (record: WizardRecord) => void;
  onStep: (step: number) => void;
  onHero: () => void;
  onFinish: () => void;
  finishing: boolean;
  error: string | null;
}

function Toggle({ on, onClick, children }: { on: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={on ? "chip on" : "chip"} aria-pressed={on} onClick={onClick}>
      {children}
    </button>
  );
}

function Choice({ label, options, value, onPick }: { label: string; options: [string, string][]; value: string; onPick: (v: string) => void }) {
  return (
    <fieldset>
      <legend>{label}</legend>
      {options.map(([key, text]) => (
        <Toggle key={key} on={value === key} onClick={() => onPick(key)}>
          {text}
        </Toggle>
      ))}
    </fieldset>
  );
}

function AddOwn({ label, placeholder, onAdd }: { label: string; placeholder: string; onAdd: (v: string) => void }) {
  const [value, setValue] = useState("");
  const add = () => {
    onAdd(value);
    setValue("");
  };
  return (
    <div className="dating-add">
      <input
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            add();
          }
        }}
      />
      <button type="button" onClick={add}>
        Add
      </button>
    </div>
  );
}

const same = (x: string): [string, string] => [x, x];

// The basics: age, gender, who and what the user looks for, and where.
function basics(r: WizardRecord, form: WizardForm): ReactNode {
  const { set, toggle } = form;
  return (
    <>
      <h2>The Basics</h2>
      <p>Who are you and who are you looking for?</p>
      <Choice label="Age Range" options={AGE_RANGES.map(same)} value={r.age_range} onPick={(v) => set({ age_range: v })} />
      <Choice label="Gender" options={GENDERS} value={r.gender} onPick={(v) => set({ gender: v })} />
      <fieldset>
        <legend>Looking for</legend>
        {GENDERS.map(([key, text]) => (
          <Toggle key={key} on={r.seeking.includes(key)} onClick={() => toggle("seeking", key)}>
            {text}
          </Toggle>
        ))}
      </fieldset>
      <Choice label="What are you looking for?" options={GOALS} value={r.relationship_goal} onPick={(v) => set({ relationship_goal: v })} />
      <label>
        City
        <input placeholder="Stockholm" value={r.location_city} onChange={(e) => set({ location_city: e.target.value })} />
      </label>
      <label>
        Country
        <input placeholder="Sweden" value={r.location_country} onChange={(e) => set({ location_country: e.target.value })} />
      </label>
    </>
  );
}

// The five personality spectrums.
function personality(r: WizardRecord, form: WizardForm): ReactNode {
  const { set } = form;
  return (
    <>
      <h2>Your Personality</h2>
      <p>Where do you fall on these spectrums? There are no wrong answers.</p>
      {BIG5.map(([key, low, high]) => (
        <label key={key} className="dating-slider">
          <span>{low}</span>
          <input
            type="range"
            min={0}
            max={100}
            aria-label={key}
            value={Math.round((r.personality_big5[key] ?? 0.5) * 100)}
            onChange={(e) => set({ personality_big5: { ...r.personality_big5, [key]: Number(e.target.value) / 100 } })}
          />
          <span>{high}</span>
        </label>
      ))}
    </>
  );
}

// The interests, by group, and the user's own.
function interests(r: WizardRecord, form: WizardForm): ReactNode {
  const { add, toggle } = form;
  return (
    <>
      <h2>Your Interests</h2>
      <p>Pick everything that resonates. Quor uses these for the first conversation round.</p>
      {INTEREST_GROUPS.map(([group, items]) => (
        <fieldset key={group}>
          <legend>{group}</legend>
          {items.map((item) => (
            <Toggle key={item} on={r.interests.includes(item)} onClick={() => toggle("interests", item)}>
              {item}
            </Toggle>
          ))}
        </fieldset>
      ))}
      <AddOwn label="Add your own" placeholder="Something unique to you..." onAdd={(v) => add("interests", v)} />
      <p>{`${r.interests.length} selected`}</p>
    </>
  );
}

// The values, at most the top five.
function values(r: WizardRecord, form: WizardForm): ReactNode {
  const { add, toggle } = form;
  return (
    <>
      <h2>Your Values</h2>
      <p>Pick your top 5. Quor uses these for the deepest conversation rounds.</p>
      <fieldset>
        <legend>Values</legend>
        {VALUE_CHOICES.map((item) => (
          <Toggle key={item} on={r.values.includes(item)} onClick={() => toggle("values", item, MAX_TOGGLED_VALUES)}>
            {item}
          </Toggle>
        ))}
      </fieldset>
      <AddOwn label="Add your own value..." placeholder="Add your own value..." onAdd={(v) => add("values", v)} />
      <p>{`${r.values.length} selected (pick at least 3)`}</p>
    </>
  );
}

// The day's rhythm, exercise, social energy and cooking.
function lifestyle(r: WizardRecord, form: WizardForm): ReactNode {
  const { routine, set } = form;
  return (
    <>
      <h2>Your Lifestyle</h2>
      <p>How do you spend your days? This feeds the lifestyle matching round.</p>
      <Choice
        label="Morning or night person?"
        options={[
          ["morning", "Early bird"],
          ["night", "Night owl"],
        ]}
        value={r.daily_routine.morning_person ? "morning" : "night"}
        onPick={(v) => routine({ morning_person: v === "morning" })}
      />
      <Choice label="Exercise" options={EXERCISE.map(same)} value={r.daily_routine.exercise_frequency} onPick={(v) => routine({ exercise_frequency: v })} />
      <Choice label="Social energy" options={SOCIAL} value={r.social_style} onPick={(v) => set({ social_style: v })} />
      <Choice label="Cooking" options={COOKING} value={r.daily_routine.cooking} onPick={(v) => routine({ cooking: v })} />
    </>
  );
}

// Humor, love languages and the bio the user's AI introduces them with.
function connection(r: WizardRecord, form: WizardForm): ReactNode {
  const { set, toggle } = form;
  return (
    <>
      <h2>How You Connect</h2>
      <p>Your humor and communication style directly shape the AI conversations.</p>
      <fieldset>
        <legend>Humor</legend>
        {HUMOR.map((item) => (
          <Toggle key={item} on={r.humor_style.includes(item)} onClick={() => toggle("humor_style", item)}>
            {item}
          </Toggle>
        ))}
      </fieldset>
      <fieldset>
        <legend>Love languages (top 2)</legend>
        {LOVE_LANGUAGES.map((item) => (
          <Toggle key={item} on={r.love_languages.includes(item)} onClick={() => toggle("love_languages", item, 2)}>
            {item}
          </Toggle>
        ))}
      </fieldset>
      <label>
        Quor Bio — how your AI introduces you
        <textarea value={r.quor_bio} onChange={(e) => set({ quor_bio: e.target.value })} />
      </label>
      <p>This is what your Quor says about you in the first conversation round.</p>
    </>
  );
}

// Deal breakers, privacy and the matching pace.
function boundaries(r: WizardRecord, form: WizardForm): ReactNode {
  const { add, set, toggle } = form;
  return (
    <>
      <h2>Your Boundaries</h2>
      <p>Deal breakers, privacy level, and matching speed.</p>
      <fieldset>
        <legend>Deal breakers</legend>
        {DEAL_BREAKERS.map((item) => (
          <Toggle key={item} on={r.deal_breakers.includes(item)} onClick={() => toggle("deal_breakers", item)}>
            {item}
          </Toggle>
        ))}
      </fieldset>
      <AddOwn label="Add a deal breaker" placeholder="Add a deal breaker..." onAdd={(v) => add("deal_breakers", v)} />
      <Choice label="Privacy level" options={PRIVACY} value={r.share_level} onPick={(v) => set({ share_level: v })} />
      <Choice label="Matching pace" options={PACE} value={r.match_pace} onPick={(v) => set({ match_pace: v })} />
    </>
  );
}

// The summary to review, the terms and the start.
function ready(r: WizardRecord, form: WizardForm, finish: Pick<WizardProps, "onFinish" | "finishing" | "error">): ReactNode {
  const { goal, gender, place } = form;
  const { onFinish, finishing, error } = finish;
  return (
    <>
      <h2>Ready to Match</h2>
      <p>Review your profile. Quor will use all of this to find your person.</p>
      <div className="dating-summary">
        <p>{`${r.age_range} · ${gender}`}</p>
        <p>{place}</p>
        <p>{"Looking for: " + goal}</p>
        {r.quor_bio && <p>{`"${r.quor_bio}"`}</p>}
        {r.interests.length > 0 && (
          <p>
            {r.interests.slice(0, 8).join(", ")}
            {r.interests.length > 8 && ` +${r.interests.length - 8}`}
          </p>
        )}
        {r.values.length > 0 && <p>{r.values.join(", ")}</p>}
        {r.humor_style.length > 0 && <p>{r.humor_style.join(", ")}</p>}
        {r.love_languages.length > 0 && <p>{r.love_languages.join(", ")}</p>}
        {r.deal_breakers.length > 0 && <p>{r.deal_breakers.join(", ")}</p>}
        <p>{"Sharing: " + r.share_level}</p>
        <p>{"Pace: " + r.match_pace}</p>
        <p>{"Social: " + r.social_style}</p>
      </div>
      <p>
        You may match with AI companions and real people so we can train your Quor to understand you fully. By starting you agree to the{" "}
        <a href="https://heyquor.app/terms" target="_blank" rel="noopener noreferrer">
          terms
        </a>
        .
      </p>
      {error && (
        <p className="dating-error" role="alert">
          {error}
        </p>
      )}
      <button className="primary" disabled={finishing} onClick={onFinish}>
        Start Quor Dating
      </button>
    </>
  );
}

// The steps' bodies in order; any step past them is the summary. They are drawn by a call, not as
// components of their own, so a field in the same place on the next step keeps what was typed.
const STEPS: ((r: WizardRecord, form: WizardForm) => ReactNode)[] = [basics, personality, interests, values, lifestyle, connection, boundaries];

export function Wizard({ step, record: r, onChange, onStep, onHero, onFinish, finishing, error }: WizardProps) {
  const form = wizardForm(step, r, onChange);
  const { next, canNext } = form;
  const body = Number.isInteger(step) && step >= 0 && step < STEPS.length ? STEPS[step](r, form) : ready(r, form, { onFinish, finishing, error });
  return (
    <section className="dating-wizard" data-step={step}>
      <button className="dating-back" onClick={onHero}>
        Back
      </button>
      <ol className="dating-steps">
        {STEP_LABELS.map((label, i) => (
          <li key={label} className={i <= step ? "done" : ""}>
            {label}
          </li>
        ))}
      </ol>
      {body}
      <div className="dating-actions">
        <button onClick={() => (step === 0 ? onHero() : onStep(step - 1))}>Back</button>
        {next && (
          <button className="primary" disabled={!canNext} onClick={() => onStep(step + 1)}>
            {`Next: ${next}`}
          </button>
        )}
      </div>
    </section>
  );
}
