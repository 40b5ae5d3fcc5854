import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PageBoundary } from "../app/PageBoundary";
import { composeDatingPage, DatingPageRoot } from "../app/datingPlug";
import { realPageEnv } from "../app/pageEnv";
import { keepTabInPage } from "../lib/focus";
import "../styles.css";

keepTabInPage(document);

const dating = composeDatingPage(realPageEnv());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageBoundary>
      <DatingPageRoot dating={dating} />
    </PageBoundary>
  </StrictMode>,
);
