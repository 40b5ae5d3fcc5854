import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PageShell } from "./Shell";
import "../styles.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageShell title="Sign in" />
  </StrictMode>,
);
