// The onboarding tour's steps. Outside a Mac the messages and observer steps are left out and
// the welcome names "this PC".
export type StepId = "welcome" | "messages" | "system" | "observer" | "pillars";

export interface OnboardingStep {
  id: StepId;
  title: string;
  body: string[]; // one paragraph each
  primary: string;
  request?: string; // sent to the chat by the primary button
  secondary?: string;
}

// What the welcome promises is what the build does: the chat and the background work run on the
// local models, and reach the cloud only once the user has switched it on.
function welcomeBody(machine: string): string[] {
  return [
    `I'm your personal AI. I run on ${machine} with local models — your conversations, messages, and data stay on your machine. Answers and background work reach the cloud only when you switch the cloud on (an API key or a signed-in session, and the cloud route).`,
    "Unlike other AI assistants, I can actually DO things: read your messages, control your music, manage your calendar, keep your Mac awake, and much more.",
    "Let me show you.",
  ];
}

export function onboardingSteps(mac: boolean): OnboardingStep[] {
  const all: OnboardingStep[] = [
    { id: "welcome", title: "Meet Quor", body: welcomeBody(mac ? "this Mac" : "this PC"), primary: "Show me what you can do", secondary: "Skip intro" },
    {
      id: "messages",
      title: "Your messages, summarized",
      body: ["I can read your iMessages and help you reply — without you opening the Messages app.", "I'll check your latest messages right now."],
      primary: "Check my messages",
      request: "Read my latest 5 iMessages and give me a quick, friendly summary. Keep it short and warm.",
      secondary: "Not now",
    },
    {
      id: "system",
      title: "I control your Mac",
      body: ["Music, timers, dark mode, screenshots, file search, notifications — just ask in plain English.", "Let me check how your Mac is doing right now."],
      primary: "Check my Mac",
      request: "Quick system check: battery status, current Wi-Fi network, and what's playing on Spotify. Keep it to 2-3 sentences.",
      secondary: "Skip",
    },
    {
      id: "observer",
      title: "I'm always watching (in a good way)",
      body: [
        "Quor can observe your screen in the background — at low resolution, privately, on your device only.",
        "This means I know what you're working on without you telling me. I can remind you about meetings, detect errors, and suggest actions.",
        "You control this completely. Turn it off anytime.",
      ],
      // Nothing in the tour starts the observer (its switch in the header does): the button says
      // what it does rather than promising to enable it.
      primary: "Continue — start it from the header",
      secondary: "Keep it off for now",
    },
    {
      id: "pillars",
      title: "Pick your style",
      body: [
        "Everyone uses their Mac differently. Pick the life modes that fit you — I'll configure myself to match.",
        "You can change these anytime in Settings.",
      ],
      primary: "Finish setup",
    },
  ];
  return mac ? all : all.filter((step) => step.id !== "messages" && step.id !== "observer");
}

export function pillarsButton(count: number): string {
  if (count < 1) return "Skip — I'll explore on my own";
  return `Activate ${count} ${count === 1 ? "mode" : "modes"}`;
}
