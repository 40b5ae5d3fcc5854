import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LoginPage } from "../features/login";
import "../styles.css";

// The page replaces itself so "back" does not return to the sign-in page.
const navigate = (target: string) => window.location.replace(target);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <LoginPage search={window.location.search} navigate={navigate} />
  </StrictMode>,
);
