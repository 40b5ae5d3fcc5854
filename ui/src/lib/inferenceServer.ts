// Where the local inference servers listen: one record that the model client, the page state and
// the chat's port choice all read, so the address is written once. The main server serves the
// largest model; the smaller tiers run servers of their own on the next ports.
export const INFERENCE_SERVER = {
  host: "localhost",
  mainPort: 11434,
  balancedPort: 11435, // the balanced tier's server
  smallPort: 11436, // the nano and fast tiers' server
} as const;

// The servers a send may fall back to when the tier's own is not reachable, best first.
export const FALLBACK_PORTS: readonly number[] = [INFERENCE_SERVER.balancedPort, INFERENCE_SERVER.mainPort, INFERENCE_SERVER.smallPort];

export function inferenceAddress(port: number = INFERENCE_SERVER.mainPort): string {
  return `http://${INFERENCE_SERVER.host}:${port}`;
}
