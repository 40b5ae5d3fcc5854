// The presence state's look: the orb's and the header dot's style variables. States not in the
// table keep the defaults.
import type { Presence } from "../pipeline/controller";

export interface PresenceLook {
  hue: number;
  sat: number; // percent
  lit: number; // percent
  pulse: number; // seconds
  glow: number;
  particles: number; // seconds
  dotScale: number;
  entry: "none" | "bounce" | "fade"; // how new messages enter
}

const DEFAULT_LOOK: PresenceLook = { hue: 186, sat: 91, lit: 55, pulse: 3, glow: 0.25, particles: 6, dotScale: 1, entry: "none" };

const LOOKS: Partial<Record<Presence, Partial<PresenceLook>>> = {
  thinking: { hue: 210, pulse: 1.4, glow: 0.5, particles: 2 },
  excited: { hue: 175, pulse: 0.7, glow: 0.85, dotScale: 1.3, entry: "bounce" },
  focused: { hue: 230, sat: 70, pulse: 5, glow: 0.15, entry: "fade" },
  happy: { hue: 180, pulse: 2, glow: 0.6, dotScale: 1.15 },
  listening: { hue: 168, pulse: 0.5, glow: 0.7, particles: 1.5 },
};

export function presenceLook(state: Presence): PresenceLook {
  return { ...DEFAULT_LOOK, ...LOOKS[state] };
}

export function presenceVariables(state: Presence): Record<string, string> {
  const look = presenceLook(state);
  return {
    "--quor-hue": String(look.hue),
    "--quor-sat": look.sat + "%",
    "--quor-lit": look.lit + "%",
    "--quor-pulse-speed": look.pulse + "s",
    "--quor-glow": String(look.glow),
    "--quor-particle-speed": look.particles + "s",
    "--quor-dot-scale": String(look.dotScale),
  };
}
