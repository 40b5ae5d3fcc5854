// The sign-in screen: sign in, create an account, or ask for a password reset link. Used by the
// sign-in page and by the start page.
import { useState, type FormEvent } from "react";
import { errorText } from "../../lib/errors";
import type { Session } from "../../lib/session";

type View = "signin" | "signup" | "reset";

const TERMS_URL = "https://heyquor.app/terms";
const PRIVACY_URL = "https://heyquor.app/privacy";
const MIN_PASSWORD = 12;

export interface SignInScreenProps {
  // The page's session with the maker's service.
  session: Pick<Session, "signIn" | "signUp" | "requestPasswordReset">;
  banner?: string;
  // `keptForThisRun`: signed in, but the session lasts only until Quor quits (no keychain).
  onSignedIn: (keptForThisRun: boolean) => void;
}

function Spinner() {
  return <span className="spinner" aria-label="Working" />;
}

export function SignInScreen({ session, banner, onSignedIn }: SignInScreenProps) {
  const [view, setView] = useState<View>("signin");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirmSent, setConfirmSent] = useState(false);
  const [resetMessage, setResetMessage] = useState<string | null>(null);

  const go = (next: View) => {
    setView(next);
    setError(null);
    setResetMessage(null);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setWorking(true);
    setError(null);
    try {
      if (view === "signin") {
        const result = await session.signIn(email, password);
        if (result.error) setError(result.error);
        else onSignedIn(result.keptForThisRun === true);
      } else {
        const result = await session.signUp(email, password, displayName.trim() || null);
        if (result.error) setError(result.error);
        else setConfirmSent(true);
      }
    } catch (failure) {
      setError(errorText(failure, "Something went wrong"));
    } finally {
      setWorking(false);
    }
  };

  const reset = async (event: FormEvent) => {
    event.preventDefault();
    setWorking(true);
    setError(null);
    const answer = await session.requestPasswordReset(email);
    setWorking(false);
    if (answer.ok) setResetMessage(answer.message);
    else setError(answer.message);
  };

  const passwordField = (
    <div className="password">
      <label>
        Password
        <input
          type={showPassword ? "text" : "password"}
          required
          minLength={MIN_PASSWORD}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          autoComplete={view === "signup" ? "new-password" : "current-password"}
        />
      </label>
      <button type="button" onClick={() => setShowPassword(!showPassword)} aria-label={showPassword ? "Hide password" : "Show password"}>
        {showPassword ? "Hide" : "Show"}
      </button>
    </div>
  );
  const emailField = (
    <label>
      Email address
      <input type="email" required autoFocus value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="email" />
    </label>
  );
  const errorLine = error && (
    <p className="error" role="alert">
      {error}
    </p>
  );

  let body;
  if (confirmSent) {
    body = (
      <>
        <h1>Check your email</h1>
        <p>{"We sent a confirmation link to " + email + ". Click it to activate your account, then come back and sign in."}</p>
        <button
          onClick={() => {
            setConfirmSent(false);
            setPassword("");
            go("signin");
          }}
        >
          Back to Sign In
        </button>
      </>
    );
  } else if (view === "reset") {
    body = (
      <form onSubmit={(event) => void reset(event)}>
        <h1>Reset your password</h1>
        <p>Enter your email and we&apos;ll send you a reset link.</p>
        {emailField}
        {errorLine}
        {resetMessage && <p role="status">{resetMessage}</p>}
        <button type="submit" disabled={working || !email}>
          {working ? <Spinner /> : "Send Reset Link"}
        </button>
        <button type="button" onClick={() => go("signin")}>
          Back to Sign In
        </button>
      </form>
    );
  } else {
    const signin = view === "signin";
    body = (
      <form onSubmit={(event) => void submit(event)}>
        {signin ? (
          <>
            <h1>Welcome back</h1>
            <p>Sign in to your Quor account</p>
          </>
        ) : (
          <h1>Create your account</h1>
        )}
        {banner && <p className="banner">{banner}</p>}
        {!signin && (
          <label>
            Display name (optional)
            <input value={displayName} onChange={(e) => setDisplayName(e.target.value)} autoComplete="nickname" />
          </label>
        )}
        {emailField}
        {passwordField}
        {!signin && <small>At least 12 characters</small>}
        {errorLine}
        {signin && (
          <button type="button" className="link" onClick={() => go("reset")}>
            Forgot password?
          </button>
        )}
        <button type="submit" disabled={working || !email || !password}>
          {working ? <Spinner /> : signin ? "Sign In" : "Create Account"}
        </button>
        {signin ? (
          <button type="button" className="link" onClick={() => go("signup")}>
            Create an account
          </button>
        ) : (
          <>
            <small>
              By creating an account you accept the <a href={TERMS_URL}>Terms of Service</a> and the{" "}
              <a href={PRIVACY_URL}>Privacy Policy</a>.
            </small>
            <p>
              Already have an account?{" "}
              <button type="button" className="link" onClick={() => go("signin")}>
                Sign in
              </button>
            </p>
          </>
        )}
      </form>
    );
  }

  return (
    <div className="signin">
      <div className="drag-strip" data-drag-region />
      <div className="signin-card">
        <p className="brand">
          quor<span className="dot">.</span>
        </p>
        {body}
        {view === "signin" && !confirmSent && (
          <p className="local-note">
            Quor runs locally on your device. Your conversations and files
            <br />
            leave this machine only in Cloud mode.
          </p>
        )}
      </div>
    </div>
  );
}
