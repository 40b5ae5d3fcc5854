// The first notice waiting, with its offer of help when it has a prompt.
import { useSyncExternalStore } from "react";
import { currentNotices, removeNotice, subscribeNotices } from "../../../lib/notices";

export function NoticeBar({ sendText }: { sendText: (text: string) => void }) {
  const notices = useSyncExternalStore(subscribeNotices, currentNotices);
  const notice = notices[0];
  if (!notice) return null;
  return (
    <div className="notice-bar">
      <span>{notice.emoji}</span> <strong>{notice.title}</strong> <span>{notice.body}</span>
      {notice.prompt && (
        <button
          onClick={() => {
            removeNotice(notice.id);
            sendText(notice.prompt!);
          }}
        >
          Help
        </button>
      )}
      <button onClick={() => removeNotice(notice.id)}>Dismiss</button>
    </div>
  );
}
