// The model library's operations: the installed list, deletes, one catalogue download at a time
// and the Custom pull beside it. Closing the library aborts every pull it started.
import { useCallback, useEffect, useRef, useState } from "react";
import { pullPercent, type ModelClient, type ModelEntry } from "../../lib/ollama";
import type { CatalogueEntry, CategoryId } from "./catalogue";

export type Tab = "installed" | "browse" | "custom";

// The model client as the library uses it.
export type LibraryModels = Pick<ModelClient, "listModels" | "deleteModel" | "pullModelStream">;

export function useModelManager(models: LibraryModels) {
  const [tab, setTab] = useState<Tab>("installed");
  const [installed, setInstalled] = useState<ModelEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [deleteFailure, setDeleteFailure] = useState("");
  const [downloading, setDownloading] = useState<{ name: string; percent: number } | null>(null);
  const [filter, setFilter] = useState<CategoryId | "all">("all");
  const [failure, setFailure] = useState("");
  const [custom, setCustom] = useState({ name: "", busy: false, status: "", percent: 0 });
  const live = useRef(true);
  const pulls = useRef(new Set<AbortController>());
  const browsePull = useRef<AbortController | null>(null);
  const customPull = useRef<AbortController | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    const list = await models.listModels();
    if (!live.current) return;
    setInstalled(list);
    setLoading(false);
  }, [models]);

  useEffect(() => {
    live.current = true;
    const running = pulls.current;
    void load();
    return () => {
      live.current = false;
      for (const pull of running) pull.abort();
    };
  }, [load]);

  const started = () => {
    const controller = new AbortController();
    pulls.current.add(controller);
    return controller;
  };

  const remove = async (name: string) => {
    setDeleting(name);
    setDeleteFailure("");
    try {
      await models.deleteModel(name);
      if (live.current) await load();
    } catch {
      // The list stays as it was; the line says why the model is still there.
      if (live.current) setDeleteFailure(`Failed to delete ${name}`);
    } finally {
      if (live.current) setDeleting(null);
    }
  };

  const download = async (entry: CatalogueEntry) => {
    if (downloading) return;
    const controller = started();
    browsePull.current = controller;
    setDownloading({ name: entry.name, percent: 0 });
    setFailure("");
    const outcome = await models.pullModelStream(entry.name, {
      signal: controller.signal,
      onProgress: (_status, completed, total) => {
        const p = pullPercent(completed, total);
        if (p !== null && live.current) setDownloading({ name: entry.name, percent: p });
      },
    });
    pulls.current.delete(controller);
    browsePull.current = null;
    if (!live.current) return;
    setDownloading(null);
    if (outcome.kind === "success" || outcome.kind === "ended") await load();
    else if (outcome.kind !== "aborted") setFailure(`Failed to download ${entry.displayName}`);
  };

  const cancelDownload = () => browsePull.current?.abort();

  const setCustomName = (name: string) => setCustom((c) => ({ ...c, name }));

  const pullCustom = async () => {
    const name = custom.name.trim();
    if (!name || custom.busy) return;
    const controller = started();
    customPull.current = controller;
    setCustom((c) => ({ ...c, busy: true, percent: 0, status: "Starting download..." }));
    const outcome = await models.pullModelStream(name, {
      signal: controller.signal,
      onProgress: (status, completed, total) => {
        if (!live.current) return;
        const p = pullPercent(completed, total);
        setCustom((c) => ({ ...c, status, percent: p ?? c.percent }));
      },
    });
    pulls.current.delete(controller);
    customPull.current = null;
    if (!live.current) return;
    if (outcome.kind === "success" || outcome.kind === "ended") {
      setCustom({ name: "", busy: false, status: "Done!", percent: 100 });
      await load();
    } else {
      setCustom((c) => ({ ...c, busy: false, status: outcome.kind === "aborted" ? "" : "Download failed." }));
    }
  };

  const cancelCustom = () => customPull.current?.abort();

  return {
    tab,
    installed,
    loading,
    deleting,
    deleteFailure,
    downloading,
    filter,
    failure,
    custom,
    setTab,
    setFilter,
    setCustomName,
    load,
    remove,
    download,
    cancelDownload,
    pullCustom,
    cancelCustom,
  };
}
