// Quor Dating: the start page's side panel and the full dating page.
export { DatingPanel, type DatingPanelProps } from "./DatingPanel";
export { DatingPage, browserHistory, type PageHistory } from "./page/DatingPage";
