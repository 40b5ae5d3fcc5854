export { ModelManager } from "./ModelManager";
export { useModelManager } from "./useModelManager";
// The library's delete is the model client's own request.
export { deleteModel } from "../../lib/ollama";
export { CATALOGUE, CATEGORIES, formatSize, isInstalled, countLine } from "./catalogue";
