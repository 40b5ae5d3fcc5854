export { LoginPage } from "./LoginPage";
export { SignInScreen } from "./SignInScreen";
export { safeRedirect } from "./redirect";
