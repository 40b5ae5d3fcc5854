// Quor Dating: the start page's side panel and the full dating page.
export { DatingPanel, type DatingPanelProps } from "./DatingPanel";
export { DatingPage } from "./page/DatingPage";
export { browserHistory, useDatingPage, type PageHistory } from "./page/useDatingPage";
export { createDating, type Dating } from "./service";
