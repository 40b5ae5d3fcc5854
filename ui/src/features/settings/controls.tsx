// Small controls the settings cards share.
import type { ReactNode } from "react";

export function Switch({ label, on, onChange, disabled }: { label: string; on: boolean; onChange: () => void; disabled?: boolean }) {
  return (
    <button role="switch" aria-checked={on} aria-label={label} className={"switch" + (on ? " on" : "")} disabled={disabled} onClick={onChange}>
      <span className="knob" />
    </button>
  );
}

// A row of choices, the current one pressed.
export function Choices<T extends string | number>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: readonly { value: T; label: string }[];
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div className="choices" role="group" aria-label={label}>
      {options.map((option) => (
        <button key={String(option.value)} aria-pressed={option.value === value} className={option.value === value ? "on" : ""} onClick={() => onChange(option.value)}>
          {option.label}
        </button>
      ))}
    </div>
  );
}

// A list of removable chips with a field and an Add button below it (Enter adds too). The caller
// holds the entry and decides what adding does; `extra` follows the Add button.
export function ChipList({
  label,
  items,
  show = (item) => item,
  onRemove,
  fieldLabel,
  placeholder,
  entry,
  onEntry,
  onAdd,
  extra,
}: {
  label: string;
  items: readonly string[];
  show?: (item: string) => ReactNode;
  onRemove: (item: string) => void;
  fieldLabel: string;
  placeholder: string;
  entry: string;
  onEntry: (entry: string) => void;
  onAdd: () => void;
  extra?: ReactNode;
}) {
  return (
    <>
      <ul className="chips" aria-label={label}>
        {items.map((item) => (
          <li key={item} className="chip">
            {show(item)}
            <button aria-label={"Remove " + item} onClick={() => onRemove(item)}>
              ✕
            </button>
          </li>
        ))}
      </ul>
      <div className="add-row">
        <input
          aria-label={fieldLabel}
          placeholder={placeholder}
          value={entry}
          onChange={(e) => onEntry(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") onAdd();
          }}
        />
        <button onClick={onAdd}>Add</button>
        {extra}
      </div>
    </>
  );
}
