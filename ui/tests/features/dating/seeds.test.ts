// The stand-by example profiles: a fixed pool from seeded generators, and a stack that depends
// only on the minute it is drawn in.
import { describe, expect, it } from "vitest";
import { currentMinute, mulberry32, POOL_SIZE, SEED_LISTS, SEED_POOL, seedProfile, seedStack, seedState, shuffled, TRAITS } from "../../../src/features/dating/seeds";

const draws = (seed: number, n = 5) => {
  const next = mulberry32(seed);
  return Array.from({ length: n }, next);
};

describe("the generator", () => {
  it("is the published Mulberry32: the first draws of seed 0 and of seed 1", () => {
    // Reference values of the published algorithm (state += 0x6D2B79F5, two multiply-xorshift rounds).
    expect(draws(0, 1)[0] * 2 ** 32).toBe(1144304738);
    expect(draws(1, 1)[0] * 2 ** 32).toBe(2693262067);
  });

  it("draws in [0, 1) and repeats for the same seed", () => {
    const a = draws(42, 1000);
    expect(a.every((x) => x >= 0 && x < 1)).toBe(true);
    expect(draws(42, 1000)).toEqual(a);
    expect(draws(43, 5)).not.toEqual(a.slice(0, 5));
  });

  it.each([
    { seed: 5, same: 5 + 2 ** 32 },
    { seed: 1337 * 29_500_000, same: (1337 * 29_500_000) % 2 ** 32 },
    { seed: -1, same: 2 ** 32 - 1 },
    { seed: 7.9, same: 7 },
    { seed: 2 ** 60 + 2 ** 33, same: 0 },
  ])("reduces the seed $seed modulo 2^32", ({ seed, same }) => {
    expect(seedState(seed)).toBe(seedState(same));
    expect(seedState(seed)).toBeGreaterThanOrEqual(0);
    expect(seedState(seed)).toBeLessThan(2 ** 32);
    expect(draws(seed)).toEqual(draws(same));
  });

  it("takes a non-finite seed as 0", () => {
    expect(draws(Number.NaN)).toEqual(draws(0));
    expect(draws(Number.POSITIVE_INFINITY)).toEqual(draws(0));
  });

  it("shuffles a copy, keeping every element", () => {
    const list = [1, 2, 3, 4, 5, 6, 7, 8];
    const out = shuffled(list, mulberry32(9));
    expect(list).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect([...out].sort((a, b) => a - b)).toEqual(list);
    expect(out).not.toEqual(list);
  });
});

describe("the pool", () => {
  it("draws from 52 cities, 57 interests, 30 values, 100 names and 25 bio templates, none twice", () => {
    const sizes = Object.fromEntries(Object.entries(SEED_LISTS).map(([k, list]) => [k, [list.length, new Set(list).size]]));
    expect(sizes).toEqual({ cities: [52, 52], interests: [57, 57], values: [30, 30], names: [100, 100], bios: [25, 25] });
  });

  it("holds 500 profiles, seed_001 to seed_500, the same each time", () => {
    expect(SEED_POOL).toHaveLength(POOL_SIZE);
    expect(SEED_POOL[0].id).toBe("seed_001");
    expect(SEED_POOL[499].id).toBe("seed_500");
    expect(new Set(SEED_POOL.map((p) => p.id)).size).toBe(500);
    expect(SEED_POOL.every((p) => /^seed_\d{3}$/.test(p.id))).toBe(true);
    expect(seedProfile(123)).toEqual(SEED_POOL[123]);
  });

  it("draws every field within its bounds", () => {
    for (const p of SEED_POOL) {
      expect(p.interests.length).toBeGreaterThanOrEqual(4);
      expect(p.interests.length).toBeLessThanOrEqual(6);
      expect(new Set(p.interests).size).toBe(p.interests.length);
      expect(p.values.length).toBeGreaterThanOrEqual(3);
      expect(p.values.length).toBeLessThanOrEqual(5);
      expect(Object.keys(p.personality_traits)).toEqual([...TRAITS]);
      for (const v of Object.values(p.personality_traits)) {
        expect(v).toBeGreaterThanOrEqual(0.35);
        expect(v).toBeLessThanOrEqual(0.95);
        expect(Math.round(v * 100) / 100).toBe(v);
      }
      expect(p.pre_score!).toBeGreaterThanOrEqual(0.58);
      expect(p.pre_score!).toBeLessThanOrEqual(0.96);
      expect(["minimal", "balanced", "open"]).toContain(p.share_level);
      expect(p.quor_bio).toContain(p.display_alias);
    }
  });

  it("names profile i by name i mod 100 and bio template i mod 25", () => {
    expect(SEED_POOL[100].display_alias).toBe(SEED_POOL[0].display_alias);
    expect(SEED_POOL[1].display_alias).not.toBe(SEED_POOL[0].display_alias);
    expect(SEED_POOL[0].quor_bio).toBe(
      `Quiet intensity. ${SEED_POOL[0].display_alias} has a deep ${SEED_POOL[0].interests[0]} practice and a tendency to ask the second question, not just the first.`,
    );
  });
});

describe("the seed stack", () => {
  it("is the same 20 for the same minute and differs for the next", () => {
    const minute = currentMinute(Date.UTC(2026, 11, 16, 7, 30));
    const a = seedStack(20, minute);
    expect(a).toHaveLength(20);
    expect(seedStack(20, minute)).toEqual(a);
    expect(seedStack(20, minute + 1).map((p) => p.id)).not.toEqual(a.map((p) => p.id));
    expect(new Set(a.map((p) => p.id)).size).toBe(20);
  });

  it("defaults to the current minute and caps the count at the pool", () => {
    expect(seedStack().map((p) => p.id)).toEqual(seedStack(20, currentMinute()).map((p) => p.id));
    expect(seedStack(900, 3)).toHaveLength(500);
  });
});
