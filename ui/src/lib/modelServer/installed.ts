// Which model a request names when it names a tier's model. The set-up screen installs
// "gemma4:e4b" and only then "gemma4:e2b", and a user may pull just the one the README names, so a
// tier's own model may be missing: the server then answers 404 and background work (the glance
// summaries of the nano tier above all) fails for ever without a word. As the backend does, the
// name comes from the server's own list: the tier's model when the server has it, else the first
// of the preferred Gemma 4 models it has, else the request fails with a text naming the model to
// pull. A name the server has is kept for that server until it answers 404 for it; a stand-in is
// not kept, so a model pulled later is used from the next request on. Models of no tier (a model
// the user chose by name) go as they are.

// In the backend's order: the plain name when the server has it, then the set-up screen's models.
export const PREFERRED_MODELS = ["gemma4", "gemma4:e4b", "gemma4:e2b"] as const;

// The one model to pull when the server has none of them: it serves every tier whose own model is
// missing, so whichever tier asked, the user is told the same name.
export const MODEL_TO_PULL = "gemma4:e4b";

// The failure when the server has none of them: it says what to pull.
export function noModelText(model: string = MODEL_TO_PULL): string {
  return `No Gemma 4 model is installed on the local inference server: pull ${model} (ollama pull ${model})`;
}

// Raised instead of a request the server could only refuse. Its text is meant for the user as it
// is: the server was reached, so it is no question of a connection.
export class ModelMissingError extends Error {
  constructor(readonly model: string = MODEL_TO_PULL) {
    super(noModelText(model));
    this.name = "ModelMissingError";
  }
}

// Whether the list holds `model`; a name without a tag is its ":latest".
export function listsModel(names: readonly string[], model: string): boolean {
  return names.some((name) => name === model || name.replace(/:latest$/, "") === model);
}

export type ModelPick = { model: string } | { missing: ModelMissingError };

// How one request ended: its value, or what it threw.
export type Sent<T> = { value: T } | { error: unknown };

export interface InstalledModels {
  // The model a request for `wanted` names on the server at `port` (the main one when none).
  pick(wanted: string, port?: number): Promise<ModelPick>;
  // The server answered 404 for `model`: the next pick for it reads the list again.
  forget(model: string, port?: number): void;
  // Sends a request naming the picked model. When `refused` says the server does not have it (the
  // kept model has gone since), the list is read again and, when it gives another model, that one
  // is sent instead; the same model again ends with the server's own answer. Throws the missing
  // model's error when the server has none at all.
  send<T>(wanted: string, port: number | undefined, request: (model: string) => Promise<T>, how: SendHow<T>): Promise<T>;
}

export interface SendHow<T> {
  // Whether the server refused the request for want of its model.
  refused: (sent: Sent<T>) => boolean;
  // Frees a refused answer left unread.
  release?: (value: T) => Promise<void>;
  // The model a caller that tries again already picked: the list is not read for it again.
  picked?: string;
}

export function createInstalledModels(listing: (port?: number) => Promise<string[] | null>, isTierModel: (model: string) => boolean): InstalledModels {
  const kept = new Map<string, string>();
  const told = new Set<string>();
  const key = (model: string, port?: number) => `${port ?? "main"} ${model}`;
  const settle = <T>(request: Promise<T>): Promise<Sent<T>> => request.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  const outcome = <T>(sent: Sent<T>): T => {
    if ("error" in sent) throw sent.error;
    return sent.value;
  };
  const models: InstalledModels = {
    async pick(wanted, port) {
      if (!isTierModel(wanted)) return { model: wanted };
      const known = kept.get(key(wanted, port));
      if (known) return { model: known };
      const names = await listing(port);
      if (names === null) return { model: wanted };
      if (listsModel(names, wanted)) {
        kept.set(key(wanted, port), wanted);
        return { model: wanted };
      }
      const standIn = PREFERRED_MODELS.find((m) => m !== wanted && listsModel(names, m));
      if (!standIn) return { missing: new ModelMissingError() };
      if (!told.has(key(wanted, port))) {
        told.add(key(wanted, port));
        console.warn(`[Quor Models] ${wanted} is not installed; using ${standIn} until it is (ollama pull ${wanted})`);
      }
      return { model: standIn };
    },
    forget(model, port) {
      for (const [k, v] of kept) if (v === model && k.startsWith(`${port ?? "main"} `)) kept.delete(k);
    },
    async send(wanted, port, request, { refused, release, picked }) {
      const first = picked !== undefined ? { model: picked } : await models.pick(wanted, port);
      if ("missing" in first) throw first.missing;
      const sent = await settle(request(first.model));
      if (!refused(sent)) return outcome(sent);
      models.forget(first.model, port);
      const again = await models.pick(wanted, port);
      if ("missing" in again) throw again.missing;
      if (again.model === first.model) return outcome(sent);
      if ("value" in sent) await release?.(sent.value);
      return request(again.model);
    },
  };
  return models;
}
