import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PageBoundary } from "../app/PageBoundary";
import { LoginPage } from "../features/login";
import "../styles.css";

// The page replaces itself so "back" does not return to the sign-in page.
const navigate = (target: string) => window.location.replace(target);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageBoundary>
      <LoginPage search={window.location.search} navigate={navigate} />
    </PageBoundary>
  </StrictMode>,
);
