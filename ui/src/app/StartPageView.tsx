// The start page's view: the splash until the session check has ended, then the chat with the
// slots the composition filled, and the approval prompt over both.
import { useEffect, useState } from "react";
import { ChatView } from "../features/chat";
import { ApprovalHost } from "../features/tools";
import { usePage } from "./PageContext";
import { Splash } from "../lib/Splash";

function Chat() {
  const { chat, slots, sessionChecked } = usePage();
  const [ready, setReady] = useState(false);
  useEffect(() => {
    void sessionChecked.then(() => setReady(true));
  }, [sessionChecked]);
  return ready ? <ChatView controller={chat} slots={slots} /> : <Splash />;
}

export function StartPageView() {
  const { approvals } = usePage();
  return (
    <>
      <Chat />
      <ApprovalHost approvals={approvals} />
    </>
  );
}
