export {
  configureObserver,
  describeGlance,
  GLANCE_SYSTEM,
  initObserver,
  ObserverClient,
  observerClient,
  observerModel,
  observerStatus,
  resetObserver,
  startObserver,
  stopObserver,
  type GlanceEvent,
  type ObserverStatus,
  type Suggestion,
} from "./client";
export { ObserverIndicator } from "./ObserverIndicator";
export { Toasts } from "./Toasts";
export { closeToast, raiseToast, resetToasts, setSuggestionEndedHandler, shownToasts, type ToastType } from "./toasts";
