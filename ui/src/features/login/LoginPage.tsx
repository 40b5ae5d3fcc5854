// The "/login" page: with a stored session it goes straight on to the redirect target, else it
// shows the sign-in screen and goes there after a successful sign-in.
import { useEffect, useState } from "react";
import { BackToChat } from "../../lib/BackToChat";
import type { RunNote, Session } from "../../lib/session";
import { bannerFor, safeRedirect } from "./redirect";
import { SignInScreen } from "./SignInScreen";

export interface LoginPageProps {
  search: string;
  navigate: (target: string) => void;
  session: Pick<Session, "storedToken" | "signIn" | "signUp" | "requestPasswordReset">;
  // Where a sign-in the secure store could not keep is noted for the window's later pages.
  runNote: RunNote;
}

export function LoginPage({ search, navigate, session, runNote }: LoginPageProps) {
  const query = new URLSearchParams(search);
  const target = safeRedirect(query.get("redirect"));
  const [checking, setChecking] = useState(true);

  useEffect(() => {
    let live = true;
    void session
      .storedToken()
      // An unreadable secure store is no stored session: the form is shown.
      .catch(() => null)
      .then((token) => {
        if (!live) return;
        if (token) navigate(target);
        else setChecking(false);
      });
    return () => {
      live = false;
    };
  }, [target, navigate, session]);

  if (checking) {
    return (
      <div className="signin">
        <BackToChat />
        <span className="spinner" aria-label="Checking your session" />
      </div>
    );
  }
  return (
    <>
      <BackToChat />
      <SignInScreen session={session} banner={bannerFor(query.get("reason"))} onSignedIn={(keptForThisRun) => {
          runNote.note(keptForThisRun);
          navigate(target);
        }}
      />
    </>
  );
}
