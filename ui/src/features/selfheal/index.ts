export { createSelfHeal, HEAL_EVERY_MS, HEAL_FIRST_MS } from "./selfHeal";
export type { HealSubscriber, SelfHeal, SelfHealOptions } from "./selfHeal";
export { checkLines, checkProject, detectProjects, findLine, MAX_PER_FOLDER, MAX_PROJECTS, PROJECT_FOLDERS } from "./projects";
export type { Project, ProjectResult, ProjectType, ShellDeps } from "./projects";
export { parseAudit, parseCargo, parseGitStatus, parsePyCompile, parseTsc } from "./parsers";
export type { ProjectIssue, Severity } from "./parsers";
export { shellQuote } from "./shell";
export { createSelfHealApi } from "./api";
