export { FirstRunScreens, createFirstRun, type FirstRun, type FirstRunProps, type FirstRunStorage } from "./FirstRunScreens";
export { createFirstRunApi, type FirstRunApi } from "./api";
export { SetupScreen } from "./SetupScreen";
export { setupDeps, useSetup } from "./useSetup";
export { Onboarding } from "./Onboarding";
export { PermissionsScreen } from "./PermissionsScreen";
export { runSetupCheck, versionVerdict, parseVersion, afterFirstPull, installFailure, type SetupDeps, type SetupState } from "./setupCheck";
export { onboardingSteps, pillarsButton } from "./steps";
export { PERMISSIONS, footerButtons, readStatus, allGranted, shownReason } from "./permissions";
