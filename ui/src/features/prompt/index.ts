export { createSystemPrompt, candidateEntities, memorySection, type MemoryContext, type Observation, type PromptSources, type RegistryTool, type SystemPrompt } from "./systemPrompt";
export { createPromptApi, type PromptApi } from "./api";
