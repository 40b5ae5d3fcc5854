// The local model library: the installed models with their sizes and a delete, the built-in
// catalogue with one download at a time, and a pull by any name.
import type { ComponentType } from "react";
import type { ModelEntry } from "../../lib/ollama";
import { CATALOGUE, CATEGORIES, countLine, formatSize, isInstalled, MODEL_LIBRARY_ADDRESS } from "./catalogue";
import { useModelManager, type LibraryModels } from "./useModelManager";
import "./models.css";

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

export function ModelManager({ models }: { models: LibraryModels }) {
  // Each tab takes the parts of the one state it reads.
  const manager = useModelManager(models);
  const { tab, setTab } = manager;

  return (
    <div className="model-manager">
      <div className="tabs" role="tablist">
        {(["installed", "browse", "custom"] as const).map((t) => (
          <button key={t} role="tab" aria-selected={tab === t} onClick={() => setTab(t)}>
            {t === "installed" ? "Installed" : t === "browse" ? "Browse" : "Custom"}
          </button>
        ))}
      </div>

      {tab === "installed" && <InstalledTab {...manager} />}

      {tab === "browse" && <BrowseTab {...manager} />}

      {tab === "custom" && <CustomTab {...manager} />}
    </div>
  );
}

// What the library's tabs read of its one state.
type Manager = ReturnType<typeof useModelManager>;

// The installed models, their sizes and a delete each.
function InstalledTab({
  installed,
  loading,
  deleting,
  deleteFailure,
  load,
  remove,
}: Pick<Manager, "installed" | "loading" | "deleting" | "deleteFailure" | "load" | "remove">) {
  return (
    <div className="installed">
      <div className="row-head">
        <span>{countLine(installed.length)}</span>
        <button aria-label="Refresh models" className={loading ? "refresh spinning" : "refresh"} onClick={() => void load()}>
          ↻
        </button>
      </div>
      {deleteFailure && <p className="error">{deleteFailure}</p>}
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
  );
}

// The built-in catalogue by category, one download at a time.
function BrowseTab({
  installed,
  downloading,
  filter,
  failure,
  setFilter,
  download,
  cancelDownload,
}: Pick<Manager, "installed" | "downloading" | "filter" | "failure" | "setFilter" | "download" | "cancelDownload">) {
  const entries = filter === "all" ? CATALOGUE : CATALOGUE.filter((e) => e.category === filter);
  return (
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
                <button onClick={cancelDownload}>Cancel</button>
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
  );
}

// A pull by any name the model server knows.
function CustomTab({ custom, setCustomName, pullCustom, cancelCustom }: Pick<Manager, "custom" | "setCustomName" | "pullCustom" | "cancelCustom">) {
  return (
    <div className="custom">
      <label>
        Ollama model name
        <input
          value={custom.name}
          placeholder="e.g. mistral:latest"
          onChange={(e) => setCustomName(e.target.value)}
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
          <button onClick={cancelCustom}>Cancel</button>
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
  );
}

// The library as the settings screen draws it: bound to the page's model client.
export function modelLibrary(models: LibraryModels): ComponentType {
  return function ModelLibrary() {
    return <ModelManager models={models} />;
  };
}
