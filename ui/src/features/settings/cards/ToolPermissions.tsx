// The per-tool policy editor: every listed tool with allow / ask / deny; each press is stored and
// the list read again.
import { useState } from "react";
import type { Permission, ToolSettings } from "../parts";

type Filter = "all" | "dangerous" | "safe";
const PERMISSIONS: Permission[] = ["allow", "ask", "deny"];

export function ToolPermissions({ tools }: { tools: ToolSettings }) {
  const [rows, setRows] = useState(() => tools.policyList());
  const [filter, setFilter] = useState<Filter>("all");
  const reread = () => setRows(tools.policyList());
  const dangerous = rows.filter((r) => r.isDangerous).length;
  const counts: Record<Filter, number> = { all: rows.length, dangerous, safe: rows.length - dangerous };
  const labels: Record<Filter, string> = { all: "All", dangerous: "Dangerous", safe: "Safe" };
  const shown = rows.filter((r) => filter === "all" || (filter === "dangerous") === r.isDangerous);
  return (
    <div className="card permissions">
      <div className="card-head">
        <h4>Tool Permissions</h4>
        <button
          onClick={() => {
            tools.resetPolicy();
            reread();
          }}
        >
          Reset to defaults
        </button>
      </div>
      <div className="choices" role="group" aria-label="Filter">
        {(Object.keys(labels) as Filter[]).map((f) => (
          <button key={f} aria-pressed={filter === f} className={filter === f ? "on" : ""} onClick={() => setFilter(f)}>
            {`${labels[f]} (${counts[f]})`}
          </button>
        ))}
      </div>
      <ul className="policy" aria-label="Tool policy">
        {shown.map((row) => (
          <li key={row.name} className="row" data-tool={row.name}>
            {row.isDangerous && (
              <span className="warn" aria-label="dangerous">
                ⚠
              </span>
            )}
            <span className="tool-name">{row.name}</span>
            <span className="choices" role="group" aria-label={row.name}>
              {PERMISSIONS.map((p) => (
                <button
                  key={p}
                  aria-pressed={row.permission === p}
                  className={row.permission === p ? "on" : ""}
                  onClick={() => {
                    tools.setPermission(row.name, p);
                    reread();
                  }}
                >
                  {p}
                </button>
              ))}
            </span>
          </li>
        ))}
      </ul>
      <p className="muted">
        Allow: Tool runs immediately. Ask: Shows approval dialog first. Deny: Tool is blocked. Dangerous tools (shell, file write, messaging) default to
        &quot;Ask&quot;.
      </p>
    </div>
  );
}
