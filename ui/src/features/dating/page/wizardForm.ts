// The wizard's edits over one step and its record: each edit hands the whole new record to the
// page, which stores it at once; the wizard keeps no copy of its own.
import { appended, GENDERS, GOALS, MIN_VALUES, STEP_LABELS, toggled, type WizardRecord } from "./wizard";

export type ListField = "seeking" | "interests" | "values" | "humor_style" | "love_languages" | "deal_breakers";

// The Values step is the only one that holds the user back: it needs MIN_VALUES picks.
const VALUES_STEP = 3;

export function wizardForm(step: number, record: WizardRecord, onChange: (record: WizardRecord) => void) {
  const set = (patch: Partial<WizardRecord>) => onChange({ ...record, ...patch });
  return {
    set,
    routine: (patch: Partial<WizardRecord["daily_routine"]>) => set({ daily_routine: { ...record.daily_routine, ...patch } }),
    // Picks an item of a list, or takes it back; a full list (at `max`) takes no more.
    toggle: (field: ListField, item: string, max?: number) => set({ [field]: toggled(record[field], item, max) }),
    // A text of the user's own, trimmed, once.
    add: (field: ListField, value: string) => set({ [field]: appended(record[field], value) }),
    // The next step's label; undefined on the last step.
    next: STEP_LABELS[step + 1] as string | undefined,
    canNext: step !== VALUES_STEP || record.values.length >= MIN_VALUES,
    // The Preview's words for the coded choices.
    goal: GOALS.find(([k]) => k === record.relationship_goal)?.[1] ?? record.relationship_goal,
    gender: GENDERS.find(([k]) => k === record.gender)?.[1] ?? record.gender,
    place: [record.location_city, record.location_country].filter(Boolean).join(", ") || "Anywhere",
  };
}
