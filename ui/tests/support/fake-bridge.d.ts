import type { QuorBridge } from "../../src/lib/bridge";
import type { CommandAnswers, CommandName } from "../../src/lib/commandClient";
// What a test has the shell answer, each command's value of the type the backend answers it with:
// a fixture of another shape fails the type check.
export type FakeAnswers = { [N in CommandName]?: CommandAnswers[N] };
export interface FakeBridgeConfig {
  answers?: FakeAnswers;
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
  answer<N extends CommandName>(name: N, value: CommandAnswers[N]): void;
  fail(name: string, text: string): void;
  handle<N extends CommandName>(name: N, fn: (args: Record<string, unknown>) => CommandAnswers[N] | Promise<CommandAnswers[N]>): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}
export function makeFakeBridge(config: FakeBridgeConfig | undefined, keptIn: Storage | null): { shell: QuorBridge; bridge: FakeBridge };
export function createFakeBridge(config?: FakeBridgeConfig): { shell: QuorBridge; bridge: FakeBridge };
export function offShape<T>(value: unknown): T;
