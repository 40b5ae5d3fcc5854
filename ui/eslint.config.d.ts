// What the lint set-up's own test reads from eslint.config.js.
export declare const MODULE_STATE_MESSAGE: string;
export declare const PAGE_ENV_MESSAGE: string;
export declare const moduleStateLeft: string[];
export declare const boundaryZones: { target: string; from: string; except?: string[]; message: string }[];
declare const config: unknown[];
export default config;
