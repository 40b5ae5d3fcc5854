// @vitest-environment happy-dom
// The onboarding tour and the permissions screen as drawn: their steps by platform, what the
// welcome promises, the buttons' texts and what each leaves in storage.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBridge, type FakeAnswers, type FakeBridge } from "../../support/fake-bridge.js";
import { createCommandClient } from "../../../src/lib/bridge";
import type { CommandAnswers, CommandName } from "../../../src/lib/commandClient";
import { scriptedCommands } from "../../support/scripted-commands";
import { createStorage } from "../../../src/lib/storage";
import { createFirstRun, createFirstRunApi, FirstRunScreens, footerButtons, Onboarding, onboardingSteps, pillarsButton, readStatus, SetupScreen, type FirstRun } from "../../../src/features/firstrun";
import { createPermissionsRequests, type PermissionsRequests } from "../../../src/lib/permissionsRequest";
import { mount, type Mounted } from "../../support/render";
import { MemoryStorage } from "../../support/memory-storage";

let view: Mounted;
// The page's shell (a fake, on no window): a test says what it answers.
let bridge: FakeBridge;
// A new page life's permission requests and first-run screens.
let requests: PermissionsRequests;
let firstRun: FirstRun;
// The test page's own local storage, where the tour keeps what it finished; new for each test.
let memory: MemoryStorage;

beforeEach(() => {
  memory = new MemoryStorage();
  requests = createPermissionsRequests();
  const fake = createFakeBridge();
  bridge = fake.bridge;
  firstRun = createFirstRun(requests, createStorage(memory), createFirstRunApi(createCommandClient(fake.shell)));
  view = mount();
});
afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

const plant = <N extends CommandName>(name: N, answers: FakeAnswers) => bridge.answer(name, answers[name] as CommandAnswers[N]);
const shell = (answers: FakeAnswers) => {
  for (const name of Object.keys(answers) as CommandName[]) plant(name, answers);
  return bridge;
};
// The page's storage over the test page's own local storage.
const kept = () => createStorage(memory);
const buttons = () => Array.from(view.host.querySelectorAll<HTMLButtonElement>("button"));
const button = (text: string) => buttons().find((b) => b.textContent?.trim() === text)!;
const click = async (text: string) => {
  const target = button(text);
  expect(target, `button "${text}"`).toBeTruthy();
  await act(async () => target.click());
};
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const heading = () => view.host.querySelector("h2")?.textContent;

describe("onboarding steps", () => {
  it("has five steps on a Mac and three elsewhere, naming the machine", () => {
    expect(onboardingSteps(true).map((s) => s.id)).toEqual(["welcome", "messages", "system", "observer", "pillars"]);
    expect(onboardingSteps(false).map((s) => s.id)).toEqual(["welcome", "system", "pillars"]);
    expect(onboardingSteps(true)[0].body[0]).toContain("this Mac");
    expect(onboardingSteps(false)[0].body[0]).toContain("this PC");
  });

  it("promises only what the build does: the cloud is reached once the user switched it on", () => {
    const welcome = onboardingSteps(true)[0].body.join("\n");
    expect(welcome).not.toMatch(/never leave|entirely on/);
    expect(welcome).toContain("reach the cloud only when you switch the cloud on (an API key or a signed-in session, and the cloud route)");
  });

  it.each([
    [0, "Skip — I'll explore on my own"],
    [1, "Activate 1 mode"],
    [3, "Activate 3 modes"],
  ])("the pillars button with %i chosen reads %s", (n, text) => {
    expect(pillarsButton(n)).toBe(text);
  });
});

