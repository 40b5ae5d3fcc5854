export { ModelManager, modelLibrary } from "./ModelManager";
export { useModelManager, type LibraryModels } from "./useModelManager";
export { CATALOGUE, CATEGORIES, formatSize, isInstalled, countLine } from "./catalogue";
