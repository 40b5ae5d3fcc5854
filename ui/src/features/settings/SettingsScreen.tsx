// The settings sheet: Basic and Advanced, four sections each, opened on the section the address
// asks for. Escape and the close button close it (the overlay's dialog handles Escape).
import { useEffect, useState } from "react";
import { AdvancedIMessageCard, BasicIMessageCard } from "./cards/IMessageCards";
import { ChannelsCard } from "./cards/ChannelsCard";
import { CloudSettings } from "./cards/CloudSettings";
import { DatingCard } from "./cards/DatingCard";
import { GatewayRow, LocalGatewayCard } from "./cards/Gateway";
import { Privacy } from "./cards/Privacy";
import { SelfDirectedCard } from "./cards/SelfDirectedCard";
import { ToolPermissions } from "./cards/ToolPermissions";
import { VoiceWakeCard } from "./cards/VoiceWakeCard";
import type { SettingsParts } from "./parts";
import { RemoteAccessCard } from "./remote/RemoteAccessCard";
import { openingFor, sectionOf, SECTIONS, SIGNED_OUT_PROFILE, switchMode, type Mode, type SectionId } from "./sections";
import "./settings.css";

export interface SettingsPanelProps {
  tab: string | null;
  onClose: () => void;
  openPanel?: (panel: "capabilities" | "background", tab?: string | null) => void;
}

type Health = "checking" | "connected" | "offline";

function HealthRow({ name, note, probe }: { name: string; note: string; probe: () => Promise<boolean> }) {
  const [state, setState] = useState<Health>("checking");
  useEffect(() => {
    let live = true;
    void probe()
      // A probe that fails shows the service as offline.
      .catch(() => false)
      .then((up) => live && setState(up ? "connected" : "offline"));
    return () => {
      live = false;
    };
  }, [probe]);
  return (
    <div className="row health" data-health={name}>
      <div>
        <span>{name}</span>
        <p className="muted">{note}</p>
      </div>
      <span className={"state " + state}>{state === "connected" ? "Connected" : state === "offline" ? "Offline" : "…"}</span>
    </div>
  );
}

const offline = async () => false;

function Overview({ openPanel, serverOnline = offline, internetOnline = offline }: Pick<SettingsPanelProps, "openPanel"> & Pick<SettingsParts, "serverOnline" | "internetOnline">) {
  return (
    <>
      <h4>System Health</h4>
      <div className="card">
        <HealthRow name="Ollama" note="Local AI runtime" probe={serverOnline} />
        <HealthRow name="Internet" note="Cloud escalation" probe={internetOnline} />
        <GatewayRow />
      </div>
      <h4>Quick Launch</h4>
      <div className="quick">
        <button disabled={!openPanel} onClick={() => openPanel?.("capabilities")}>
          <strong>Capabilities</strong>
          <span>60+ tools &amp; presets</span>
        </button>
        <button disabled={!openPanel} onClick={() => openPanel?.("background")}>
          <strong>Background Tasks</strong>
          <span>Briefings &amp; automation</span>
        </button>
      </div>
    </>
  );
}

function Account({ parts }: { parts: SettingsParts }) {
  const user = parts.currentUser?.() ?? null;
  const name = user ? user.displayName || "User" : "Not signed in";
  return (
    <>
      <h4>Account</h4>
      <div className="card account">
        <span className="badge">{user?.displayName ? user.displayName[0].toUpperCase() : "?"}</span>
        <div>
          <strong>{name}</strong>
          {user && <p className="muted">{user.email}</p>}
        </div>
      </div>
    </>
  );
}

