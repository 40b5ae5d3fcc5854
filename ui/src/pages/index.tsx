import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { compose } from "../app/compose";
import { PageBoundary } from "../app/PageBoundary";
import { PageContext } from "../app/PageContext";
import { realPageEnv } from "../app/pageEnv";
import { createStartPage } from "../app/startPage";
import { StartPageView } from "../app/StartPageView";
import { keepTabInPage } from "../lib/focus";
import "../styles.css";

keepTabInPage(document);

const page = compose(realPageEnv());
const start = createStartPage(page.steps, page.secrets, page.commands);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageBoundary>
      <PageContext.Provider value={page}>
        <StartPageView />
      </PageContext.Provider>
    </PageBoundary>
  </StrictMode>,
);

void start.run();
window.addEventListener("pagehide", () => start.close());
