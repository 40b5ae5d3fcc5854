// The way back to the chat from a page of its own (the dating page, the sign-in page). In the
// window there is no browser chrome around such a page: without this link only a restart would
// bring the chat back.
export const CHAT_ADDRESS = "/";

export function BackToChat() {
  return (
    <nav className="page-back" aria-label="Page">
      <a href={CHAT_ADDRESS}>← Back to chat</a>
    </nav>
  );
}
