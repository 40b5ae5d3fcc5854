// The page's side of the activity observer: each screen glance becomes one sentence about what the
// user is doing (the local vision model, at most one every 20 s), stored with the backend and in
// the recent observations; the observer's suggestions go to whoever shows them.
import { errorText } from "../../lib/errors";
import { ModelMissingError, type ModelClient } from "../../lib/ollama";
import type { Observation, Observations } from "../../lib/observations";
import { STORAGE_KEYS, type PageStorage } from "../../lib/storageKeys";
import type { ModelRoles } from "../../lib/tiers";
import type { AppSwitchEvent, GlanceEvent, IdleEvent, ProactiveSuggestion } from "../../lib/commandTypes";
import type { ObserverApi } from "./api";

// The payloads of the observer's events, as the backend declares them.
export type { GlanceEvent };
export type Suggestion = ProactiveSuggestion;

export interface ObserverStatus {
  enabled: boolean;
  battery_saver: boolean;
  glance_interval_secs: number;
}

const GLANCE_GAP_MS = 20_000;
const DESCRIBE_TIMEOUT_MS = 10_000;
const SUMMARY_LENGTH = 200;
const SUGGESTION_LIMIT = 3;
const FALLBACK_MODEL = "gemma4:e2b";

export const GLANCE_SYSTEM =
  'Look at this screenshot. In ONE short sentence, describe what the user is doing. Include the app name and specific task if visible. If nothing interesting is happening, say "same". Do not describe UI elements — describe the ACTIVITY.';

export function observerModel(roles: Pick<ModelRoles, "tierForRole">): string {
  return roles.tierForRole("observer").model ?? FALLBACK_MODEL;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const number = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// A glance's one sentence, and the model that wrote it when the server said (the tier's own, or
// the stand-in the server had instead).
export interface GlanceSummary {
  summary: string;
  model?: string;
}

const SAME: GlanceSummary = { summary: "same" };

// One request to the main server (the default address), always: the glance model is served there.
export async function describeGlance(models: Pick<ModelClient, "chatOnce">, roles: Pick<ModelRoles, "tierForRole">, glance: GlanceEvent, fetcher: typeof fetch = fetch): Promise<GlanceSummary> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), DESCRIBE_TIMEOUT_MS);
  try {
    const response = await models.chatOnce(
      {
        model: observerModel(roles),
        messages: [
          { role: "system", content: GLANCE_SYSTEM },
          {
            role: "user",
            content: "App: " + glance.app + ", idle: " + Math.round(glance.idle_seconds) + "s",
            images: [glance.image],
          },
        ],
        stream: false,
        think: false,
        options: { num_predict: 60, temperature: 0.3, num_ctx: 2048 },
      },
      controller.signal,
      fetcher,
    );
    if (!response.ok) return SAME;
    const body = (await response.json()) as { model?: unknown; message?: { content?: unknown } };
    const summary = (text(body?.message?.content).trim() || "same").slice(0, SUMMARY_LENGTH);
    return text(body?.model) ? { summary, model: text(body.model) } : { summary };
  } catch (error) {
    // With no model to ask, every glance would fail alike: the user is told what to pull.
    if (error instanceof ModelMissingError) throw error;
    // No summary reads as no change: nothing is stored for this glance.
    return SAME;
  } finally {
    clearTimeout(timer);
  }
}

// The store's rows carry SQLite's UTC text ("2026-12-16 07:00:00"); RFC 3339 is read as it is.
function parseStoreTime(stamp: string): number {
  const iso = stamp.replace(" ", "T");
  return Date.parse(/([zZ]|[+-]\d\d:\d\d)$/.test(iso) ? iso : iso + "Z");
}

function asObservation(row: unknown): Observation | null {
  if (!row || typeof row !== "object") return null;
  const r = row as Record<string, unknown>;
  if (typeof r.summary !== "string" || typeof r.app !== "string") return null;
  const parsed = typeof r.timestamp === "string" ? parseStoreTime(r.timestamp) : NaN;
  const observation: Observation = {
    timestamp: Number.isNaN(parsed) ? 0 : parsed,
    app: r.app,
    summary: r.summary,
    resolution: String(r.resolution ?? ""),
  };
  if (typeof r.url === "string" && r.url) observation.url = r.url;
  return observation;
}

export interface ObserverDeps {
  describe: (glance: GlanceEvent) => Promise<GlanceSummary>;
  // Where what the observer saw goes.
  observations: Pick<Observations, "add" | "replace" | "setProblem">;
  now: () => number;
  // The backend's observer, where each description is stored and the recent ones are read.
  api: Pick<ObserverApi, "store" | "recent">;
}

export class ObserverClient {
  private lastGlance = 0;
  private lastSummary = "";
  private dismissed = 0;
  private suggestionSubscribers = new Set<(s: Suggestion) => void>();

  constructor(private deps: ObserverDeps) {}

  onAppSwitch(event: Partial<AppSwitchEvent>): void {
    console.log("[Quor Observer] App switch: " + text(event?.from) + " → " + text(event?.to));
    this.lastGlance = 0;
  }

  onIdle(event: Partial<IdleEvent>): void {
    console.log("[Quor Observer] User idle " + Math.round(number(event?.seconds)) + "s in " + text(event?.app));
  }

