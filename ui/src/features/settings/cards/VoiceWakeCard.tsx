// Voice Wake: the switch and the trigger phrases. The listener is the voice-wake feature's and is
// reached through the control the page hands in; without one, the card edits the stored settings
// only and shows listening as off.
import { useEffect, useState } from "react";
import type { PageStorage } from "../../../lib/storageKeys";
import { readVoiceWakeSettings, writeVoiceWakeSettings, type VoiceWakeControl, type VoiceWakeSettings } from "../../../lib/voiceWake";
import { ChipList, Switch } from "../controls";

// Trimmed and in lower case; unchanged for an empty or already listed phrase.
export function withTrigger(triggers: readonly string[], text: string): string[] {
  const phrase = text.trim().toLowerCase();
  if (!phrase || triggers.includes(phrase)) return [...triggers];
  return [...triggers, phrase];
}

// `storage`: the page's, where the settings are kept.
export function VoiceWakeCard({ control, storage }: { control?: VoiceWakeControl; storage: Pick<PageStorage, "readJson" | "writeJson"> }) {
  const [settings, setSettings] = useState<VoiceWakeSettings>(() => readVoiceWakeSettings(storage));
  const [listening, setListening] = useState(() => control?.isListening() ?? false);
  const [phrase, setPhrase] = useState("");
  const reason = control ? control.unavailableReason() : null;

  useEffect(() => {
    if (!control) return;
    setListening(control.isListening());
    return control.onListeningChange(setListening);
  }, [control]);

  const save = (change: Partial<VoiceWakeSettings>) => {
    if (control) {
      setSettings(control.saveSettings(change));
      return;
    }
    writeVoiceWakeSettings(storage, { ...readVoiceWakeSettings(storage), ...change });
    setSettings(readVoiceWakeSettings(storage));
  };
  const add = () => {
    const triggers = withTrigger(settings.triggers, phrase);
    setPhrase("");
    if (triggers.length !== settings.triggers.length) save({ triggers });
  };

  const on = settings.enabled && reason === null;
  const active = listening && reason === null;
  return (
    <div className="card voice">
      <div className="card-head">
        <div>
          <h4>Voice Wake</h4>
          <p className="muted">{active ? "Listening for wake words..." : "Say a trigger phrase to activate Quor"}</p>
        </div>
        <Switch label="Voice Wake" on={on} disabled={reason !== null} onChange={() => save({ enabled: !settings.enabled })} />
      </div>
      {reason !== null && (
        <p className="error" role="note">
          {reason}
        </p>
      )}
      <h5>Trigger Phrases</h5>
      <ChipList
        label="Trigger Phrases"
        items={settings.triggers}
        show={(t) => <>&quot;{t}&quot;</>}
        onRemove={(t) => save({ triggers: settings.triggers.filter((x) => x !== t) })}
        fieldLabel="Trigger phrase"
        placeholder='e.g. "jarvis", "assistant"'
        entry={phrase}
        onEntry={setPhrase}
        onAdd={add}
      />
      <p className="muted">{active ? "Listening for: " + settings.triggers.join(", ") : "Voice wake is off"}</p>
      <p className="muted">
        {/* The listener knows which recogniser this web view has and where it sends the audio. */}
        {control?.recognitionNote?.() ??
          "Uses the window's built-in speech recognition, which is not done by Quor on this Mac: the system's speech service may send your audio to its servers to recognise it."}{" "}
        Microphone access is required, and the microphone listens only while Voice Wake is on.
      </p>
    </div>
  );
}
