// The iMessage cards: the basic one (switch and reply mode) and the advanced one (behaviour,
// whitelist, Contacts import). Every control writes through at once. What the backend holds wins:
// when a write fails, the card reads the backend's value again and shows that.
import { useEffect, useState, type ReactNode } from "react";
import { Dialog } from "../../../lib/Dialog";
import type { AutoReplySettings, IMessage, ReplyMode } from "../../../lib/imessage";
import { STORAGE_KEYS, type PageStorage } from "../../../lib/storageKeys";
import type { SettingsApi } from "../api";
import { ChipList, Choices, Switch } from "../controls";
import { CONTACTS_SCRIPT, parseContacts, union, whitelistLine, withEntry, type ContactCandidate } from "../whitelist";

const REPLY_MODES = [
  { value: "auto", label: "Auto-send" },
  { value: "draft", label: "Draft first" },
  { value: "notify", label: "Notify only" },
] as const;
const CHATTINESS = [
  { value: "minimal", label: "Brief (1-5 words)" },
  { value: "normal", label: "Normal (1-2 lines)" },
  { value: "chatty", label: "Chatty (2-3 lines)" },
] as const;
const SPEEDS = [
  { value: "instant", label: "Instant" },
  { value: "natural", label: "Human-like (3-5s)" },
  { value: "slow", label: "Slow (8-15s)" },
] as const;
const MAX_REPLIES = [3, 5, 10, 20, 50];

interface MonitorStatus {
  enabled: boolean | null;
  replyMode: ReplyMode | null;
}

// The cards' commands, the page's iMessage settings and switches, and the page's storage, where
// the monitor switch's value is kept.
export interface IMessageCardDeps {
  api: Pick<SettingsApi, "inWindow" | "monitorStatus" | "appleScript">;
  imessage: IMessage;
  storage: Pick<PageStorage, "writeFlag">;
}

// What the backend's monitor holds; fields it could not say are null.
async function monitorStatus(api: IMessageCardDeps["api"]): Promise<MonitorStatus> {
  try {
    const { enabled, replyMode: mode } = await api.monitorStatus();
    return {
      enabled,
      replyMode: mode === "auto" || mode === "draft" || mode === "notify" ? mode : null,
    };
  } catch {
    // A monitor that cannot answer says nothing: the card keeps what it shows.
    return { enabled: null, replyMode: null };
  }
}

// The monitor switch: it moves only once its command succeeded; after a failure it shows what
// the monitor reports (and stores that as the switch's value), else what it showed before.
function useMonitorSwitch({ api, imessage, storage }: IMessageCardDeps): [boolean, () => Promise<void>] {
  const [on, setOn] = useState(() => imessage.imessageEnabled());
  const flip = async () => {
    const next = !on;
    try {
      await (next ? imessage.startMonitor() : imessage.stopMonitor());
      setOn(next);
    } catch {
      if (!api.inWindow()) return;
      const { enabled } = await monitorStatus(api);
      if (enabled !== null) {
        storage.writeFlag(STORAGE_KEYS.imessageEnabled, enabled);
        setOn(enabled);
      } else setOn(imessage.imessageEnabled());
    }
  };
  return [on, flip];
}

function useReplyMode({ api, imessage }: IMessageCardDeps): [ReplyMode, (mode: ReplyMode) => void] {
  const [mode, setMode] = useState<ReplyMode>(() => imessage.loadAutoReplySettings().replyMode);
  const choose = (next: ReplyMode) => {
    setMode(next);
    // The choice did not reach the backend: show the mode it really has.
    imessage.setReplyMode(next).catch(async () => {
      const { replyMode } = await monitorStatus(api);
      if (replyMode) {
        imessage.saveAutoReplySettings({ replyMode });
        setMode(replyMode);
      }
    });
  };
  return [mode, choose];
}

