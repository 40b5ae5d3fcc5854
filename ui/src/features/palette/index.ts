export { Palette, type PaletteProps } from "./Palette";
export { PALETTE_ENTRIES, PALETTE_GROUPS, matchingEntries, type PaletteEntry, type PaletteCategory } from "./entries";