describe("the tour", () => {
  it("Skip intro ends it at once", async () => {
    const done = vi.fn();
    act(() => view.root.render(<Onboarding storage={kept()} inWindow={false} onComplete={done} onRunPrompt={() => undefined} />));
    expect(heading()).toBe("Meet Quor");
    await click("Skip intro");
    expect(done).toHaveBeenCalledOnce();
    expect(memory.getItem("quor_onboarding_complete")).toBe("true");
  });

  it("runs a step's request through the chat and moves on 1.5 s later; pillars are stored as chosen", async () => {
    vi.useFakeTimers();
    const done = vi.fn();
    const sent: string[] = [];
    act(() => view.root.render(<Onboarding storage={kept()} inWindow={false} onComplete={done} onRunPrompt={(text) => sent.push(text)} />));
    await click("Show me what you can do");
    expect(heading()).toBe("I control your Mac"); // outside a Mac: no messages step
    await click("Check my Mac");
    expect(sent).toEqual(["Quick system check: battery status, current Wi-Fi network, and what's playing on Spotify. Keep it to 2-3 sentences."]);
    expect(button("Running...")?.disabled).toBe(true);
    act(() => vi.advanceTimersByTime(1499));
    expect(heading()).toBe("I control your Mac");
    act(() => vi.advanceTimersByTime(1));
    expect(heading()).toBe("Pick your style");
    expect(view.host.querySelector(".selected")?.textContent).toBe("Pick at least one to get started faster");
    await click("🎯Deep Work Shield" + "Focus like you have a bodyguard");
    await click("🧠Second Brain" + "Perfect recall, always");
    expect(view.host.querySelector(".selected")?.textContent).toBe("Selected: 🎯 🧠");
    await click("Activate 2 modes");
    expect(JSON.parse(memory.getItem("quor_active_pillars")!)).toEqual(["focus", "brain"]);
    expect(memory.getItem("quor_onboarding_complete")).toBe("true");
    expect(done).toHaveBeenCalledOnce();
  });

  it("the observer step in the window starts nothing, and its main button does not claim to", async () => {
    const fake = shell({});
    act(() => view.root.render(<Onboarding storage={kept()} inWindow onComplete={() => undefined} onRunPrompt={() => undefined} />));
    await click("Show me what you can do");
    await click("Check my messages");
    await act(async () => new Promise((resolve) => setTimeout(resolve, 1600)));
    await click("Check my Mac");
    await act(async () => new Promise((resolve) => setTimeout(resolve, 1600)));
    expect(heading()).toBe("I'm always watching (in a good way)");
    const primary = view.host.querySelector<HTMLButtonElement>("button.primary")!;
    expect(primary.textContent).not.toMatch(/enable|turn on/i);
    await act(async () => primary.click());
    expect(heading()).toBe("Pick your style");
    expect(fake.calls.filter((c) => c.name.includes("observer"))).toEqual([]);
  });

  it("choosing no pillar stores an empty list", async () => {
    act(() => view.root.render(<Onboarding storage={kept()} inWindow={false} onComplete={() => undefined} onRunPrompt={() => undefined} />));
    await click("Show me what you can do");
    await click("Skip");
    await click("Skip — I'll explore on my own");
    expect(memory.getItem("quor_active_pillars")).toBe("[]");
  });
});

