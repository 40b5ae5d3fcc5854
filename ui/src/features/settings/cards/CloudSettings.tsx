// The cloud model settings: the vendor key (kept in the secure store only), the model and the
// answer length. Edits are a copy until "Save"; closing without it keeps what was stored.
import { useEffect, useState } from "react";
import { errorText } from "../../../lib/errors";
import { DEFAULT_CLOUD_CONFIG, type CloudConfig } from "../../../lib/cloudConfig";
import { CLOUD_MODELS } from "../cloud";
import type { CloudConfigStore } from "../parts";

type TestStatus = "idle" | "testing" | "success" | "error";

export const VENDOR_CONSOLE = "console.anthropic.com";

export function CloudSettings({ testKey, store }: { testKey: (apiKey: string) => Promise<boolean>; store: CloudConfigStore }) {
  const [edited, setEdited] = useState<CloudConfig>(DEFAULT_CLOUD_CONFIG);
  const [loaded, setLoaded] = useState(false);
  const [test, setTest] = useState<TestStatus>("idle");
  const [saveError, setSaveError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void store
      .load()
      // An unreadable stored config shows the defaults, as a first start does.
      .catch(() => DEFAULT_CLOUD_CONFIG)
      .then((config) => {
        if (!live) return;
        setEdited(config);
        setTest("idle");
        setLoaded(true);
      });
    return () => {
      live = false;
    };
  }, [store]);

  const runTest = async () => {
    setTest("testing");
    setTest((await testKey(edited.apiKey)) ? "success" : "error");
  };
  const save = async () => {
    setSaveError(null);
    try {
      await store.save(edited);
    } catch (error) {
      setSaveError(errorText(error));
    }
  };

  return (
    <div className="card cloud" aria-busy={!loaded}>
      <h4>Anthropic API Key</h4>
      <p className="muted">Optional. With your own key, cloud answers run under your own Anthropic account.</p>
      <div className="add-row">
        <input
          type="password"
          aria-label="Anthropic API Key"
          placeholder="sk-ant-..."
          value={edited.apiKey}
          onChange={(e) => {
            setEdited({ ...edited, apiKey: e.target.value });
            setTest("idle");
          }}
        />
        <button disabled={!edited.apiKey || test === "testing"} onClick={() => void runTest()}>
          {test === "testing" ? <span className="spinner" aria-label="Testing" /> : "Test"}
        </button>
        {test === "success" && <span aria-label="Key works">✓</span>}
        {test === "error" && <span aria-label="Key failed">✗</span>}
      </div>
      <p className="muted">Get a key at {VENDOR_CONSOLE}. Stored locally, never uploaded.</p>
      <label className="field-label">
        Cloud Model
        <select value={edited.model} onChange={(e) => setEdited({ ...edited, model: e.target.value })}>
          {CLOUD_MODELS.map((m) => (
            <option key={m.value} value={m.value}>
              {m.label}
            </option>
          ))}
        </select>
      </label>
      <label className="field-label">
        Max Tokens
        <input type="number" min={256} max={32768} value={edited.maxTokens} onChange={(e) => setEdited({ ...edited, maxTokens: Number(e.target.value) })} />
      </label>
      <button onClick={() => void save()} disabled={!loaded}>
        Save
      </button>
      {saveError && (
        <p className="error" role="alert">
          {saveError}
        </p>
      )}
    </div>
  );
}
