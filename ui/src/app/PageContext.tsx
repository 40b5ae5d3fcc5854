// The one way the view reaches the composed page: the entry provides it, the start page's view
// reads it.
import { createContext, useContext } from "react";
import type { Page } from "./compose";

export const PageContext = createContext<Page | null>(null);

export function usePage(): Page {
  const page = useContext(PageContext);
  if (!page) throw new Error("The page was drawn outside its PageContext");
  return page;
}
