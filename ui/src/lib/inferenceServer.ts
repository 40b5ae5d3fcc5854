// Where the local inference servers listen: one record that the model client, the page state and
// the chat's port choice all read, so the address is written once. The main server serves the
// largest model; the smaller tiers run servers of their own on the next ports. In the window the
// shell hands over the backend's own record (the bridge's read-only `inferenceServer`), read once
// when the page loads, so the page and the backend reach the same servers; elsewhere the fixed
// ports hold.
import { bridge } from "./bridge";

export interface InferenceServerAddress {
  host: string;
  mainPort: number;
  balancedPort: number; // the balanced tier's server
  smallPort: number; // the nano and fast tiers' server
}

const FIXED: InferenceServerAddress = Object.freeze({ host: "localhost", mainPort: 11434, balancedPort: 11435, smallPort: 11436 });

const isPort = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 1 && (value as number) <= 65535;

// The shell's record when it is whole and on localhost (the only host the page's policy admits
// on any port), else the fixed one.
export function inferenceServerFrom(given: unknown): InferenceServerAddress {
  if (!given || typeof given !== "object") return FIXED;
  const { host, mainPort, balancedPort, smallPort } = given as Record<string, unknown>;
  if (host !== "localhost" || !isPort(mainPort) || !isPort(balancedPort) || !isPort(smallPort)) return FIXED;
  return Object.freeze({ host, mainPort, balancedPort, smallPort });
}

export const INFERENCE_SERVER: InferenceServerAddress = inferenceServerFrom(bridge()?.inferenceServer);

// The servers a send may fall back to when the tier's own is not reachable, best first.
export const FALLBACK_PORTS: readonly number[] = [INFERENCE_SERVER.balancedPort, INFERENCE_SERVER.mainPort, INFERENCE_SERVER.smallPort];

export function inferenceAddress(port: number = INFERENCE_SERVER.mainPort): string {
  return `http://${INFERENCE_SERVER.host}:${port}`;
}
