// A dating match's other side. The service's match records name its answer `their_status`, while
// the chat's rules and the alerts were written against `other_status`: every reader takes the
// answer from whichever key the record carries, so a match that both sides accepted is active in
// the panel, in the chat's status and in the new-message alert alike.
import { field } from "./values";

export function otherSideStatus(match: unknown): string {
  const theirs = field(match, "their_status");
  if (typeof theirs === "string" && theirs !== "") return theirs;
  const other = field(match, "other_status");
  return typeof other === "string" ? other : "";
}
