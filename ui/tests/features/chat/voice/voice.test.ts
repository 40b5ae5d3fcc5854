import { beforeEach, describe, expect, it, vi } from "vitest";
import { inShell, outsideShell } from "../../../support/page-env";
import { createChatApi } from "../../../../src/features/chat/api";
import {
  backendDictation,
  DICTATION_FAILED,
  MIC_DENIED,
  START_FAILED,
  VoiceInput,
  type Recognition,
  type RecognitionErrorEvent,
  type RecognitionResultEvent,
} from "../../../../src/features/chat/voice/voice";

// A recognizer driven by the test. Every instance is kept so that a test can fire events on an
// old one after it was replaced.
class FakeRecognition implements Recognition {
  static instances: FakeRecognition[] = [];
  static failStart = false;
  continuous = false;
  interimResults = false;
  lang = "";
  maxAlternatives = 0;
  onresult: ((event: RecognitionResultEvent) => void) | null = null;
  onerror: ((event: RecognitionErrorEvent) => void) | null = null;
  onend: (() => void) | null = null;
  started = 0;
  stopped = 0;
  aborted = 0;
  // Results so far, as the web view keeps them: earlier finals stay in the list.
  private results: { transcript: string; isFinal: boolean }[] = [];

  constructor() {
    FakeRecognition.instances.push(this);
  }
  start() {
    if (FakeRecognition.failStart) throw new Error("InvalidStateError");
    this.started++;
  }
  stop() {
    this.stopped++;
  }
  abort() {
    this.aborted++;
  }

  // Replaces the trailing interim piece (if any) with the given pieces and reports from there.
  say(...pieces: [string, boolean][]) {
    const from = this.results.length && !this.results[this.results.length - 1]!.isFinal ? this.results.length - 1 : this.results.length;
    this.results.splice(from, this.results.length - from, ...pieces.map(([transcript, isFinal]) => ({ transcript, isFinal })));
    const list = this.results.map((r) => Object.assign([{ transcript: r.transcript }], { isFinal: r.isFinal }));
    this.onresult?.({ resultIndex: from, results: list });
  }
  fail(error: string) {
    this.onerror?.({ error });
  }
  end() {
    this.onend?.();
  }
}

const last = () => FakeRecognition.instances[FakeRecognition.instances.length - 1]!;

function setup(recognizer: typeof FakeRecognition | null = FakeRecognition) {
  const seen = { input: "typed before" as string, presence: [] as string[], voice: [] as string[] };
  const voice = new VoiceInput({
    recognizer,
    setInput: (text) => (seen.input = text),
    setPresence: (p) => seen.presence.push(p),
    setVoiceState: (s) => seen.voice.push(s),
  });
  return { voice, seen };
}

beforeEach(() => {
  FakeRecognition.instances = [];
  FakeRecognition.failStart = false;
});