describe("focus through the first-run screens", () => {
  it("each step of the tour starts on its main button, also after a step that ran a request", async () => {
    vi.useFakeTimers();
    act(() => view.root.render(<Onboarding storage={kept()} inWindow={false} onComplete={() => undefined} onRunPrompt={() => undefined} />));
    expect(document.activeElement).toBe(button("Show me what you can do"));
    await click("Show me what you can do");
    expect(document.activeElement).toBe(button("Check my Mac"));
    await click("Check my Mac");
    // While the request runs the button is disabled, and a web view takes focus off a disabled
    // control (happy-dom does not; here it falls back on the dialog): focus must not stay off the
    // buttons once the step is done.
    const dialog = view.host.querySelector<HTMLElement>("[role=dialog]")!;
    act(() => dialog.focus());
    expect(document.activeElement).toBe(dialog);
    act(() => vi.advanceTimersByTime(1500));
    expect(heading()).toBe("Pick your style");
    expect(document.activeElement).toBe(button("Skip — I'll explore on my own"));
  });

  it("a secondary button's step also starts on the next main button", async () => {
    act(() => view.root.render(<Onboarding storage={kept()} inWindow={false} onComplete={() => undefined} onRunPrompt={() => undefined} />));
    await click("Show me what you can do");
    const skip = button("Skip");
    skip.focus();
    await click("Skip");
    expect(document.activeElement).toBe(button("Skip — I'll explore on my own"));
  });

  it("closing the last screen at start-up puts focus in the chat's input", async () => {
    shell({ check_permissions: { full_disk_access: false, screen_recording: true, accessibility: true, microphone: true } });
    const input = document.createElement("textarea");
    document.body.append(input);
    const focusInput = vi.fn(() => input.focus());
    try {
      firstRun.decide();
      act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} focusInput={focusInput} setupPassed />));
      await click("Skip intro");
      await settle();
      expect(heading()).toBe("Set up Quor");
      expect(focusInput).not.toHaveBeenCalled();
      await click("Continue without (limited)");
      expect(view.host.querySelector("[role=dialog]")).toBeNull();
      expect(focusInput).toHaveBeenCalledOnce();
      expect(document.activeElement).toBe(input);
    } finally {
      input.remove();
    }
  });

  it("a screen opened on request gives focus back to what had it, not to the input", async () => {
    shell({ check_permissions: { full_disk_access: false, screen_recording: true, accessibility: true, microphone: true } });
    memory.setItem("quor_onboarding_complete", "true");
    memory.setItem("quor_permissions_checked", "true");
    const opener = document.createElement("button");
    document.body.append(opener);
    const focusInput = vi.fn();
    try {
      firstRun.decide();
      act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} focusInput={focusInput} setupPassed />));
      opener.focus();
      await act(async () => requests.request("Screen Recording is needed"));
      await settle();
      expect(view.host.querySelector("[role=dialog]")).not.toBeNull();
      await click("Continue without (limited)");
      expect(document.activeElement).toBe(opener);
      expect(focusInput).not.toHaveBeenCalled();
    } finally {
      opener.remove();
    }
  });
});

describe("before the page has decided which screen comes next", () => {
  const cover = () => view.host.querySelector(".firstrun-cover");

  it.each([
    ["a first start", {}, "Meet Quor"],
    ["the tour done, the permissions not yet", { quor_onboarding_complete: "true" }, "Set up Quor"],
    ["both done", { quor_onboarding_complete: "true", quor_permissions_checked: "true" }, undefined],
  ])("%s: a cover stands over the chat until then, and then the screen that is due", async (_name, stored, shown) => {
    shell({ check_permissions: { full_disk_access: false, screen_recording: true, accessibility: true, microphone: true } });
    for (const [key, value] of Object.entries(stored)) memory.setItem(key, value);
    act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} setupPassed />));
    expect(cover()).not.toBeNull();
    expect(view.host.querySelector("[role=dialog]")).toBeNull();
    act(() => firstRun.decide());
    await settle();
    expect(cover()).toBeNull();
    expect(heading()).toBe(shown);
  });
});

describe("while the permissions check runs", () => {
  const missing = { full_disk_access: false, screen_recording: true, accessibility: true, microphone: true };
  const cover = () => view.host.querySelector(".firstrun-cover");

  it("at start-up an empty screen covers the chat until the check has answered", async () => {
    shell({ check_permissions: missing });
    memory.setItem("quor_onboarding_complete", "true");
    firstRun.decide();
    act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} setupPassed />));
    expect(cover()).not.toBeNull();
    expect(view.host.querySelector("[role=dialog]")).toBeNull();
    await settle();
    expect(cover()).toBeNull();
    expect(heading()).toBe("Set up Quor");
  });

  it("with everything granted the cover goes and nothing is left over the chat", async () => {
    shell({ check_permissions: { ...missing, full_disk_access: true } });
    memory.setItem("quor_onboarding_complete", "true");
    firstRun.decide();
    act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} setupPassed />));
    expect(cover()).not.toBeNull();
    await settle();
    expect(view.host.innerHTML).toBe("");
  });

  it("asked for with a reason during the tour, it still covers the chat after the tour", async () => {
    shell({ check_permissions: missing });
    firstRun.decide();
    act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} setupPassed />));
    expect(heading()).toBe("Meet Quor");
    act(() => requests.request("Full Disk Access is needed"));
    act(() => button("Skip intro").click());
    expect(cover()).not.toBeNull();
    await settle();
    expect(heading()).toBe("Missing permissions");
  });

  it("opened on request in the middle of a chat, the chat stays in sight while it checks", async () => {
    shell({ check_permissions: missing });
    memory.setItem("quor_onboarding_complete", "true");
    memory.setItem("quor_permissions_checked", "true");
    firstRun.decide();
    act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} setupPassed />));
    act(() => requests.request("Screen Recording is needed"));
    expect(cover()).toBeNull();
    await settle();
    expect(heading()).toBe("Missing permissions");
  });
});

