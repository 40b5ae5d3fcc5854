// The capability pillars ("life modes"): offered by the onboarding tour and listed by the
// capabilities view, so both read this one list.
export interface Pillar {
  id: string;
  name: string;
  emoji: string;
  tagline: string;
}

export const PILLARS: readonly Pillar[] = [
  { id: "morning", name: "Morning Command Center", emoji: "☀️", tagline: "Your day, briefed before coffee" },
  { id: "focus", name: "Deep Work Shield", emoji: "🎯", tagline: "Focus like you have a bodyguard" },
  { id: "communication", name: "Communication Autopilot", emoji: "💬", tagline: "Your messages, handled" },
  { id: "social", name: "Social Connector", emoji: "🤝", tagline: "Never lose touch again" },
  { id: "parent", name: "Family Co-Pilot", emoji: "👨‍👩‍👧‍👦", tagline: "Parenting meets AI" },
  { id: "hustle", name: "Side Hustle Engine", emoji: "💰", tagline: "Your business runs while you sleep" },
  { id: "brain", name: "Second Brain", emoji: "🧠", tagline: "Perfect recall, always" },
  { id: "night", name: "Night Owl's Guardian", emoji: "🌙", tagline: "Protecting you from 2am" },
  { id: "wellness", name: "Wellness Companion", emoji: "🧘", tagline: "Your health, gently nudged" },
  { id: "vacation", name: "Vacation Mode", emoji: "🏖️", tagline: "Actually disconnect" },
];
