// The "Background Agents" sheet: the backend's scheduled tasks with their switches, runs and
// deletes, the presets and the task editor, and the waiting results as a briefing.
import { ACTION_KINDS, actionCount, actionValue, canAddAction, kindLabel, PRESETS, relativeTime, scheduleWords, type ActionDraft } from "./records";
import { useBackground, type BackgroundDeps } from "./useBackground";
import "./background.css";

// What the sheet's parts read of its one state.
type Background = ReturnType<typeof useBackground>;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, Number.isFinite(value) ? Math.trunc(value) : low));

export function BackgroundScreen({ onClose, ...deps }: { onClose: () => void } & BackgroundDeps) {
  // Each tab takes the parts of the one state it reads.
  const background = useBackground(deps);
  const { tab, saving, saveable, setTab, loadTasks, save, tabLabel } = background;

  return (
    <div className="bg-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="bg-sheet">
        <header>
          <h2>Background Agents</h2>
          <button aria-label="Close background agents" onClick={onClose}>
            ✕
          </button>
        </header>
        <div className="tabs" role="tablist">
          {(["tasks", "briefing", "add"] as const).map((t) => (
            <button key={t} role="tab" aria-selected={tab === t} onClick={() => setTab(t)}>
              {tabLabel(t)}
            </button>
          ))}
        </div>

        {tab === "tasks" && <TasksTab {...background} />}

        {tab === "briefing" && <BriefingTab {...background} />}

        {tab === "add" && <EditorTab {...background} />}

        <footer>
          <button onClick={() => void loadTasks()}>Refresh</button>
          <button onClick={onClose}>Close</button>
          {tab === "add" && (
            <button className="primary" disabled={!saveable} onClick={() => void save()}>
              {saving ? "Saving..." : "Save Task"}
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}

// The scheduled tasks with their switches, runs and deletes, and the presets.
function TasksTab({
  tasks,
  runningId,
  adding,
  toggle,
  runNow,
  remove,
  addPreset,
}: Pick<Background, "tasks" | "runningId" | "adding" | "toggle" | "runNow" | "remove" | "addPreset">) {
  return (
    <div className="bg-tasks">
      {tasks.length === 0 ? (
        <div className="empty">
          <p className="title">No background tasks</p>
          <p>Add a task or use a preset to get started.</p>
          {PRESETS.map((preset) => (
            <button key={preset.name} className="preset" disabled={adding} onClick={() => void addPreset(preset)}>
              <span className="name">{preset.name}</span>
              <span className="description">{preset.description}</span>
            </button>
          ))}
        </div>
      ) : (
        <>
          <ul>
            {tasks.map((task) => (
              <li key={task.id} data-task={task.id}>
                <div className="line">
                  <span className="name">{task.name}</span>
                  <span className="schedule">{scheduleWords(task.schedule)}</span>
                  {task.last_result === "success" && <span className="ok" aria-label="Succeeded">✓</span>}
                  {task.last_result === "failed" && <span className="bad" aria-label="Failed">✗</span>}
                </div>
                <p className="description">{task.description}</p>
                <p className="meta">
                  {actionCount(task.actions.length)}
                  {task.last_run && <> · Last run: {relativeTime(task.last_run)}</>}
                </p>
                <div className="buttons">
                  <button
                    role="switch"
                    aria-checked={task.enabled}
                    title={task.enabled ? "Disable" : "Enable"}
                    aria-label={task.enabled ? "Disable" : "Enable"}
                    onClick={() => void toggle(task)}
                  >
                    {task.enabled ? "On" : "Off"}
                  </button>
                  <button disabled={runningId === task.id} onClick={() => void runNow(task)}>
                    {runningId === task.id && <span className="spinner" aria-hidden="true" />}Run now
                  </button>
                  <button onClick={() => void remove(task)}>Delete</button>
                </div>
              </li>
            ))}
          </ul>
          <div className="presets">
            <span>Quick add presets:</span>
            {PRESETS.map((preset) => (
              <button key={preset.name} disabled={adding} onClick={() => void addPreset(preset)}>
                {preset.name}
              </button>
            ))}
          </div>
        </>
      )}
    </div>
  );
}

// The waiting results, each opened for its actions' outputs.
function BriefingTab({ results, expanded, clearAll, toggleRow }: Pick<Background, "results" | "expanded" | "clearAll" | "toggleRow">) {
  return (
    <div className="bg-briefing">
      <div className="line">
        <h3>Morning Briefing</h3>
        {results.length > 0 && <button onClick={() => void clearAll()}>Clear all</button>}
      </div>
      {results.length === 0 ? (
        <div className="empty">
          <p className="title">No briefing results yet</p>
          <p>Results will appear here after background tasks run.</p>
        </div>
      ) : (
        <ul>
          {results.map((result, i) => {
            const key = `${result.task_id}:${i}`;
            const open = expanded.has(key);
            return (
              <li key={key} data-result={key}>
                <button className="result-row" aria-expanded={open} onClick={() => toggleRow(key)}>
                  <span className={result.success ? "ok" : "bad"}>{result.success ? "✓" : "✗"}</span>
                  <span className="name">{result.task_name}</span>
                  <span className="summary">{result.summary}</span>
                  <span className="when">{relativeTime(result.timestamp)}</span>
                </button>
                {open && (
                  <div className="details">
                    {(Array.isArray(result.details) ? result.details : []).map((detail, j) => (
                      <div key={j} className="detail">
                        <span className={detail.success ? "ok" : "bad"}>{detail.success ? "✓" : "✗"}</span>
                        <span className="action">{detail.action}</span>
                        <pre>{detail.output || "(no output)"}</pre>
                      </div>
                    ))}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

// A new task: its name and description, its schedule and its actions.
function EditorTab(props: Pick<Background, "editor" | "setEditor" | "addAction">) {
  const { editor, setEditor } = props;
  return (
    <div className="bg-editor">
      <label>
        Task Name
        <input value={editor.name} placeholder="e.g. Monitor deployment" onChange={(e) => setEditor((x) => ({ ...x, name: e.target.value }))} />
      </label>
      <label>
        Description
        <input
          value={editor.description}
          placeholder="What does this task do?"
          onChange={(e) => setEditor((x) => ({ ...x, description: e.target.value }))}
        />
      </label>
      <ScheduleFields editor={editor} setEditor={setEditor} />
      <ActionFields {...props} />
    </div>
  );
}

// When a task runs: every few minutes, daily at a time, or once.
function ScheduleFields({ editor, setEditor }: Pick<Background, "editor" | "setEditor">) {
  return (
    <fieldset>
      <legend>Schedule</legend>
      <div className="choice">
        {(["interval", "daily", "once"] as const).map((k) => (
          <button key={k} aria-pressed={editor.kind === k} onClick={() => setEditor((x) => ({ ...x, kind: k }))}>
            {k === "interval" ? "Interval" : k === "daily" ? "Daily" : "Once"}
          </button>
        ))}
      </div>
      {editor.kind === "interval" && (
        <label>
          Every{" "}
          <input
            type="number"
            min={1}
            aria-label="Minutes"
            value={editor.minutes}
            onChange={(e) => setEditor((x) => ({ ...x, minutes: Math.max(1, Math.trunc(Number(e.target.value)) || 1) }))}
          />{" "}
          minutes
        </label>
      )}
      {editor.kind === "daily" && (
        <label>
          At{" "}
          <input
            type="number"
            min={0}
            max={23}
            aria-label="Hour"
            value={editor.hour}
            onChange={(e) => setEditor((x) => ({ ...x, hour: clamp(Number(e.target.value), 0, 23) }))}
          />
          :
          <input
            type="number"
            min={0}
            max={59}
            aria-label="Minute"
            value={editor.minute}
            onChange={(e) => setEditor((x) => ({ ...x, minute: clamp(Number(e.target.value), 0, 59) }))}
          />
        </label>
      )}
      {editor.kind === "once" && (
        <input type="datetime-local" aria-label="Run at" value={editor.once} onChange={(e) => setEditor((x) => ({ ...x, once: e.target.value }))} />
      )}
    </fieldset>
  );
}

// The task's actions and the editor of the next one.
function ActionFields({ editor, setEditor, addAction }: Pick<Background, "editor" | "setEditor" | "addAction">) {
  const draftKind = ACTION_KINDS.find((k) => k.kind === editor.draft.kind)!;
  return (
    <fieldset>
      <legend>{`Actions (${editor.actions.length})`}</legend>
      <ul>
        {editor.actions.map((action, i) => (
          <li key={i}>
            <span className="kind">{kindLabel(action.type)}</span>
            <span className="value">{actionValue(action)}</span>
            <button aria-label={`Remove action ${i + 1}`} onClick={() => setEditor((x) => ({ ...x, actions: x.actions.filter((_, j) => j !== i) }))}>
              ✕
            </button>
          </li>
        ))}
      </ul>
      {editor.actionOpen ? (
        <div className="action-editor">
          <select
            aria-label="Action kind"
            value={editor.draft.kind}
            onChange={(e) => setEditor((x) => ({ ...x, draft: { ...x.draft, kind: e.target.value as ActionDraft["kind"] } }))}
          >
            {ACTION_KINDS.map((k) => (
              <option key={k.kind} value={k.kind}>
                {k.label}
              </option>
            ))}
          </select>
          {editor.draft.kind === "check_url" ? (
            <>
              <input
                aria-label="URL"
                placeholder="URL to check"
                value={editor.draft.url}
                onChange={(e) => setEditor((x) => ({ ...x, draft: { ...x.draft, url: e.target.value } }))}
                onKeyDown={(e) => e.key === "Enter" && addAction()}
              />
              <input
                type="number"
                aria-label="Expected status"
                placeholder="200"
                value={editor.draft.expectStatus}
                onChange={(e) => setEditor((x) => ({ ...x, draft: { ...x.draft, expectStatus: Math.trunc(Number(e.target.value)) || 0 } }))}
              />
            </>
          ) : (
            <input
              aria-label="Action value"
              placeholder={draftKind.placeholder}
              value={editor.draft.value}
              onChange={(e) => setEditor((x) => ({ ...x, draft: { ...x.draft, value: e.target.value } }))}
              onKeyDown={(e) => e.key === "Enter" && addAction()}
            />
          )}
          <button disabled={!canAddAction(editor.draft)} onClick={addAction}>
            Add
          </button>
          <button onClick={() => setEditor((x) => ({ ...x, actionOpen: false }))}>Cancel</button>
        </div>
      ) : (
        <button onClick={() => setEditor((x) => ({ ...x, actionOpen: true }))}>Add Action</button>
      )}
    </fieldset>
  );
}
