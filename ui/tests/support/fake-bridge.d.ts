import type { QuorBridge } from "../../src/lib/bridge";
export interface FakeBridgeConfig {
  answers?: Record<string, unknown>;
  failures?: Record<string, string>;
  secrets?: Record<string, string>;
  keepSecrets?: boolean;
  noKeyring?: boolean; // no secret service: values are refused but held for the run
  inferenceServer?: unknown; // the shell's record of the inference servers
  testSwitches?: { setupPassed?: boolean }; // what a harness switches on
}
export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}
export interface FakeBridge {
  calls: RecordedCall[];
  secrets: Map<string, string>;
  callsOf(name: string): RecordedCall[];
  answer(name: string, value: unknown): void;
  fail(name: string, text: string): void;
  handle(name: string, fn: (args: Record<string, unknown>) => unknown): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}
export function makeFakeBridge(config: FakeBridgeConfig | undefined, keptIn: Storage | null): { shell: QuorBridge; bridge: FakeBridge };
export function createFakeBridge(config?: FakeBridgeConfig): { shell: QuorBridge; bridge: FakeBridge };
