// @vitest-environment happy-dom
// Voice wake: the recognizer it starts, the phrase and the command it hears, the chime and the
// badge, its restarts, and staying off where it cannot listen.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BADGE_MS,
  MIC_DENIED,
  NO_RECOGNIZER,
  playChime,
  recognitionNote,
  showBadge,
  VoiceWake,
  type WakeRecognition,
  type WakeResultEvent,
} from "../../../src/features/voicewake";
import { startVoiceWake } from "../../../src/app/palettePlug";
import { readVoiceWakeSettings } from "../../../src/lib/voiceWake";
import { createStorage, type PageStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";

// The settings are kept in the storage the listener is handed: here the test's local storage.
// The test page's own storage, where the wake settings are kept; new for each test.
let memory: MemoryStorage;
let pageStorage: PageStorage;

// A recognizer the test speaks through. Every instance is kept; `running` follows start and end
// as the web view's does, and a start while running throws as it does.
class FakeRecognition implements WakeRecognition {
  static instances: FakeRecognition[] = [];
  static failStart = false;
  continuous = false;
  interimResults = false;
  lang = "";
  maxAlternatives = 0;
  onresult: ((event: WakeResultEvent) => void) | null = null;
  onerror: ((event: { error: string }) => void) | null = null;
  onend: (() => void) | null = null;
  running = false;
  starts = 0;
  stops = 0;
  constructor() {
    FakeRecognition.instances.push(this);
  }
  start() {
    if (FakeRecognition.failStart) throw new Error("NotAllowedError");
    if (this.running) throw new Error("InvalidStateError");
    this.running = true;
    this.starts++;
  }
  stop() {
    this.stops++;
  }
  say(...transcripts: string[]) {
    const results = transcripts.map((t) => Object.assign([{ transcript: t }], {}));
    this.onresult?.({ resultIndex: 0, results });
  }
  fail(error: string) {
    this.onerror?.({ error });
  }
  end() {
    this.running = false;
    this.onend?.();
  }
}

const last = () => FakeRecognition.instances[FakeRecognition.instances.length - 1]!;

function setup(triggers: string[] = ["hey quor", "quor"], recognizer: typeof FakeRecognition | null = FakeRecognition) {
  memory.setItem("quor_voicewake_config", JSON.stringify({ enabled: true, triggers }));
  const chime = vi.fn();
  const badge = vi.fn();
  const wake = new VoiceWake(pageStorage, { recognizer, chime, badge, language: () => "en-GB" });
  const heard: [string, string][] = [];
  wake.subscribe((trigger, command) => heard.push([trigger, command]));
  return { wake, heard, chime, badge };
}

let logs: string[];
beforeEach(() => {
  memory = new MemoryStorage();
  pageStorage = createStorage(memory);
  FakeRecognition.instances = [];
  FakeRecognition.failStart = false;
  logs = [];
  const keep = (...args: unknown[]) => void logs.push(args.map(String).join(" "));
  vi.spyOn(console, "log").mockImplementation(keep);
  vi.spyOn(console, "error").mockImplementation(keep);
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("voice wake: what it hears", () => {
  it("starts one continuous recognizer with interim results and 3 alternatives, and logs the triggers", () => {
    const { wake } = setup();
    wake.start();
    wake.start();
    expect(FakeRecognition.instances).toHaveLength(1);
    const r = last();
    expect([r.continuous, r.interimResults, r.lang, r.maxAlternatives, r.starts]).toEqual([true, true, "en-GB", 3, 1]);
    expect(wake.isListening()).toBe(true);
    expect(logs).toEqual(["[Quor VoiceWake] Listening for: hey quor, quor"]);
  });

  it.each([
    ["the first trigger in list order wins", "Hey Quor play jazz", "hey quor", "play jazz"],
    ["a double trigger uses what follows the last", "hey quor open notes hey quor play jazz", "hey quor", "play jazz"],
    ["the phrase alone gives an empty command", "hey quor", "hey quor", ""],
    ["the second trigger when the first is not said", "okay quor what's the time", "quor", "what's the time"],
    ["blanks around the transcript go", "   quor   dim the lights  ", "quor", "dim the lights"],
  ])("%s", (_, transcript, trigger, command) => {
    const { wake, heard, chime, badge } = setup();
    wake.start();
    last().say(transcript);
    expect(heard).toEqual([[trigger, command]]);
    expect(chime).toHaveBeenCalledOnce();
    expect(badge).toHaveBeenCalledOnce();
    expect(logs).toContain(`[Quor VoiceWake] Wake word detected: "${trigger}" in "${transcript.toLowerCase().trim()}"`);
  });

  it("a transcript without a trigger fires nothing; one event fires once, from its first changed result", () => {
    const { wake, heard } = setup();
    wake.start();
    last().say("play some jazz");
    expect(heard).toEqual([]);
    last().onresult?.({ resultIndex: 1, results: [[{ transcript: "quor old" }], [{ transcript: "nothing" }], [{ transcript: "quor one" }], [{ transcript: "quor two" }]] });
    expect(heard).toEqual([["quor", "one"]]);
  });

  it("after a wake the recognizer stops and starts again 100 ms later, and keeps listening", () => {
    const { wake, heard } = setup();
    wake.start();
    const r = last();
    r.say("quor lights on");
    expect(r.stops).toBe(1);
    r.running = false; // the web view ended the session for the stop
    vi.advanceTimersByTime(99);
    expect(r.starts).toBe(1);
    vi.advanceTimersByTime(1);
    expect(r.starts).toBe(2);
    r.say("quor lights off");
    expect(heard.map(([, c]) => c)).toEqual(["lights on", "lights off"]);
    expect(wake.isListening()).toBe(true);
  });

  it("takes the triggers as stored now, so a phrase added while listening is heard", () => {
    const { wake, heard } = setup(["quor"]);
    wake.start();
    wake.saveSettings({ triggers: ["jarvis"] });
    last().say("quor lights on");
    last().say("jarvis lights on");
    expect(heard).toEqual([["jarvis", "lights on"]]);
  });
});

describe("voice wake: restarts and stopping", () => {
  it.each(["no-speech", "aborted"])("after the error %s it starts again 500 ms later", (error) => {
    const { wake } = setup();
    wake.start();
    const r = last();
    r.running = false;
    r.fail(error);
    vi.advanceTimersByTime(499);
    expect(r.starts).toBe(1);
    vi.advanceTimersByTime(1);
    expect(r.starts).toBe(2);
    expect(logs.filter((l) => l.includes("Error"))).toEqual([]);
  });

  it("another error is logged; an end on its own starts it again after 500 ms", () => {
    const { wake } = setup();
    wake.start();
    const r = last();
    r.fail("network");
    expect(logs).toContain("[Quor VoiceWake] Error: network");
    r.end();
    vi.advanceTimersByTime(500);
    expect(r.starts).toBe(2);
    expect(wake.isListening()).toBe(true);
  });

  it("switching it off while a restart is pending leaves it off, and an old recognizer never comes back", () => {
    const { wake } = setup();
    wake.start();
    const first = last();
    first.end();
    wake.saveSettings({ enabled: false });
    expect(wake.isListening()).toBe(false);
    expect(first.stops).toBe(1);
    expect(logs).toContain("[Quor VoiceWake] Stopped");
    vi.advanceTimersByTime(1000);
    expect(first.starts).toBe(1);
    // On again: a new recognizer; the old one's late end and results change nothing.
    wake.saveSettings({ enabled: true });
    const second = last();
    expect(second).not.toBe(first);
    first.end();
    first.say("quor hello");
    vi.advanceTimersByTime(1000);
    expect([first.starts, second.starts]).toEqual([1, 1]);
    expect(readVoiceWakeSettings(pageStorage).enabled).toBe(true);
  });

  it("a start that fails is logged and leaves it off", () => {
    const { wake } = setup();
    const seen: boolean[] = [];
    wake.onListeningChange((l) => seen.push(l));
    FakeRecognition.failStart = true;
    wake.start();
    expect(wake.isListening()).toBe(false);
    expect(logs.some((l) => l.startsWith("[Quor VoiceWake] Start failed:"))).toBe(true);
    expect(seen).toEqual([true, false]);
  });
});

describe("voice wake: where it cannot listen", () => {
  it("without a recognizer it logs, stays off, keeps the switch off and gives its reason", () => {
    const { wake } = setup(["quor"], null);
    wake.start();
    expect(wake.isListening()).toBe(false);
    expect(logs).toEqual(["[Quor VoiceWake] SpeechRecognition not available"]);
    expect(wake.saveSettings({ enabled: true }).enabled).toBe(false);
    expect(readVoiceWakeSettings(pageStorage).enabled).toBe(false);
    expect(wake.unavailableReason()).toBe(NO_RECOGNIZER);
  });

  it.each(["not-allowed", "service-not-allowed"])("a %s microphone turns it off with its reason, not a restart loop", (error) => {
    const { wake } = setup();
    wake.start();
    const r = last();
    r.fail(error);
    r.end();
    vi.advanceTimersByTime(5000);
    expect(r.starts).toBe(1);
    expect(wake.isListening()).toBe(false);
    expect(wake.unavailableReason()).toBe(MIC_DENIED);
    expect(readVoiceWakeSettings(pageStorage).enabled).toBe(false);
    expect(logs).toContain(`[Quor VoiceWake] Error: ${error}`);
    // Switching it on again tries again.
    wake.saveSettings({ enabled: true });
    expect(wake.unavailableReason()).toBeNull();
    expect(wake.isListening()).toBe(true);
  });

  it("hands out a control the settings card can use without knowing the listener", () => {
    const { wake } = setup(["quor"]);
    memory.setItem("quor_voicewake_config", JSON.stringify({ triggers: ["quor"] }));
    const control = wake.control();
    const seen: boolean[] = [];
    control.onListeningChange((l) => seen.push(l));
    expect(control.saveSettings({ enabled: true })).toEqual({ enabled: true, triggers: ["quor"], sensitivity: 0.7 });
    expect(control.isListening()).toBe(true);
    control.saveSettings({ enabled: false });
    expect(seen).toEqual([true, false]);
    expect(control.unavailableReason()).toBeNull();
    expect(control.recognitionNote?.()).toContain("Speech Recognition");
  });
});

describe("voice wake: what the user is told", () => {
  const CHROMIUM = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";
  const WEBKIT = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  it.each([
    ["Chromium, whose recognizer is Google's online service", CHROMIUM, true, /Google's online speech service.*sent there/],
    ["the Mac's web view, whose recognizer is Apple's", WEBKIT, true, /Apple's speech service, which may send/],
    ["another browser", "Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0", true, /may send what the microphone hears off this machine/],
    ["a web view with none (WebKitGTK)", WEBKIT, false, /no speech recognition/],
  ])("in %s it says where speech is recognised", (_, agent, has, pattern) => {
    const note = recognitionNote(agent, has);
    expect(note).toMatch(pattern);
    expect(note).not.toMatch(/locally|no audio is sent|never leaves/i);
  });
});

describe("voice wake: the chime and the badge", () => {
  it("the badge shows at once for assistive technology and is gone after 1.5 s", () => {
    showBadge();
    const badge = () => document.querySelector(".voicewake-badge");
    expect(badge()?.textContent).toBe("✦ Listening...");
    expect([badge()?.getAttribute("role"), badge()?.getAttribute("aria-live")]).toEqual(["status", "assertive"]);
    vi.advanceTimersByTime(BADGE_MS - 1);
    expect(badge()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(badge()).toBeNull();
  });

  it("a second wake replaces the badge, which then lasts its own 1.5 s", () => {
    showBadge();
    vi.advanceTimersByTime(1000);
    showBadge();
    expect(document.querySelectorAll(".voicewake-badge")).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    expect(document.querySelectorAll(".voicewake-badge")).toHaveLength(1);
    vi.advanceTimersByTime(500);
    expect(document.querySelectorAll(".voicewake-badge")).toHaveLength(0);
  });

  it("the chime is a sine at 880 Hz rising to 1320 Hz, fading 0.15 to 0.001 by 0.25 s; its context closes 500 ms later", () => {
    const calls: string[] = [];
    const param = (name: string) => ({
      setValueAtTime: (v: number, t: number) => calls.push(`${name} set ${v} @${t}`),
      exponentialRampToValueAtTime: (v: number, t: number) => calls.push(`${name} ramp ${v} @${t}`),
    });
    let closed = 0;
    class FakeContext {
      currentTime = 2;
      destination = {};
      createOscillator() {
        return { type: "", frequency: param("freq"), connect: () => undefined, start: (t: number) => calls.push(`start @${t}`), stop: (t: number) => calls.push(`stop @${t}`) };
      }
      createGain() {
        return { gain: param("gain"), connect: () => undefined };
      }
      close() {
        closed++;
        return Promise.resolve();
      }
    }
    playChime(FakeContext as unknown as new () => AudioContext);
    expect(calls).toEqual(["freq set 880 @2", "freq set 1320 @2.08", "gain set 0.15 @2", "gain ramp 0.001 @2.25", "start @2", "stop @2.25"]);
    vi.advanceTimersByTime(499);
    expect(closed).toBe(0);
    vi.advanceTimersByTime(1);
    expect(closed).toBe(1);
    // No audio at all is no failure.
    class Broken {
      constructor() {
        throw new Error("no audio device");
      }
    }
    expect(() => playChime(Broken as unknown as new () => AudioContext)).not.toThrow();
  });
});

describe("voice wake on the start page", () => {
  function page() {
    document.body.innerHTML = '<textarea data-quor-input></textarea><button id="other">x</button>';
    document.getElementById("other")!.focus();
    const input = { text: "typed before" };
    const chat = { update: vi.fn((change: { input?: string }) => (input.text = change.input ?? input.text)) };
    return { input, chat, field: document.querySelector("textarea")! };
  }

  it("puts the command into the input and focuses it; nothing is sent", () => {
    const { wake } = setup();
    const { input, chat, field } = page();
    const stop = startVoiceWake(wake, chat);
    expect(wake.isListening()).toBe(true);
    last().say("hey quor play jazz");
    expect(input.text).toBe("play jazz");
    expect(chat.update.mock.calls).toEqual([[{ input: "play jazz" }]]);
    expect(document.activeElement).toBe(field);
    stop();
    expect(wake.isListening()).toBe(false);
    last().say("hey quor stop");
    expect(input.text).toBe("play jazz");
  });

  it("the phrase alone only focuses the input and leaves its text", () => {
    const { wake } = setup();
    const { input, chat, field } = page();
    startVoiceWake(wake, chat);
    last().say("hey quor");
    expect(chat.update).not.toHaveBeenCalled();
    expect(input.text).toBe("typed before");
    expect(document.activeElement).toBe(field);
  });

  it("does not start when the stored switch is off", () => {
    const { wake } = setup();
    memory.setItem("quor_voicewake_config", JSON.stringify({ enabled: false }));
    const stop = startVoiceWake(wake, page().chat);
    expect(wake.isListening()).toBe(false);
    expect(FakeRecognition.instances).toHaveLength(0);
    // The page closing stops nothing that never ran.
    stop();
    expect(logs).toEqual([]);
  });
});
