import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PageBoundary } from "../app/PageBoundary";
import { realPageEnv } from "../app/pageEnv";
import { LoginPage } from "../features/login";
import { createCommandClient } from "../lib/bridge";
import { keepTabInPage } from "../lib/focus";
import { createSecrets } from "../lib/secrets";
import { createRunNote, createSession } from "../lib/session";
import { createStorage } from "../lib/storage";
import "../styles.css";

keepTabInPage(document);

// The page replaces itself so "back" does not return to the sign-in page.
const navigate = (target: string) => window.location.replace(target);
// The sign-in page needs the session and nothing else of the start page: its secrets reach the
// shell's secure store through the page's client, its user cache the page's storage.
const env = realPageEnv();
const storage = createStorage(env.storage);
const session = createSession(env.serviceBase, createSecrets(createCommandClient(env.shell), storage), storage);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageBoundary>
      <LoginPage search={window.location.search} navigate={navigate} session={session} runNote={createRunNote(env.runStorage)} />
    </PageBoundary>
  </StrictMode>,
);