  onSuggestion(event: Suggestion): void {
    if (this.dismissed >= SUGGESTION_LIMIT) return;
    console.log("[Quor Observer] Suggestion (" + text(event?.trigger) + "): " + text(event?.suggestion));
    for (const subscriber of Array.from(this.suggestionSubscribers)) {
      try {
        subscriber(event);
      } catch (error) {
        console.error("[Quor Observer] Subscriber failed:", errorText(error));
      }
    }
  }

  // A suggestion toast ended (closed or timed out).
  suggestionDismissed(): void {
    this.dismissed += 1;
  }

  subscribeSuggestions(subscriber: (s: Suggestion) => void): () => void {
    this.suggestionSubscribers.add(subscriber);
    return () => this.suggestionSubscribers.delete(subscriber);
  }

  async onGlance(glance: GlanceEvent): Promise<void> {
    const now = this.deps.now();
    if (now - this.lastGlance < GLANCE_GAP_MS) return;
    this.lastGlance = now;
    try {
      let described: GlanceSummary;
      try {
        described = await this.deps.describe(glance);
      } catch (error) {
        if (error instanceof ModelMissingError) this.deps.observations.setProblem(error.message);
        throw error;
      }
      this.deps.observations.setProblem(null);
      const { summary } = described;
      if (summary === "same" || summary === "idle" || summary === this.lastSummary) return;
      this.lastSummary = summary;
      const url = typeof glance.url === "string" && glance.url ? glance.url : null;
      await this.deps.api.store({ app: glance.app, url, summary, resolution: glance.resolution, tags: null });
      const parsed = Date.parse(glance.timestamp);
      const observation: Observation = {
        timestamp: Number.isNaN(parsed) ? now : parsed,
        app: glance.app,
        summary,
        resolution: String(glance.resolution),
      };
      if (url) observation.url = url;
      if (described.model) observation.model = described.model;
      this.deps.observations.add(observation);
    } catch (error) {
      console.error("[Quor Observer] Analysis failed:", errorText(error));
    }
  }

  async loadRecent(): Promise<void> {
    const rows = await this.deps.api.recent(10);
    if (Array.isArray(rows)) this.deps.observations.replace(rows.map(asObservation).filter((o): o is Observation => o !== null));
  }
}

function asGlance(payload: unknown): GlanceEvent | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.image !== "string" || typeof p.app !== "string") return null;
  return {
    image: p.image,
    app: p.app,
    url: typeof p.url === "string" ? p.url : "",
    idle_seconds: number(p.idle_seconds),
    resolution: typeof p.resolution === "number" ? p.resolution : 480,
    timestamp: text(p.timestamp),
  };
}

export type ObserverStart = (made: ObserverClient) => Promise<ObserverClient | null>;

// The page's one client is subscribed once per page inside the window: the page holds one
// starter, and however often it is called the events are heard once.
export function observerStarter(api: Pick<ObserverApi, "inWindow" | "listen">): ObserverStart {
  let initialised: Promise<ObserverClient | null> | null = null;
  const listen = api.listen;
  return (made) => {
    if (!api.inWindow()) return Promise.resolve(null);
    if (initialised) return initialised;
    initialised = (async () => {
      try {
        await listen("observer://glance", (e) => {
          const glance = asGlance(e.payload);
          if (glance) void made.onGlance(glance);
        });
        await listen("observer://app-switch", (e) => made.onAppSwitch(e.payload ?? {}));
        await listen("observer://idle", (e) => made.onIdle(e.payload ?? {}));
        await listen("observer://suggestion", (e) => {
          if (e.payload && typeof e.payload === "object") made.onSuggestion(e.payload);
        });
        // Without the stored rows the list starts empty; the events are heard all the same.
        await made.loadRecent().catch((error) => console.warn("[Quor Observer] Recent observations unavailable:", errorText(error)));
        console.log("[Quor Observer] Initialized, listening for events");
        return made;
      } catch (error) {
        console.error("[Quor Observer] Init failed:", errorText(error));
        return null;
      }
    })();
    return initialised;
  };
}

// The observer's switch as the header's indicator and the start-up use it; the user's last
// choice is kept in the page's storage, so the next page starts the observer again.
export interface ObserverSwitch {
  start(): Promise<void>;
  stop(): Promise<void>;
  status(): Promise<ObserverStatus | null>;
  configure(interval?: number, enabled?: boolean): Promise<void>;
}

export function createObserverSwitch(
  api: Pick<ObserverApi, "inWindow" | "start" | "stop" | "status" | "configure">,
  storage: Pick<PageStorage, "writeFlag">,
): ObserverSwitch {
  return {
    async start() {
      if (!api.inWindow()) return;
      await api.start();
      storage.writeFlag(STORAGE_KEYS.observerEnabled, true);
    },
    async stop() {
      if (!api.inWindow()) return;
      await api.stop();
      storage.writeFlag(STORAGE_KEYS.observerEnabled, false);
    },
    async status() {
      if (!api.inWindow()) return null;
      const status = await api.status();
      if (!status || typeof status !== "object") return null;
      return {
        enabled: status.enabled === true,
        battery_saver: status.battery_saver === true,
        glance_interval_secs: typeof status.glance_interval_secs === "number" ? status.glance_interval_secs : 45,
      };
    },
    async configure(interval, enabled) {
      await api.configure(interval ?? null, enabled ?? null);
    },
  };
}
