// A stand-in for the window shell's page bridge, for Vitest and (as an init script) for the
// browser. It records every call, answers per command and emits events to the page's listeners.
// `shell` is what the page is handed, `bridge` what the test drives and reads; `keptIn` is where
// the keychain outlives a page (a browser tab's session storage), or none.
// Self-contained on purpose: Playwright ships its source text into the page (tests/e2e/window.ts).
export function makeFakeBridge(config, keptIn) {
  const answers = Object.assign({}, (config && config.answers) || {});
  const failures = Object.assign({}, (config && config.failures) || {});
  const secrets = new Map(Object.entries((config && config.secrets) || {}));
  // The system keychain outlives a page: with `keepSecrets`, what one page stores is there for the
  // next page of the same browser tab.
  const KEPT = "__fake_keychain__";
  const kept = config && config.keepSecrets && keptIn ? keptIn : null;
  if (kept) {
    const earlier = kept.getItem(KEPT);
    if (earlier !== null) for (const [k, v] of Object.entries(JSON.parse(earlier))) secrets.set(k, v);
  }
  const keep = () => {
    if (kept) kept.setItem(KEPT, JSON.stringify(Object.fromEntries(secrets)));
  };
  const calls = [];
  const listeners = new Map();
  const handlers = {};

  // With `noKeyring` the shell reaches no secret service, and does what it does then: a stored
  // value is refused ("... kept in memory for this session only") yet held for the process, a
  // read answers what it holds and fails for anything else.
  const noKeyring = !!(config && config.noKeyring);
  const unavailable = "Secret service unavailable: The name org.freedesktop.secrets was not provided by any .service files";
  const heldForRun = new Map();

  function answer(name, args) {
    if (Object.prototype.hasOwnProperty.call(failures, name)) throw failures[name];
    if (noKeyring && name === "plugin:secrets|get") {
      if (heldForRun.has(args.key)) return heldForRun.get(args.key);
      throw unavailable;
    }
    if (noKeyring && name === "plugin:secrets|set") {
      heldForRun.set(args.key, args.value);
      throw unavailable + " (the value is kept in memory for this session only)";
    }
    if (noKeyring && name === "plugin:secrets|delete") {
      heldForRun.delete(args.key);
      throw unavailable;
    }
    if (name === "plugin:secrets|get") return secrets.has(args.key) ? secrets.get(args.key) : null;
    if (name === "plugin:secrets|set") {
      secrets.set(args.key, args.value);
      keep();
      return null;
    }
    if (name === "plugin:secrets|delete") {
      secrets.delete(args.key);
      keep();
      return null;
    }
    if (name.indexOf("plugin:event|") === 0) return null;
    // The shell-open hands only web, mail and phone addresses to the system's handler, and refuses
    // the rest as the real shell does; what it opened answers null.
    if (name === "plugin:shell|open") {
      const path = args && typeof args.path === "string" ? args.path : null;
      if (path === null) throw "invalid args: path";
      if (!/^(https?:\/\/|mailto:|tel:)/i.test(path) || /[\u0000-\u001f\u007f]/.test(path)) throw "Refused to open " + path + ": only web, mail and phone addresses open";
      return null;
    }
    if (handlers[name]) return handlers[name](args);
    if (Object.prototype.hasOwnProperty.call(answers, name)) return answers[name];
    throw "Command " + name + " not found";
  }

  const bridge = {
    invoke(name, args) {
      const copy = args === undefined ? {} : JSON.parse(JSON.stringify(args));
      calls.push({ name: String(name), args: copy });
      return new Promise((resolve, reject) => {
        // Answers come later, as from the real shell.
        Promise.resolve().then(() => {
          try {
            resolve(answer(String(name), copy));
          } catch (error) {
            reject(error);
          }
        });
      });
    },
    listen(event, handler) {
      const set = listeners.get(event) || new Set();
      listeners.set(event, set);
      const entry = (e) => handler(e);
      set.add(entry);
      calls.push({ name: "plugin:event|listen", args: { event } });
      return () => set.delete(entry);
    },
  };

  const control = {
    calls,
    secrets,
    callsOf(name) {
      return calls.filter((c) => c.name === name);
    },
    answer(name, value) {
      delete failures[name];
      answers[name] = value;
    },
    fail(name, text) {
      failures[name] = text;
    },
    handle(name, fn) {
      handlers[name] = fn;
    },
    emit(event, payload) {
      for (const fn of Array.from(listeners.get(event) || [])) fn({ event, payload });
    },
    listenerCount(event) {
      return (listeners.get(event) || new Set()).size;
    },
  };
  // The shell's read-only records: the inference servers' address, and the switches only a test
  // harness hands over.
  if (config && config.inferenceServer !== undefined) bridge.inferenceServer = config.inferenceServer;
  if (config && config.testSwitches !== undefined) bridge.testSwitches = config.testSwitches;
  return { shell: bridge, bridge: control };
}

// The stand-in of a module test: the shell of a page built from a fake env, on no window.
export function createFakeBridge(config) {
  return makeFakeBridge(config, null);
}

// An answer of a shape the backend never gives, for the tests of what the page does with one: the
// one way past the answers' types, named so a reader sees it is meant.
export function offShape(value) {
  return value;
}
