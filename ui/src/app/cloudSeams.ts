// The chat's cloud and session branches, plugged from the lib's session, route decision, cloud
// streams and model tiers; and the start page's session check.
import type { ChatSeams } from "../features/chat";
import { errorText } from "../lib/bridge";
import { decideRoute, isOnline, proxyStream, toCloudMessages, vendorStream } from "../lib/cloud";
import { peekCloudConfig } from "../lib/cloudConfig";
import type { PageStorage } from "../lib/storageKeys";
import type { ModelClient } from "../lib/ollama";
import type { Secrets } from "../lib/secrets";
import type { RunNote, Session, User } from "../lib/session";
import { ensureTier, tierOfModel } from "../lib/tiers";

// A session check that hangs (a service that never answers) must not hold the splash: past this
// the page goes on as signed out, and a late answer still fills in the user.
export const SESSION_CHECK_MS = 8000;

// The signed-in user the page shows, and the one subscription to the session's events that keeps
// it current.
export interface SessionCheck {
  user(): User | null;
  // Reads the stored session and the user, and follows the session events from then on. Ends at
  // the latest after `ms`.
  check(onChange: () => void, ms?: number): Promise<void>;
}

export function createSessionCheck(session: Session): SessionCheck {
  let user: User | null = null;
  let unfollow: Promise<() => void> | null = null;

  async function readUser(onChange: () => void): Promise<void> {
    // A user that cannot be read is shown signed out; the next sign-in event reads again.
    user = await session.currentUser().catch(() => null);
    onChange();
  }

  function check(onChange: () => void, ms = SESSION_CHECK_MS): Promise<void> {
    // One subscription however often the start-up runs: a new check replaces the old one.
    const previous = unfollow;
    unfollow = session.onChange((event) => {
      if (event === "SIGNED_IN") void readUser(onChange);
      else {
        user = null;
        onChange();
      }
    });
    void previous?.then((stop) => stop());
    const done = (async () => {
      if (await session.storedToken()) await readUser(onChange);
    })().catch((error) => console.error("[Quor Auth] Session check failed:", errorText(error)));
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<void>((resolve) => {
      timer = setTimeout(() => {
        console.warn("[Quor Auth] Session check timed out; continuing signed out");
        resolve();
      }, ms);
    });
    return Promise.race([done, late]).finally(() => clearTimeout(timer));
  }

  return { user: () => user, check };
}

// Where the cloud streams go and the page's one session, whose refresh the proxy stream shares.
export interface CloudAccess {
  serviceBase: string;
  vendorBase: string;
  session: Session;
  secrets: Secrets;
  // The page's storage, where the cloud configuration's model and length are kept.
  storage: PageStorage;
  // The window's note that the sign-in holds for this run only.
  runNote: RunNote;
}

// The chat's branches this file plugs.
export type CloudSeams = Pick<ChatSeams, "route" | "tierOf" | "ensureModel" | "vendorStream" | "proxyStream" | "signedIn" | "accessToken" | "currentUser" | "keptForThisRunOnly" | "signOut">;

export function cloudSeams(models: Pick<ModelClient, "listModels" | "pullModel" | "metalWarning">, cloud: CloudAccess, account: SessionCheck): CloudSeams {
  const checks = { online: () => isOnline(cloud.serviceBase), metalWarning: () => models.metalWarning() };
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
      vendorStream(cloud.vendorBase, toCloudMessages(messages), { ...args.config, apiKey: args.apiKey, model: args.model }, { system: args.system, signal: args.signal }),
    proxyStream: (messages, args) =>
      proxyStream(cloud, toCloudMessages(messages), args.token, { maxTokens: peekCloudConfig(cloud.secrets, cloud.storage).maxTokens, model: args.model }, { system: args.system, signal: args.signal }),
    signedIn: () => !!cloud.secrets.peekAuthTokens()?.accessToken,
    accessToken: () => cloud.session.validAccessToken(),
    currentUser: () => {
      const user = account.user();
      return user ? { displayName: user.displayName || user.email, email: user.email } : null;
    },
    keptForThisRunOnly: () => cloud.runNote.keptForThisRun(),
    signOut: () => cloud.session.signOut(),
  };
}
