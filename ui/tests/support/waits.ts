// One factor for every deadline of the page's tests. A machine that runs them slowly (loaded by
// other builds, or a small one) sets QUOR_TEST_WAIT_FACTOR, 3 say, and every wait below lasts
// three times as long; unset, it is 1. The backend's tests read the same variable. A deadline only
// bounds a hang: what a test waits for is a cause, and a longer deadline never makes it pass.
export const WAIT_FACTOR_VARIABLE = "QUOR_TEST_WAIT_FACTOR";

export function waitFactor(env: Record<string, string | undefined> = process.env): number {
  const raw = env[WAIT_FACTOR_VARIABLE];
  if (raw === undefined || raw.trim() === "") return 1;
  const factor = Number(raw);
  // A value that says nothing readable is a mistake of the caller's: no silent default.
  if (!Number.isFinite(factor) || factor <= 0) throw new Error(`${WAIT_FACTOR_VARIABLE} must be a positive number, not "${raw}"`);
  return factor;
}

// A deadline of `ms` at the factor of this run.
export function waits(ms: number, env: Record<string, string | undefined> = process.env): number {
  return Math.ceil(ms * waitFactor(env));
}
