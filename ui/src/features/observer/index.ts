export {
  createObserverSwitch,
  describeGlance,
  GLANCE_SYSTEM,
  ObserverClient,
  observerModel,
  observerStarter,
  type GlanceEvent,
  type ObserverStart,
  type ObserverStatus,
  type ObserverSwitch,
  type Suggestion,
} from "./client";
export { createObserverApi, type ObserverApi, type StoredGlance } from "./api";
export { ObserverIndicator } from "./ObserverIndicator";
export { Toasts } from "./Toasts";
export { createToasts, type ToastStack, type ToastType } from "./toasts";
