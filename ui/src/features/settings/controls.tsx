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

export function Card({ title, children, className }: { title?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <div className={"card" + (className ? " " + className : "")}>
      {title && <h4>{title}</h4>}
      {children}
    </div>
  );
}