describe("VoiceInput", () => {
  it("reports whether the web view offers recognition", () => {
    expect(setup().voice.available()).toBe(true);
    expect(setup(null).voice.available()).toBe(false);
  });

  it("starts a continuous en-US recognizer with interim results and shows finals plus the interim", () => {
    const { voice, seen } = setup();
    voice.toggle();
    const rec = last();
    expect(rec).toMatchObject({ continuous: true, interimResults: true, lang: "en-US", maxAlternatives: 1, started: 1 });
    expect(seen.presence).toEqual(["listening"]);
    expect(seen.voice).toEqual(["listening"]);
    expect(seen.input).toBe("typed before");

    rec.say(["hello", false]);
    expect(seen.input).toBe("hello");
    rec.say(["hello there", true]);
    expect(seen.input).toBe("hello there");
    rec.say([" how are", false]);
    expect(seen.input).toBe("hello there  how are");
    rec.say(["how are you", true], ["to", false]);
    expect(seen.input).toBe("hello there how are you to");

    // Ending on its own keeps the collected text only, trimmed.
    rec.end();
    expect(seen.input).toBe("hello there how are you");
    expect(voice.listening()).toBe(false);
    expect(seen.presence).toEqual(["listening", "idle"]);
    expect(seen.voice).toEqual(["listening", "idle"]);
  });

  it("a click while listening stops the recognizer and ignores what it reports afterwards", () => {
    const { voice, seen } = setup();
    voice.toggle();
    const rec = last();
    rec.say(["draft", false]);
    voice.toggle();
    expect(rec.stopped).toBe(1);
    expect(seen.presence).toEqual(["listening", "idle"]);
    expect(seen.voice).toEqual(["listening", "idle"]);
    rec.say(["draft text", true]);
    rec.fail("network");
    rec.end();
    expect(seen.input).toBe("draft");
    expect(FakeRecognition.instances).toHaveLength(1);
  });

  it("ending without having heard anything leaves the user's own text alone", () => {
    const { voice, seen } = setup();
    voice.toggle();
    last().end();
    expect(seen.input).toBe("typed before");
    expect(voice.listening()).toBe(false);
  });

  it("a new start replaces a recognizer that still runs, and the old one cannot write any more", () => {
    const { voice, seen } = setup();
    voice.start();
    const old = last();
    old.say(["first", true]);
    voice.start();
    const fresh = last();
    expect(fresh).not.toBe(old);
    expect(old.aborted).toBe(1);
    fresh.say(["second", false]);
    expect(seen.input).toBe("second");
    old.say(["late words", true]);
    old.fail("not-allowed");
    old.end();
    expect(seen.input).toBe("second");
    expect(voice.listening()).toBe(true);
    fresh.say(["second try", true]);
    fresh.end();
    expect(seen.input).toBe("second try");
  });

  it("after an error a new click stops a recognizer that has not ended yet", () => {
    const { voice } = setup();
    voice.toggle();
    const old = last();
    old.fail("network");
    expect(voice.listening()).toBe(false);
    voice.toggle();
    expect(old.aborted).toBe(1);
    expect(FakeRecognition.instances).toHaveLength(2);
    expect(voice.listening()).toBe(true);
  });

  it.each([
    ["not-allowed", MIC_DENIED],
    ["network", "Voice error: network"],
    ["audio-capture", "Voice error: audio-capture"],
  ])("the error %s ends listening with its text, and the end that follows keeps it", (code, text) => {
    const { voice, seen } = setup();
    voice.toggle();
    const rec = last();
    rec.say(["some words", true]);
    rec.fail(code);
    expect(seen.input).toBe(text);
    expect(voice.listening()).toBe(false);
    expect(seen.presence).toEqual(["listening", "idle"]);
    expect(seen.voice).toEqual(["listening", "idle"]);
    rec.end();
    expect(seen.input).toBe(text);
  });

  it("restarts after no-speech and keeps what was already collected", () => {
    const { voice, seen } = setup();
    voice.toggle();
    const first = last();
    first.say(["remind me", true]);
    first.fail("no-speech");
    expect(voice.listening()).toBe(true);
    first.end();
    expect(FakeRecognition.instances).toHaveLength(2);
    const second = last();
    expect(second).toMatchObject({ started: 1, continuous: true, lang: "en-US" });
    expect(seen.presence).toEqual(["listening"]);
    second.say(["tomorrow", true]);
    expect(seen.input).toBe("remind me tomorrow");
    // The user can still stop the restarted one.
    voice.toggle();
    expect(second.stopped).toBe(1);
    expect(seen.presence).toEqual(["listening", "idle"]);
  });

  it("a start that throws reports it and goes back to idle", () => {
    FakeRecognition.failStart = true;
    const { voice, seen } = setup();
    voice.toggle();
    expect(seen.input).toBe(START_FAILED);
    expect(voice.listening()).toBe(false);
    expect(seen.presence.at(-1)).toBe("idle");
    expect(seen.voice.at(-1)).toBe("idle");
  });

  it("a restart after no-speech that cannot start reports it", () => {
    const { voice, seen } = setup();
    voice.toggle();
    last().fail("no-speech");
    FakeRecognition.failStart = true;
    last().end();
    expect(seen.input).toBe(START_FAILED);
    expect(voice.listening()).toBe(false);
  });

  it("takes the web view's recognizer when none is given and reports listening as a flag", () => {
    const scope = globalThis as unknown as { window?: unknown };
    const before = scope.window;
    scope.window = { webkitSpeechRecognition: FakeRecognition };
    try {
      const flags: boolean[] = [];
      const presence: string[] = [];
      const voice = new VoiceInput({ setInput: () => {}, setPresence: (p) => presence.push(p), setListening: (l) => flags.push(l) });
      expect(voice.available()).toBe(true);
      voice.toggle();
      expect(last().started).toBe(1);
      last().end();
      expect(flags).toEqual([true, false]);
      // Stopping while idle (as an unmount does) leaves the presence alone.
      voice.stop();
      expect(presence).toEqual(["listening", "idle"]);
      scope.window = {};
      expect(new VoiceInput({ setInput: () => {}, setPresence: () => {} }).available()).toBe(false);
    } finally {
      scope.window = before;
    }
  });

  it("dispose silences a running recognizer", () => {
    const { voice, seen } = setup();
    voice.toggle();
    const rec = last();
    voice.dispose();
    rec.say(["after unmount", true]);
    rec.end();
    expect(seen.input).toBe("typed before");
    expect(voice.listening()).toBe(false);
  });
});