function SectionBody({ id, parts, openPanel, toAutomation }: { id: SectionId; parts: SettingsParts; openPanel: SettingsPanelProps["openPanel"]; toAutomation: () => void }) {
  const { ModelLibrary, tools } = parts;
  switch (id) {
    case "overview":
      return <Overview openPanel={openPanel} serverOnline={parts.serverOnline} internetOnline={parts.internetOnline} />;
    case "models":
      return (
        <>
          {parts.cloudConfig && parts.testCloudKey && <CloudSettings testKey={parts.testCloudKey} store={parts.cloudConfig} />}
          <h4>Local Model Library</h4>
          {ModelLibrary && <ModelLibrary />}
        </>
      );
    case "messaging":
      return (
        <>
          <BasicIMessageCard onAdvanced={toAutomation} api={parts.api} imessage={parts.imessage} storage={parts.storage} />
          <VoiceWakeCard control={parts.voiceWake} storage={parts.storage} />
        </>
      );
    case "profile":
      return <Account parts={parts} />;
    case "automation":
      return (
        <>
          <AdvancedIMessageCard api={parts.api} imessage={parts.imessage} storage={parts.storage} />
          <h4>Channels &amp; Background Tasks</h4>
          <ChannelsCard tools={tools} storage={parts.storage} />
        </>
      );
    case "permissions":
      return tools ? <ToolPermissions tools={tools} /> : null;
    case "system":
      return (
        <>
          <h4>Autonomous Mode</h4>
          {parts.selfDirected && <SelfDirectedCard flag={parts.selfDirected} />}
          <h4>Remote Access</h4>
          {parts.currentUser?.() && parts.service ? <RemoteAccessCard service={parts.service} api={parts.api} /> : <p className="muted">Sign in to enable remote access.</p>}
          <LocalGatewayCard api={parts.api} />
        </>
      );
    case "dating-privacy":
      return (
        <>
          {parts.dating && <DatingCard dating={parts.dating} />}
          <h4>Privacy</h4>
          <Privacy cloudMode={parts.cloudMode} />
        </>
      );
  }
}

export function SettingsScreen({ tab, onClose, openPanel, parts }: SettingsPanelProps & { parts: SettingsParts }) {
  const [mode, setMode] = useState<Mode>(() => openingFor(tab).mode);
  const [section, setSection] = useState<SectionId>(() => openingFor(tab).section);
  // A new request while open opens its section, as a fresh opening does.
  useEffect(() => {
    const opening = openingFor(tab);
    setMode(opening.mode);
    setSection(opening.section);
  }, [tab]);

  const toMode = (next: Mode) => {
    setSection(switchMode(next, section));
    setMode(next);
  };
  const current = sectionOf(mode, section);
  const other: Mode = mode === "basic" ? "advanced" : "basic";
  return (
    <div className="settings" data-mode={mode} data-section={current.id}>
      <header className="settings-head">
        <span className="presence-dot" aria-hidden="true" />
        <h2>Settings</h2>
        <div className="modes" role="group" aria-label="Mode">
          <button aria-pressed={mode === "basic"} onClick={() => toMode("basic")}>
            Basic
          </button>
          <button aria-pressed={mode === "advanced"} onClick={() => toMode("advanced")}>
            Advanced
          </button>
        </div>
        <span className="hint">ESC</span>
        <button aria-label="Close settings" onClick={onClose}>
          ✕
        </button>
      </header>
      <div className="settings-body">
        <nav aria-label="Sections">
          <h3>{mode === "basic" ? "Essential" : "Power User"}</h3>
          {SECTIONS[mode].map((s) => (
            <button key={s.id} aria-current={s.id === current.id ? "page" : undefined} onClick={() => setSection(s.id)}>
              <span aria-hidden="true">{s.icon}</span> {s.label}
            </button>
          ))}
          <button className="switch-mode" onClick={() => toMode(other)}>
            {mode === "basic" ? (
              <>
                <span>→ Advanced</span>
                <span>Permissions, automation,</span>
                <span>system &amp; dating</span>
              </>
            ) : (
              <>
                <span>← Basic</span>
                <span>Models, messaging,</span>
                <span>profile &amp; overview</span>
              </>
            )}
          </button>
        </nav>
        <main className="section" key={mode + current.id}>
          <div className="section-head">
            <span aria-hidden="true">{current.icon}</span>
            <h3>{current.label}</h3>
            <p className="muted">{current.id === "profile" && !parts.currentUser?.() ? SIGNED_OUT_PROFILE : current.description}</p>
          </div>
          <SectionBody
            id={current.id}
            parts={parts}
            openPanel={openPanel}
            toAutomation={() => {
              setMode("advanced");
              setSection("automation");
            }}
          />
        </main>
      </div>
    </div>
  );
}
