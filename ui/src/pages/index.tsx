import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { closeStartPage, defineStartupStep, runStartPage } from "../app/startPage";
import { ChatController, ChatView, defaultDeps, loadConversations } from "../features/chat";
import { buildSystemPrompt, loadMemoryContext } from "../features/prompt/systemPrompt";
import "../styles.css";

// The chat takes its system prompt from the prompt feature; the answer branches of parts not
// yet in the page stay unplugged (see features/chat/seams.ts).
const chat = new ChatController(defaultDeps(buildSystemPrompt));

defineStartupStep("memory-context", { shell: true, run: () => loadMemoryContext() });
defineStartupStep("conversations", { run: () => chat.load(loadConversations) });

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ChatView controller={chat} />
  </StrictMode>,
);

void runStartPage();
window.addEventListener("pagehide", () => closeStartPage());
