// Where the local inference servers listen: one record the page is given and the model client is
// built from, so the address is written once. The main server serves the largest model; the
// smaller tiers run servers of their own on the next ports. In the window the shell hands over the
// backend's own record (the bridge's read-only `inferenceServer`), so the page and the backend
// reach the same servers; elsewhere the fixed ports hold.

export interface InferenceServerAddress {
  host: string;
  mainPort: number;
  balancedPort: number; // the balanced tier's server
  smallPort: number; // the nano and fast tiers' server
}

export const FIXED_INFERENCE_SERVER: InferenceServerAddress = Object.freeze({ host: "localhost", mainPort: 11434, balancedPort: 11435, smallPort: 11436 });

const isPort = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 1 && (value as number) <= 65535;

// The shell's record when it is whole and on localhost (the only host the page's policy admits
// on any port), else the fixed one.
export function inferenceServerFrom(given: unknown): InferenceServerAddress {
  if (!given || typeof given !== "object") return FIXED_INFERENCE_SERVER;
  const { host, mainPort, balancedPort, smallPort } = given as Record<string, unknown>;
  if (host !== "localhost" || !isPort(mainPort) || !isPort(balancedPort) || !isPort(smallPort)) return FIXED_INFERENCE_SERVER;
  return Object.freeze({ host, mainPort, balancedPort, smallPort });
}
