// The local model library: the installed models with their sizes and a delete, the built-in
// catalogue with one download at a time, and a pull by any name.
import { useCallback, useEffect, useRef, useState } from "react";
import { inferenceAddress, INFERENCE_SERVER } from "../../lib/inferenceServer";
import { listModels, pullModelStream, pullPercent, type ModelEntry } from "../../lib/ollama";
import { CATALOGUE, CATEGORIES, countLine, formatSize, isInstalled, MODEL_LIBRARY_ADDRESS, type CatalogueEntry, type CategoryId } from "./catalogue";
import "./models.css";

type Tab = "installed" | "browse" | "custom";

// Deletes go to the main server, whatever address the page's model client uses.
export async function deleteModel(name: string): Promise<void> {
  await fetch(`${inferenceAddress(INFERENCE_SERVER.mainPort)}/api/delete`, {
    method: "DELETE",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name }),
  });
}

function paramSize(model: ModelEntry): string {
  const details = model.details as { parameter_size?: unknown } | undefined;
  return typeof details?.parameter_size === "string" && details.parameter_size ? details.parameter_size : "?";
}

function Progress({ percent }: { percent: number }) {
  return (
    <span className="model-progress">
      <span className="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        <span style={{ width: `${percent}%` }} />
      </span>
      <span className="percent">{percent}%</span>
    </span>
  );
}

