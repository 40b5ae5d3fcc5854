// "Quor is Getting Smarter": the memory store's figures, the last two weeks, the recent learnings,
// the training pipeline with "Train Now", and the story those figures tell.
import { useEffect, useState } from "react";
import { useTimers } from "../../lib/useTimers";
import type { DashboardSources } from "./api";
import { ageText, improvementStory, learningKind, loadDashboard, storeTime, type Dashboard, type TimelineDay } from "./stats";
import "./dashboard.css";

const KIND_MARK = { correction: "✏️", preference: "⭐", memory: "🧠" } as const;

function Chart({ days }: { days: TimelineDay[] }) {
  if (days.length === 0) return <p>No activity data yet</p>;
  const m = Math.max(1, ...days.flatMap((d) => [d.interactions, d.learnings]));
  return (
    <div className="dash-chart">
      {days.map((d, i) => {
        const [y, mo, da] = d.date.split("-").map(Number);
        const date = new Date(y, (mo || 1) - 1, da || 1);
        const note =
          date.toLocaleDateString(undefined, { month: "short", day: "numeric" }) +
          `\n${d.interactions} interactions\n${d.learnings} learnings` +
          (d.corrections > 0 ? `\n${d.corrections} corrections` : "");
        return (
          <div className="dash-day" key={d.date} title={note}>
            <div className="dash-bars">
              <span className="dash-bar" style={{ height: `${Math.max(2, (d.interactions / m) * 100)}%` }} />
              <span className="dash-bar learnings" style={{ height: `${(d.learnings / m) * 100}%` }} />
            </div>
            <small>{i % 3 === 0 || i === days.length - 1 ? date.getDate() : " "}</small>
          </div>
        );
      })}
    </div>
  );
}

// `sources`: the memory store's figures and the training client, handed in by the page.
export function ImprovementDashboard({ onClose, sources }: { onClose: () => void; sources: DashboardSources }) {
  const [data, setData] = useState<Dashboard | null>(null);
  const [training, setTraining] = useState(false);
  const later = useTimers();

  useEffect(() => {
    let live = true;
    void loadDashboard(sources).then((d) => live && setData(d));
    return () => {
      live = false;
    };
  }, [sources]);

  const trainNow = () => {
    setTraining(true);
    sources.training.startTraining().then(
      () =>
        later(() => {
          void sources.training.trainingStatus().then((status) => {
            setData((d) => (d ? { ...d, status } : d));
            setTraining(false);
          });
        }, 5000),
      (error) => {
        console.error("[Quor] Training start failed:", error instanceof Error ? error.message : String(error));
        setTraining(false);
      },
    );
  };

  const now = Date.now();
  const s = data?.stats;
  const categories = s ? Object.entries(s.memoriesByCategory) : [];
  const largest = Math.max(1, ...categories.map(([, n]) => n));
  const check = data?.check;
  const lastTrained = data?.status.lastTrained;
  const lastTrainedAt = lastTrained && lastTrained !== "never" ? Date.parse(lastTrained) : NaN;

  return (
    <section className="dash" aria-label="Improvement Dashboard">
      <h2>Quor is Getting Smarter</h2>
      {!data || !s ? (
        <p role="status" aria-busy="true">
          Loading…
        </p>
      ) : (
        <>
          <div className="dash-tiles">
            <div className="dash-tile">
              <strong>{s.totalInteractions}</strong>Interactions
            </div>
            <div className="dash-tile">
              <strong>{s.memoriesCount}</strong>Learnings
            </div>
            <div className="dash-tile">
              <strong>{s.modelAccuracy !== undefined ? Math.round(s.modelAccuracy * 100) + "%" : "--"}</strong>Accuracy
              {s.modelAccuracy === undefined && <small className="dash-no-data">No data yet</small>}
            </div>
            <div className="dash-tile">
              <strong>{s.streakDays}</strong>Streak Days
            </div>
          </div>
          <div>
            <h3>Activity (Last 14 Days)</h3>
            <small>Interactions · Learnings</small>
            <Chart days={data.timeline} />
          </div>
          <div>
            <h3>Memory Categories</h3>
            {categories.length === 0 ? (
              <p>No memories yet</p>
            ) : (
              s.topCategories.map((c) => (
                <div className="dash-row" key={c.name}>
                  <span>{c.name}</span>
                  <span className="dash-meter">
                    <span style={{ width: `${Math.max(3, (c.count / largest) * 100)}%` }} />
                  </span>
                  <span>{c.count}</span>
                </div>
              ))
            )}
          </div>
          <div>
            <h3>Recent Learnings</h3>
            {data.learnings.length === 0 ? (
              <p>No learnings recorded yet</p>
            ) : (
              <ul className="dash-learnings">
                {data.learnings.slice(0, 20).map((l, i) => {
                  const at = storeTime(l.timestamp);
                  return (
                    <li key={i} data-kind={learningKind(l)}>
                      <span aria-hidden="true">{KIND_MARK[learningKind(l)]}</span> <span className="dash-category">{l.category.replace(/_/g, " ")}</span>{" "}
                      <small>{Number.isFinite(at) ? ageText(at, now) : ""}</small>
                      <div>{l.content}</div>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
          <div>
            <h3>Training Pipeline</h3>
            {!check ? (
              <p>Loading training info...</p>
            ) : (
              <>
                <div className="dash-row" data-row="last-training">
                  Last training: <span>{Number.isFinite(lastTrainedAt) ? ageText(lastTrainedAt, now) : lastTrained && lastTrained !== "never" ? lastTrained : "Never"}</span>
                </div>
                <div className="dash-row">
                  Training examples: <span>{`${check.exampleCount} / ${check.minExamples} min`}</span>
                </div>
                {/* All the probe looks for is the training command on PATH, not the engine itself. */}
                <div className="dash-row" data-row="mlx">
                  MLX Engine: <span>{check.mlxAvailable ? "mlx_lm.lora on PATH" : "mlx_lm.lora not found"}</span>
                </div>
                <div className="dash-row">
                  Status: <span>{training ? "Training..." : check.ready ? "Ready" : "Not ready"}</span>
                </div>
                <div className="dash-meter" aria-hidden="true">
                  <span style={{ width: `${Math.min(100, (check.exampleCount / Math.max(1, check.minExamples)) * 100)}%` }} />
                </div>
                <button disabled={!check.ready || training} onClick={trainNow}>
                  {training ? "Training in progress..." : "Train Now"}
                </button>
              </>
            )}
          </div>
          <div>
            <h3>Improvement Story</h3>
            <p className="dash-story">{"“" + improvementStory(s) + "”"}</p>
          </div>
        </>
      )}
      <button onClick={onClose}>Close</button>
    </section>
  );
}