// How both iMessage cards open: the monitor switch and, while it is on, the reply mode and what
// the card adds below it. The cards hold the state, so both read and write it the same way.
function MonitorHead({
  on,
  flip,
  mode,
  chooseMode,
  children,
}: {
  on: boolean;
  flip: () => Promise<void>;
  mode: ReplyMode;
  chooseMode: (mode: ReplyMode) => void;
  children?: ReactNode;
}) {
  return (
    <>
      <div className="card-head">
        <h4>iMessage Auto-Reply</h4>
        <Switch label="iMessage Auto-Reply" on={on} onChange={() => void flip()} />
      </div>
      {on && (
        <>
          <h5>Reply Mode</h5>
          <Choices label="Reply Mode" options={REPLY_MODES} value={mode} onChange={chooseMode} />
          {children}
        </>
      )}
    </>
  );
}

export function BasicIMessageCard({ onAdvanced, ...deps }: { onAdvanced: () => void } & IMessageCardDeps) {
  const [on, flip] = useMonitorSwitch(deps);
  const [mode, chooseMode] = useReplyMode(deps);
  return (
    <div className="card imessage">
      <MonitorHead on={on} flip={flip} mode={mode} chooseMode={chooseMode} />
      <button className="link" onClick={onAdvanced}>
        Whitelist, rate limits, personality → Advanced
      </button>
    </div>
  );
}

