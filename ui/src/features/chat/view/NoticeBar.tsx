// The first notice waiting, with its offer of help when it has a prompt.
import { useSyncExternalStore, type ComponentType } from "react";
import type { Notices } from "../../../lib/notices";

export function NoticeBar({ notices, sendText }: { notices: Notices; sendText: (text: string) => void }) {
  const notice = useSyncExternalStore(notices.subscribe, notices.current).at(0);
  if (!notice) return null;
  return (
    <div className="notice-bar">
      <span>{notice.emoji}</span> <strong>{notice.title}</strong> <span>{notice.body}</span>
      {notice.prompt && (
        <button
          onClick={() => {
            notices.remove(notice.id);
            sendText(notice.prompt!);
          }}
        >
          Help
        </button>
      )}
      <button onClick={() => notices.remove(notice.id)}>Dismiss</button>
    </div>
  );
}

// The bar of the page's notices, as the chat view's `Notices` slot.
export function noticeBar(notices: Notices): ComponentType<{ sendText: (text: string) => void }> {
  return function PageNotices({ sendText }) {
    return <NoticeBar notices={notices} sendText={sendText} />;
  };
}
