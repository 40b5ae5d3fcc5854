import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PageBoundary } from "../app/PageBoundary";
import { DatingPageRoot } from "../app/datingPlug";
import "../styles.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageBoundary>
      <DatingPageRoot />
    </PageBoundary>
  </StrictMode>,
);