describe("permissions", () => {
  it.each([
    [{ full_disk_access: true, screen_recording: true, accessibility: true, microphone: false }, "Skip optional", "Continue", true],
    [{ full_disk_access: false, screen_recording: true, accessibility: true, microphone: false }, "Continue without (limited)", "1 required", false],
    [{}, "Continue without (limited)", "3 required", false],
  ])("%o: %s / %s", (answer, dismiss, main, enabled) => {
    // An answer without the fields, as another build's could be, before the client refuses it.
    expect(footerButtons(readStatus(answer as CommandAnswers["check_permissions"]))).toEqual({ dismiss, main, mainEnabled: enabled });
  });

  it("reads anything but true as missing", () => {
    expect(readStatus({ full_disk_access: "true", microphone: 1, accessibility: true } as unknown as CommandAnswers["check_permissions"])).toEqual({
      full_disk_access: false,
      screen_recording: false,
      accessibility: true,
      microphone: false,
    });
    expect(readStatus(null).accessibility).toBe(false);
  });

  const all = { full_disk_access: true, screen_recording: true, accessibility: true, microphone: true };

  it("all granted: the screen is never shown, yet its key is set", async () => {
    const fake = shell({ check_permissions: all });
    memory.setItem("quor_onboarding_complete", "true");
    firstRun.decide();
    act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} setupPassed />));
    await settle();
    expect(fake.callsOf("check_permissions")).toHaveLength(1);
    expect(view.host.querySelector("[role=dialog]")).toBeNull();
    expect(memory.getItem("quor_permissions_checked")).toBe("true");
  });

  it("finishing the tour opens the permissions screen; a failed check shows all four missing", async () => {
    const fake = shell({ open_permission_settings: "Opened Settings for Full Disk Access" });
    fake.fail("check_permissions", "Command check_permissions failed");
    firstRun.decide();
    act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} setupPassed />));
    expect(heading()).toBe("Meet Quor");
    await click("Skip intro");
    await settle();
    expect(heading()).toBe("Set up Quor");
    expect(view.host.querySelectorAll('[data-granted="no"]')).toHaveLength(4);
    expect(button("3 required").disabled).toBe(true);
    await click("Open Settings");
    expect(fake.callsOf("open_permission_settings")[0].args).toEqual({ permission: "full_disk_access" });
    expect(memory.getItem("quor_permissions_checked")).toBeNull();
    await click("Continue without (limited)");
    expect(view.host.querySelector("[role=dialog]")).toBeNull();
    expect(memory.getItem("quor_permissions_checked")).toBe("true");
  });

  it("opens on request with the reason, and rechecks", async () => {
    const fake = shell({ check_permissions: { ...all, screen_recording: false } });
    memory.setItem("quor_onboarding_complete", "true");
    memory.setItem("quor_permissions_checked", "true");
    firstRun.decide();
    act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} setupPassed />));
    await settle();
    expect(view.host.querySelector("[role=dialog]")).toBeNull();
    act(() => requests.request("Screen capture needs Screen Recording"));
    await settle();
    expect(heading()).toBe("Missing permissions");
    expect(view.host.querySelector(".reason")?.textContent).toBe("Screen capture needs Screen Recording");
    fake.answer("check_permissions", all);
    await click("Recheck");
    await settle();
    expect(fake.callsOf("check_permissions")).toHaveLength(2);
    expect(view.host.querySelector("[role=dialog]")).toBeNull();
  });
});

