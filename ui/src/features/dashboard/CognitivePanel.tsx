// "Cognitive Evolution": the development index with its eight systems, the open knowledge gaps,
// and the routines and tool trust the habit system has seen.
import { useEffect, useState } from "react";
import { rovingKeyDown, tabStop } from "../../lib/roving";
import { growthNow, SYSTEM_LABELS, type CognitiveSource, type Growth, type GrowthStorage } from "./growth";
import "./dashboard.css";

export interface CognitiveReader {
  read: () => CognitiveSource;
  resolveGap: (entity: string) => void;
}

type Tab = "development" | "curiosity" | "routines";
const TABS: [Tab, string][] = [
  ["development", "Development"],
  ["curiosity", "Curiosity"],
  ["routines", "Routines"],
];

function readOrNull(reader: CognitiveReader): CognitiveSource | null {
  try {
    // A fresh record each time, so a change made through the reader draws again.
    return { ...reader.read() };
  } catch {
    // a core that cannot be read shows the panel's empty state
    return null;
  }
}

// `reader`: the cognitive core's read-outs, handed in by the page; `storage`: where the last growth
// index is kept.
export function CognitivePanel({ onClose, reader, storage }: { onClose: () => void; reader: CognitiveReader; storage: GrowthStorage }) {
  const [growth, setGrowth] = useState<Growth | null>(null);
  const [source, setSource] = useState<CognitiveSource | null>(null);
  const [tab, setTab] = useState<Tab>("development");

  useEffect(() => {
    setGrowth(growthNow(() => reader.read(), storage));
    setSource(readOrNull(reader));
  }, [reader, storage]);

  const open = (source?.gaps ?? []).filter((g) => !g.resolved).sort((a, b) => b.mentionCount - a.mentionCount);
  const routines = (source?.patterns ?? []).filter((p) => p.status === "forming" || p.status === "habitual");
  const trust = source?.trust ?? [];

  const resolve = (entity: string) => {
    reader.resolveGap(entity);
    setSource(readOrNull(reader));
  };

  return (
    <section className="dash" aria-label="Cognitive Panel">
      <h2>
        Cognitive Evolution
        {growth ? <span className="dash-badge">{growth.stage}</span> : null}
      </h2>
      <div
        className="dash-tabs"
        role="tablist"
        aria-label="Cognitive Evolution"
        onKeyDown={(event) => rovingKeyDown(event, (i) => setTab(TABS[i][0]), "horizontal")}
      >
        {TABS.map(([id, label], i) => (
          <button
            key={id}
            role="tab"
            aria-selected={tab === id}
            tabIndex={tabStop(i, TABS.findIndex(([t]) => t === tab))}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {tab === "development" ? <DevelopmentTab growth={growth} /> : null}
      {tab === "curiosity" ? <CuriosityTab open={open} resolve={resolve} /> : null}
      {tab === "routines" ? <RoutinesTab routines={routines} trust={trust} /> : null}
      <button onClick={onClose}>Close</button>
    </section>
  );
}

// The development index and each system's share of it, once computed.
function DevelopmentTab({ growth }: { growth: Growth | null }) {
  return growth ? (
    <div role="tabpanel" aria-label="Development">
      <div className="dash-overall">{growth.overall}</div>
      <div>Cognitive Development Index</div>
      <small>{`${growth.daysActive} ${growth.daysActive === 1 ? "day" : "days"} of development`}</small>
      <div className="dash-systems">
        {SYSTEM_LABELS.map(([key, label]) => (
          <div className="dash-row" key={key} data-system={key}>
            <span>{label}</span>
            <span className="dash-meter">
              <span style={{ width: `${Math.max(2, growth.systems[key])}%` }} />
            </span>
            <span>{Math.round(growth.systems[key])}</span>
          </div>
        ))}
      </div>
    </div>
  ) : (
    <p role="tabpanel">Computing...</p>
  );
}

// The topics the user mentioned that the core does not know yet, each marked resolved by hand.
function CuriosityTab({ open, resolve }: { open: CognitiveSource["gaps"]; resolve: (entity: string) => void }) {
  return (
    <div role="tabpanel" aria-label="Curiosity">
      {open.length === 0 ? (
        <>
          <p>No knowledge gaps detected yet</p>
          <small>Quor tracks topics you mention that it doesn&apos;t know about</small>
        </>
      ) : (
        <>
          <p>{`${open.length} ${open.length === 1 ? "topic" : "topics"} Quor wants to learn about`}</p>
          {open.map((g) => (
            <div className="dash-row" key={g.entity}>
              <strong>{g.entity}</strong>
              <small>{`Mentioned ${g.mentionCount}x` + (g.asked ? " (asked)" : "")}</small>
              <button onClick={() => resolve(g.entity)}>Resolved</button>
            </div>
          ))}
        </>
      )}
    </div>
  );
}

// The routines that formed and how far the core trusts each tool.
function RoutinesTab({ routines, trust }: { routines: CognitiveSource["patterns"]; trust: CognitiveSource["trust"] }) {
  return (
    <div role="tabpanel" aria-label="Routines">
      <h3>Detected Patterns</h3>
      {routines.length === 0 ? (
        <p>No patterns detected yet. Use Quor regularly and routines will emerge.</p>
      ) : (
        routines.map((p) => (
          <div className="dash-row" key={p.id}>
            <span>{p.status}</span>
            <span>{`${p.occurrenceCount}x`}</span>
            <span>{p.sequence.join(" → ")}</span>
          </div>
        ))
      )}
      {trust.length > 0 ? (
        <>
          <h3>Tool Trust</h3>
          {trust.slice(0, 15).map((t) => (
            <div className="dash-row" key={t.toolName}>
              <span>{t.toolName}</span>
              <span className="dash-meter">
                <span style={{ width: `${Math.max(5, t.trustScore * 100)}%` }} />
              </span>
              <span>{t.policy}</span>
            </div>
          ))}
        </>
      ) : null}
    </div>
  );
}
