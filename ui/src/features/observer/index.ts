export {
  configureObserver,
  describeGlance,
  GLANCE_SYSTEM,
  ObserverClient,
  observerModel,
  observerStarter,
  observerStatus,
  startObserver,
  stopObserver,
  type GlanceEvent,
  type ObserverStart,
  type ObserverStatus,
  type Suggestion,
} from "./client";
export { ObserverIndicator } from "./ObserverIndicator";
export { Toasts } from "./Toasts";
export { createToasts, type ToastStack, type ToastType } from "./toasts";
