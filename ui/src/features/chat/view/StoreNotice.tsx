// The lasting notice while the backend refuses to save conversations: it stays until a save gets
// through, so a user whose disk is full or read-only knows before a restart loses anything.
export function StoreNotice({ reason }: { reason: string }) {
  return (
    <div className="notice-bar store-notice" role="alert">
      <strong>Conversations cannot be saved</strong>
      <span>
        {reason}. Until Quor can save them again they are kept in this window&apos;s own storage.
      </span>
    </div>
  );
}