export function ModelManager() {
  const [tab, setTab] = useState<Tab>("installed");
  const [installed, setInstalled] = useState<ModelEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [downloading, setDownloading] = useState<{ name: string; percent: number } | null>(null);
  const [filter, setFilter] = useState<CategoryId | "all">("all");
  const [failure, setFailure] = useState("");
  const [custom, setCustom] = useState({ name: "", busy: false, status: "", percent: 0 });
  const live = useRef(true);
  const pulls = useRef(new Set<AbortController>());
  const browsePull = useRef<AbortController | null>(null);
  const customPull = useRef<AbortController | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    const models = await listModels();
    if (!live.current) return;
    setInstalled(models);
    setLoading(false);
  }, []);

  useEffect(() => {
    live.current = true;
    const running = pulls.current;
    void load();
    return () => {
      live.current = false;
      for (const pull of running) pull.abort();
    };
  }, [load]);

  const started = () => {
    const controller = new AbortController();
    pulls.current.add(controller);
    return controller;
  };

  const remove = async (name: string) => {
    setDeleting(name);
    try {
      await deleteModel(name);
      if (live.current) await load();
    } catch {
      // a failed delete leaves the list as it was
    } finally {
      if (live.current) setDeleting(null);
    }
  };

  const download = async (entry: CatalogueEntry) => {
    if (downloading) return;
    const controller = started();
    browsePull.current = controller;
    setDownloading({ name: entry.name, percent: 0 });
    setFailure("");
    const outcome = await pullModelStream(entry.name, {
      signal: controller.signal,
      onProgress: (_status, completed, total) => {
        const p = pullPercent(completed, total);
        if (p !== null && live.current) setDownloading({ name: entry.name, percent: p });
      },
    });
    pulls.current.delete(controller);
    browsePull.current = null;
    if (!live.current) return;
    setDownloading(null);
    if (outcome.kind === "success" || outcome.kind === "ended") await load();
    else if (outcome.kind !== "aborted") setFailure(`Failed to download ${entry.displayName}`);
  };

  const pullCustom = async () => {
    const name = custom.name.trim();
    if (!name || custom.busy) return;
    const controller = started();
    customPull.current = controller;
    setCustom((c) => ({ ...c, busy: true, percent: 0, status: "Starting download..." }));
    const outcome = await pullModelStream(name, {
      signal: controller.signal,
      onProgress: (status, completed, total) => {
        if (!live.current) return;
        const p = pullPercent(completed, total);
        setCustom((c) => ({ ...c, status, percent: p ?? c.percent }));
      },
    });
    pulls.current.delete(controller);
    customPull.current = null;
    if (!live.current) return;
    if (outcome.kind === "success" || outcome.kind === "ended") {
      setCustom({ name: "", busy: false, status: "Done!", percent: 100 });
      await load();
    } else {
      setCustom((c) => ({ ...c, busy: false, status: outcome.kind === "aborted" ? "" : "Download failed." }));
    }
  };

  const entries = filter === "all" ? CATALOGUE : CATALOGUE.filter((e) => e.category === filter);

  return (
    <div className="model-manager">
      <div className="tabs" role="tablist">
        {(["installed", "browse", "custom"] as const).map((t) => (
          <button key={t} role="tab" aria-selected={tab === t} onClick={() => setTab(t)}>
            {t === "installed" ? "Installed" : t === "browse" ? "Browse" : "Custom"}
          </button>
        ))}
      </div>

      {tab === "installed" && (
        <div className="installed">
          <div className="row-head">
            <span>{countLine(installed.length)}</span>
            <button aria-label="Refresh models" className={loading ? "refresh spinning" : "refresh"} onClick={() => void load()}>
              ↻
            </button>
          </div>
          {loading && installed.length === 0 ? (
            <p>Loading...</p>
          ) : installed.length === 0 ? (
            <p>No models installed. Browse the catalog to download one.</p>
          ) : (
            <ul>
              {installed.map((model) => (
                <li key={model.name} data-model={model.name}>
                  <span className="name">{model.name}</span>
                  <span className="meta">{`${paramSize(model)} params · ${formatSize(typeof model.size === "number" ? model.size : 0)}`}</span>
                  <button aria-label={`Delete ${model.name}`} disabled={deleting === model.name} onClick={() => void remove(model.name)}>
                    Delete
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}

      {tab === "browse" && (
        <div className="browse">
          <div className="filters">
            <button aria-pressed={filter === "all"} onClick={() => setFilter("all")}>
              All
            </button>
            {CATEGORIES.map((c) => (
              <button key={c.id} aria-pressed={filter === c.id} onClick={() => setFilter(c.id)}>
                {c.emoji} {c.label}
              </button>
            ))}
          </div>
          {failure && !downloading && <p className="error">{failure}</p>}
          <ul>
            {entries.map((entry) => (
              <li key={entry.name} data-entry={entry.name}>
                <span className="name">{entry.displayName}</span>
                <span className="params">{entry.params}</span>
                <span className="description">{entry.description}</span>
                <span className="size">{entry.size}</span>
                {isInstalled(entry, installed) ? (
                  <span className="installed-mark">Installed</span>
                ) : downloading?.name === entry.name ? (
                  <>
                    <Progress percent={downloading.percent} />
                    <button onClick={() => browsePull.current?.abort()}>Cancel</button>
                  </>
                ) : (
                  <button disabled={downloading !== null} onClick={() => void download(entry)}>
                    Download
                  </button>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}

      {tab === "custom" && (
        <div className="custom">
          <label>
            Ollama model name
            <input
              value={custom.name}
              placeholder="e.g. mistral:latest"
              onChange={(e) => setCustom((c) => ({ ...c, name: e.target.value }))}
              onKeyDown={(e) => {
                if (e.key === "Enter") void pullCustom();
              }}
            />
          </label>
          <button disabled={!custom.name || custom.busy} onClick={() => void pullCustom()}>
            Pull
          </button>
          {custom.busy && (
            <>
              <Progress percent={custom.percent} />
              <button onClick={() => customPull.current?.abort()}>Cancel</button>
            </>
          )}
          {custom.status && <p className="status">{custom.status}</p>}
          <p className="note">
            Enter any model from{" "}
            <a href={MODEL_LIBRARY_ADDRESS} target="_blank" rel="noopener noreferrer">
              {MODEL_LIBRARY_ADDRESS.replace(/^https:\/\//, "")}
            </a>
          </p>
        </div>
      )}
    </div>
  );
}
