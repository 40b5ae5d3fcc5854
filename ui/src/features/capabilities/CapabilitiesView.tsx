// "What can Quor do?": the ready-made requests by category, and every tool the chat can use on
// this platform. The tool list comes from the composition (the tools are another feature's);
// pressing a preset hands its request to `onActivate`, which sends it and closes the view.
import { useState } from "react";
import { rovingKeyDown, tabStop } from "../../lib/roving";
import { PRESET_CATEGORIES, PRESETS } from "./data";
import "./capabilities.css";

export interface ListedTool {
  name: string;
  description: string;
}

export interface CapabilitiesViewProps {
  tools: readonly ListedTool[];
  // Tools that work only on a Mac, and whether the page runs on one.
  macOnly: readonly string[];
  onMac: boolean;
  onClose: () => void;
  onActivate: (prompt: string) => void;
}

// The tools shown: all of them on a Mac, elsewhere those not bound to macOS, in the registry's order.
export function listedTools(tools: readonly ListedTool[], macOnly: readonly string[], onMac: boolean): ListedTool[] {
  return onMac ? [...tools] : tools.filter((t) => !macOnly.includes(t.name));
}

type Tab = "presets" | "tools";
const TABS: readonly Tab[] = ["presets", "tools"];

export function CapabilitiesView({ tools, macOnly, onMac, onClose, onActivate }: CapabilitiesViewProps) {
  const [tab, setTab] = useState<Tab>("presets");
  const [category, setCategory] = useState<string | null>(null);
  const shown = listedTools(tools, macOnly, onMac);
  const presets = category ? PRESETS.filter((p) => p.category === category) : PRESETS;

  return (
    <div className="capabilities">
      <header className="capabilities-header">
        <h2>What can Quor do?</h2>
        <button className="capabilities-close" aria-label="Close" onClick={onClose}>
          ✕
        </button>
      </header>
      <div
        role="tablist"
        aria-label="Capabilities"
        className="capabilities-tabs"
        onKeyDown={(event) => rovingKeyDown(event, (i) => setTab(TABS[i]), "horizontal")}
      >
        <button
          role="tab"
          id="capabilities-tab-presets"
          aria-controls="capabilities-panel-presets"
          aria-selected={tab === "presets"}
          tabIndex={tabStop(0, TABS.indexOf(tab))}
          onClick={() => setTab("presets")}
        >
          Presets
        </button>
        <button
          role="tab"
          id="capabilities-tab-tools"
          aria-controls="capabilities-panel-tools"
          aria-selected={tab === "tools"}
          tabIndex={tabStop(1, TABS.indexOf(tab))}
          onClick={() => setTab("tools")}
        >
          {`All Tools (${shown.length})`}
        </button>
      </div>
      {tab === "presets" ? (
        <div role="tabpanel" id="capabilities-panel-presets" aria-labelledby="capabilities-tab-presets" className="capabilities-presets">
          <div className="capabilities-filters" role="group" aria-label="Categories">
            <button aria-pressed={category === null} onClick={() => setCategory(null)}>
              All
            </button>
            {PRESET_CATEGORIES.map((c) => (
              <button key={c.id} aria-pressed={category === c.id} onClick={() => setCategory(category === c.id ? null : c.id)}>
                <span aria-hidden="true">{c.emoji}</span> {c.label}
              </button>
            ))}
          </div>
          <ul className="capabilities-cards">
            {presets.map((preset) => (
              <li key={preset.id}>
                <button className="capabilities-card" data-preset={preset.id} onClick={() => onActivate(preset.prompt)}>
                  <span className="capabilities-emoji" aria-hidden="true">
                    {preset.emoji}
                  </span>
                  <span className="capabilities-name">{preset.name}</span>
                  <span className="capabilities-description">{preset.description}</span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : (
        <div role="tabpanel" id="capabilities-panel-tools" aria-labelledby="capabilities-tab-tools" tabIndex={0} className="capabilities-tools">
          <ul>
            {shown.map((tool) => (
              <li key={tool.name} data-tool={tool.name}>
                <code>{tool.name}</code>
                <span>{tool.description}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      <footer className="capabilities-footer">
        You can also just ask Quor in natural language — &quot;send a message to Mom&quot;, &quot;play some jazz&quot;, &quot;keep my Mac awake&quot;
      </footer>
    </div>
  );
}
