// The chat's cloud and session branches, plugged from the lib's session, route decision, cloud
// streams and model tiers; and the start page's session check.
import type { ChatSeams } from "../features/chat";
import { errorText } from "../lib/bridge";
import { decideRoute, isOnline, proxyStream, toCloudMessages, vendorStream } from "../lib/cloud";
import { peekCloudConfig } from "../lib/cloudConfig";
import type { ModelClient } from "../lib/ollama";
import { peekAuthTokens } from "../lib/secrets";
import { currentUser, onSessionChange, signOut, storedToken, validAccessToken, type User } from "../lib/session";
import { ensureTier, tierOfModel } from "../lib/tiers";

// A session check that hangs (a service that never answers) must not hold the splash: past this
// the page goes on as signed out, and a late answer still fills in the user.
export const SESSION_CHECK_MS = 8000;

let user: User | null = null;
let unfollow: Promise<() => void> | null = null;

export function sessionUser(): User | null {
  return user;
}

async function readUser(onChange: () => void): Promise<void> {
  user = await currentUser().catch(() => null);
  onChange();
}

// Reads the stored session and the user, and follows the session events from then on. Ends at
// the latest after `ms`.
export function checkSession(onChange: () => void, ms = SESSION_CHECK_MS): Promise<void> {
  // One subscription however often the start-up runs: a new check replaces the old one.
  const previous = unfollow;
  unfollow = onSessionChange((event) => {
    if (event === "SIGNED_IN") void readUser(onChange);
    else {
      user = null;
      onChange();
    }
  });
  void previous?.then((stop) => stop());
  const check = (async () => {
    if (await storedToken()) await readUser(onChange);
  })().catch((error) => console.error("[Quor Auth] Session check failed:", errorText(error)));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((resolve) => {
    timer = setTimeout(() => {
      console.warn("[Quor Auth] Session check timed out; continuing signed out");
      resolve();
    }, ms);
  });
  return Promise.race([check, late]).finally(() => clearTimeout(timer));
}

export function cloudSeams(models: Pick<ModelClient, "listModels" | "pullModel" | "metalWarning">): ChatSeams {
  const checks = { online: isOnline, metalWarning: () => models.metalWarning() };
  return {
    route: (input) => decideRoute(input.text, input.mode, input.cloudConfig, input.signedIn, input.preference, checks),
    tierOf: (model) => {
      const tier = tierOfModel(model);
      return tier ? { name: tier.id, displayName: tier.displayName } : null;
    },
    ensureModel: (model, progress) => {
      const tier = tierOfModel(model);
      if (!tier) return Promise.resolve(true);
      return ensureTier(tier, (_status, percent) => progress(percent), { list: () => models.listModels(), pull: (name, progress) => models.pullModel(name, progress) });
    },
    vendorStream: (messages, args) =>
      vendorStream(toCloudMessages(messages), { ...args.config, apiKey: args.apiKey, model: args.model }, { system: args.system, signal: args.signal }),
    proxyStream: (messages, args) =>
      proxyStream(toCloudMessages(messages), args.token, { maxTokens: peekCloudConfig().maxTokens, model: args.model }, { system: args.system, signal: args.signal }),
    signedIn: () => !!peekAuthTokens()?.accessToken,
    accessToken: () => validAccessToken(),
    currentUser: () => (user ? { displayName: user.displayName || user.email, email: user.email } : null),
    signOut: () => signOut(),
  };
}