// What the first-run screens say about where data goes: the cloud is reached in Cloud mode, so no
// screen may promise that nothing ever leaves the machine.
describe("the first-run screens' privacy lines", () => {
  const PROMISES = /completely private|no cloud needed|No data ever leaves|100% locally|Nothing leaves/;

  it("the set-up screen for a missing engine says data leaves only in Cloud mode", async () => {
    const deps = {
      shell: () => false,
      sleep: async () => undefined,
      request: async () => new Response("", { status: 404 }),
      pull: async () => ({ kind: "http", status: 404 }) as const,
      command: scriptedCommands().command,
    };
    act(() => view.root.render(<SetupScreen onReady={() => undefined} deps={deps} />));
    await settle();
    expect(heading()).toBe("Set up Quor's AI engine");
    expect(view.host.textContent).not.toMatch(PROMISES);
    expect(view.host.textContent).toContain("Your data leaves this machine only if you switch on Cloud mode.");
  });

  it("the permissions screen says what the permissions give leaves only in Cloud mode", async () => {
    shell({ check_permissions: { full_disk_access: false, screen_recording: false, accessibility: false, microphone: false } });
    memory.setItem("quor_onboarding_complete", "true");
    firstRun.decide();
    act(() => view.root.render(<FirstRunScreens firstRun={firstRun} sendText={() => undefined} setupPassed />));
    await settle();
    expect(heading()).toBe("Set up Quor");
    expect(view.host.textContent).not.toMatch(PROMISES);
    expect(view.host.textContent).toContain("leaves this machine only in Cloud mode.");
  });
});

describe("the set-up screen's repair", () => {
  const outdated = (downgrade: () => Promise<string>) => {
    const checks: string[] = [];
    let version = "0.20.1";
    const deps = {
      shell: () => true,
      sleep: async () => undefined,
      request: async (path: string) => {
        const url = "http://server" + path;
        checks.push(url);
        if (url.endsWith("/api/version")) return new Response(JSON.stringify({ version }));
        return new Response(JSON.stringify({ models: [{ name: "gemma4:e4b" }] }));
      },
      pull: async () => ({ kind: "success" }) as const,
      // Only the repair is scripted: any other command fails as an unknown one.
      command: scriptedCommands({
        downgrade_ollama: async () => {
          const answer = await downgrade();
          version = "0.20.3";
          return answer;
        },
      }).command,
    };
    return { deps, checks };
  };

  it("a failed repair shows its error in the output and stays on the screen", async () => {
    const { deps } = outdated(() => Promise.reject(new Error("Downgrade failed:\nno network")));
    const ready = vi.fn();
    act(() => view.root.render(<SetupScreen onReady={ready} deps={deps} />));
    await settle();
    expect(heading()).toBe("Update required");
    await click("Install Ollama 0.20.3 (one click)");
    await settle();
    expect(view.host.querySelector(".repair-output")?.textContent).toBe("Install failed: no network");
    expect(button("Install Ollama 0.20.3 (one click)").disabled).toBe(false);
    expect(ready).not.toHaveBeenCalled();
  });

  it("a repair shows its answer, waits 2 s and checks again", async () => {
    vi.useFakeTimers();
    const { deps, checks } = outdated(async () => "Installed Ollama 0.20.3");
    const ready = vi.fn();
    act(() => view.root.render(<SetupScreen onReady={ready} deps={deps} />));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    await click("Install Ollama 0.20.3 (one click)");
    expect(button("Installing...").disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(view.host.querySelector(".repair-output")?.textContent).toBe("Installed Ollama 0.20.3");
    const before = checks.length;
    await act(async () => vi.advanceTimersByTimeAsync(1999));
    expect(checks.length).toBe(before);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(ready).toHaveBeenCalledOnce();
  });
});
