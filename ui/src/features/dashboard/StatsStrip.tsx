// The dashboard's figures in the sidebar: read at start-up and every minute, and after each answer,
// when what changed is flashed for a moment. A click opens the improvement dashboard.
import { useSyncExternalStore } from "react";
import type { StatsChange, StatsStore } from "./stats";
import "./dashboard.css";

const FIGURES: { key: keyof StatsChange; label: string }[] = [
  { key: "totalInteractions", label: "Interactions" },
  { key: "memoriesCount", label: "Learnings" },
  { key: "streakDays", label: "Streak Days" },
];

export function StatsStrip({ store, onOpen }: { store: StatsStore; onOpen?: () => void }) {
  const { stats, flashing, change } = useSyncExternalStore(store.subscribe, store.latest);
  return (
    <button className={"stats-strip" + (flashing ? " flash" : "")} data-flash={flashing ? "on" : "off"} title="Improvement Dashboard" onClick={onOpen}>
      {FIGURES.map(({ key, label }) => (
        <span key={key} className="stat" data-stat={key}>
          <strong>{stats[key]}</strong> {label}
          {flashing && change[key] !== 0 && (
            <em className="stat-change" aria-label={`${label} ${change[key] > 0 ? "up" : "down"} ${Math.abs(change[key])}`}>
              {(change[key] > 0 ? "+" : "−") + Math.abs(change[key])}
            </em>
          )}
        </span>
      ))}
    </button>
  );
}