// A web view without speech recognition (the window's) dictates through the backend instead.
describe("VoiceInput without speech recognition", () => {
  const deferred = () => {
    let settle!: { resolve: (text: string) => void; reject: (error: Error) => void };
    const promise = new Promise<string>((resolve, reject) => (settle = { resolve, reject }));
    return { promise, ...settle };
  };
  const dictating = () => {
    const call = deferred();
    const dictate = vi.fn((_secs: number) => call.promise);
    const seen = { input: "typed before" as string, presence: [] as string[] };
    const voice = new VoiceInput({ recognizer: null, dictate, setInput: (t) => (seen.input = t), setPresence: (p) => seen.presence.push(p) });
    return { voice, seen, dictate, call };
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    { answer: "resolves", with: "  turn on the lights  ", input: "turn on the lights" },
    { answer: "resolves empty", with: "   ", input: "typed before" },
    { answer: "fails", with: new Error("Command voice_dictate failed: no microphone"), input: DICTATION_FAILED },
  ])("the dictation $answer: the input shows $input", async ({ with: answer, input }) => {
    const { voice, seen, dictate, call } = dictating();
    expect(voice.available()).toBe(true);
    voice.toggle();
    expect(dictate).toHaveBeenCalledWith(10);
    expect(voice.listening()).toBe(true);
    if (answer instanceof Error) call.reject(answer);
    else call.resolve(answer);
    await settle();
    expect(seen.input).toBe(input);
    expect(seen.presence).toEqual(["listening", "idle"]);
    expect(voice.listening()).toBe(false);
  });

  it("runs for its fixed time: a second press while it listens starts nothing and stops nothing", async () => {
    const { voice, dictate, call } = dictating();
    voice.toggle();
    expect(voice.stoppable()).toBe(false);
    voice.toggle();
    expect(dictate).toHaveBeenCalledOnce();
    expect(voice.listening()).toBe(true);
    call.resolve("hi");
    await settle();
    expect(voice.listening()).toBe(false);
  });

  it("an answer that comes after the view has gone writes nothing", async () => {
    const { voice, seen, call } = dictating();
    voice.toggle();
    voice.dispose();
    call.resolve("too late");
    await settle();
    expect(seen.input).toBe("typed before");
    expect(seen.presence).toEqual(["listening", "idle"]);
  });

  it("with a recognizer the backend is never asked", () => {
    const dictate = vi.fn(async () => "x");
    const voice = new VoiceInput({ recognizer: FakeRecognition, dictate, setInput: () => {}, setPresence: () => {} });
    voice.toggle();
    expect(last().started).toBe(1);
    expect(dictate).not.toHaveBeenCalled();
  });

  it("in the window it calls voice_dictate for 10 s; in a browser there is no voice input", async () => {
    const { client, bridge } = inShell({ answers: { voice_dictate: "hello from the mic" } });
    let input = "";
    const voice = new VoiceInput({ recognizer: null, dictate: backendDictation(createChatApi(client)), setInput: (t) => (input = t), setPresence: () => {} });
    expect(voice.available()).toBe(true);
    voice.toggle();
    await settle();
    expect(bridge.callsOf("voice_dictate").map((c) => c.args)).toEqual([{ durationSecs: 10 }]);
    expect(input).toBe("hello from the mic");
    const outside = backendDictation(createChatApi(outsideShell().client));
    expect(new VoiceInput({ recognizer: null, dictate: outside, setInput: () => {}, setPresence: () => {} }).available()).toBe(false);
  });
});