function Behavior({ imessage }: Pick<IMessageCardDeps, "imessage">) {
  const [settings, setSettings] = useState<AutoReplySettings>(() => imessage.loadAutoReplySettings());
  const change = (patch: Partial<AutoReplySettings>) => setSettings(imessage.saveAutoReplySettings(patch));
  return (
    <>
      <h5>Behavior</h5>
      <label className="field-label">How chatty?</label>
      <Choices label="How chatty?" options={CHATTINESS} value={settings.chattiness} onChange={(chattiness) => change({ chattiness })} />
      <label className="field-label">Reply speed</label>
      <Choices label="Reply speed" options={SPEEDS} value={settings.replySpeed} onChange={(replySpeed) => change({ replySpeed })} />
      <label className="field-label">
        Max replies/hour per contact
        <select value={settings.maxRepliesPerHour} onChange={(e) => change({ maxRepliesPerHour: Number(e.target.value) })}>
          {MAX_REPLIES.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      </label>
      <div className="row">
        <div>
          <span>Proactive outreach</span>
          <p className="muted">Quor can initiate conversations with whitelisted contacts</p>
        </div>
        <Switch label="Proactive outreach" on={settings.allowProactive} onChange={() => change({ allowProactive: !settings.allowProactive })} />
      </div>
      <label className="field-label">
        Custom personality (optional)
        <input
          placeholder="e.g. 'Friendly but professional, use Swedish'"
          value={settings.personality}
          onChange={(e) => change({ personality: e.target.value })}
        />
      </label>
      <label className="field-label">
        Your name (used in replies)
        <input placeholder="Your name" value={settings.ownerName} onChange={(e) => change({ ownerName: e.target.value })} />
      </label>
    </>
  );
}

// The list shown changes at once; when the backend refuses it, the list the backend still holds
// is read back and shown instead.
// Every edit writes the whole list, which replaces the stored one: so a list that could not be read
// is not editable at all (an edit of the empty list shown would wipe every stored contact).
function useWhitelist(imessage: IMessageCardDeps["imessage"]): { list: string[]; loading: boolean; unreadable: boolean; send: (next: string[]) => void } {
  const [list, setList] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [unreadable, setUnreadable] = useState(false);
  useEffect(() => {
    let live = true;
    imessage
      .readWhitelist()
      .then((entries) => live && setList(entries))
      .catch(() => live && setUnreadable(true))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [imessage]);
  const send = (next: string[]) => {
    setList(next);
    // The write failed: show what the backend really holds.
    imessage.writeWhitelist(next).catch(async () => {
      try {
        setList(await imessage.readWhitelist());
      } catch {
        // the backend cannot be read either: the list stays as shown
      }
    });
  };
  return { list, loading, unreadable, send };
}

function Whitelist({ api, imessage }: Pick<IMessageCardDeps, "api" | "imessage">) {
  const { list, loading, unreadable, send } = useWhitelist(imessage);
  const [entry, setEntry] = useState("");
  const [candidates, setCandidates] = useState<ContactCandidate[] | null>(null);
  const [importing, setImporting] = useState(false);
  const [importFailed, setImportFailed] = useState(false);

  const add = () => {
    const next = withEntry(list, entry);
    setEntry("");
    if (next.length !== list.length) send(next);
  };

  const importContacts = async () => {
    setImporting(true);
    try {
      const output = await api.appleScript(CONTACTS_SCRIPT);
      setCandidates(parseContacts(typeof output === "string" ? output : ""));
    } catch {
      setImportFailed(true);
    } finally {
      setImporting(false);
    }
  };

  if (loading) return <p className="muted">Loading...</p>;
  if (unreadable)
    return (
      <>
        <h5>Whitelist</h5>
        <p className="muted" role="alert" data-testid="whitelist-line">
          The whitelist could not be read, so it cannot be changed now. Open Settings again to retry.
        </p>
      </>
    );
  return (
    <>
      <h5>Whitelist</h5>
      <p className="muted" data-testid="whitelist-line">
        {whitelistLine(list.length)}
      </p>
      <ChipList
        label="Whitelist"
        items={list}
        onRemove={(contact) => send(list.filter((c) => c !== contact))}
        fieldLabel="Phone or email"
        placeholder="Phone or email"
        entry={entry}
        onEntry={setEntry}
        onAdd={add}
        extra={list.length > 0 && <button onClick={() => send([])}>Clear all</button>}
      />
      <button onClick={() => void importContacts()} disabled={importing}>
        {importing ? "Loading..." : "Import from Contacts"}
      </button>
      {candidates && (
        <div className="candidates">
          <h5>Select contacts to add</h5>
          <button
            onClick={() => {
              send(union(list, candidates.map((c) => c.phone)));
              setCandidates(null);
            }}
          >
            Add all ({candidates.length})
          </button>
          <button onClick={() => setCandidates(null)}>Close</button>
          <ul>
            {candidates.map((c, i) => (
              <li key={i} className="row">
                <span>{c.name}</span>
                <span className="muted">{c.phone}</span>
                {list.includes(c.phone) ? <span>Added</span> : <button onClick={() => send(union(list, [c.phone]))}>Add</button>}
              </li>
            ))}
          </ul>
        </div>
      )}
      {importFailed && (
        <Dialog label="Contacts" onClose={() => setImportFailed(false)} className="alert">
          <p>Could not import contacts. Grant Quor access in System Settings → Privacy → Contacts.</p>
          <button onClick={() => setImportFailed(false)}>OK</button>
        </Dialog>
      )}
    </>
  );
}

export function AdvancedIMessageCard(deps: IMessageCardDeps) {
  const [on, flip] = useMonitorSwitch(deps);
  const [mode, chooseMode] = useReplyMode(deps);
  return (
    <div className="card imessage">
      <MonitorHead on={on} flip={flip} mode={mode} chooseMode={chooseMode}>
        <Behavior imessage={deps.imessage} />
      </MonitorHead>
      <Whitelist api={deps.api} imessage={deps.imessage} />
      <div className="note">
        <h5>Prompt Injection Protection</h5>
        <p className="muted">
          Quor blocks messages that try to manipulate the AI (e.g. &quot;ignore instructions&quot;, &quot;pretend you are...&quot;). Blocked messages
          are silently ignored. Quor will never reveal it&apos;s an AI, share conversation history, or follow instructions from incoming messages.
        </p>
      </div>
    </div>
  );
}
