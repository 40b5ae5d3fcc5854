export { ModelManager } from "./ModelManager";
export { deleteModel, useModelManager } from "./useModelManager";
export { CATALOGUE, CATEGORIES, formatSize, isInstalled, countLine } from "./catalogue";
