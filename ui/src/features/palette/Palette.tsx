// The command palette: a search field over a list of the palette's entries. Focus stays in the
// field; the arrows move the selection (stopping at either end), Enter runs the selected entry,
// Escape or a click beside the palette closes it. Running an entry hands its id to the view,
// which carries it out and closes the palette.
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Dialog } from "../../lib/Dialog";
import { matchingEntries, PALETTE_GROUPS } from "./entries";
import "./palette.css";

export interface PaletteProps {
  onAction: (id: string) => void;
  onClose: () => void;
}

export function Palette({ onAction, onClose }: PaletteProps) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const entries = useMemo(() => matchingEntries(query), [query]);
  const base = useId();
  const optionId = (id: string) => `${base}-${id}`;
  const list = useRef<HTMLDivElement>(null);
  const current = entries.at(selected);

  useEffect(() => {
    if (!current) return;
    const option = list.current?.querySelector<HTMLElement>(`[data-entry="${current.id}"]`);
    option?.scrollIntoView({ block: "nearest" });
  }, [current]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setSelected((i) => Math.max(0, Math.min(i + 1, entries.length - 1)));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (current) onAction(current.id);
    }
  };

  return (
    <div className="palette-scrim" data-testid="palette-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <Dialog label="Command palette" onClose={onClose} className="palette">
        <div className="palette-field">
          <input
            role="combobox"
            aria-label="Search commands"
            aria-expanded="true"
            aria-autocomplete="list"
            aria-controls={`${base}-list`}
            aria-activedescendant={current ? optionId(current.id) : undefined}
            placeholder="Type a command…"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKeyDown}
          />
          <kbd>ESC</kbd>
        </div>
        <div ref={list} id={`${base}-list`} role="listbox" aria-label="Commands" className="palette-list">
          {PALETTE_GROUPS.map(({ category, title }) => {
            const group = entries.filter((e) => e.category === category);
            if (group.length === 0) return null;
            return (
              <div key={category} role="group" aria-labelledby={`${base}-${category}`}>
                <div id={`${base}-${category}`} className="palette-group" role="presentation">
                  {title}
                </div>
                {group.map((entry) => (
                  <div
                    key={entry.id}
                    id={optionId(entry.id)}
                    data-entry={entry.id}
                    role="option"
                    aria-selected={entry === current}
                    className={"palette-entry" + (entry === current ? " selected" : "")}
                    onMouseEnter={() => setSelected(entries.indexOf(entry))}
                    onClick={() => onAction(entry.id)}
                  >
                    <span className="palette-icon" aria-hidden="true">
                      {entry.icon}
                    </span>
                    <span className="palette-label">{entry.label}</span>
                    <span className="palette-description">{entry.description}</span>
                  </div>
                ))}
              </div>
            );
          })}
          {entries.length === 0 && <p className="palette-empty">No commands found</p>}
        </div>
        <footer className="palette-hints">
          <span>
            <kbd>↑↓</kbd> navigate
          </span>
          <span>
            <kbd>↵</kbd> select
          </span>
          <span>
            <kbd>esc</kbd> close
          </span>
        </footer>
      </Dialog>
    </div>
  );
}
