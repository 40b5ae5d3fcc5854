export { ModelManager, deleteModel } from "./ModelManager";
export { CATALOGUE, CATEGORIES, formatSize, isInstalled, countLine } from "./catalogue";
