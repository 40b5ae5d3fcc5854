// The privacy notes. They say what this build does, no more: the conversation reaches a cloud
// model only in Cloud mode (or, signed in and not on Local, when no local model works), and so does
// background work.
export function Privacy({ cloudMode }: { cloudMode?: () => boolean }) {
  const now = cloudMode?.();
  return (
    <div className="card privacy">
      <div className="privacy-box">
        <h4>Privacy First</h4>
        <p>
          Quor runs its models on your machine. What you tell Quor leaves this device only in Cloud mode, which is on while an API key is saved or you are
          signed in, and the route switch is not set to Local. A request that then goes to the cloud carries the conversation so far and Quor&apos;s
          instructions, which include your memory notes and recent observations; background work (auto-replies, summaries, checks) may then fall back to
          the cloud when the local model fails. While you are signed in and the switch is not on Local, a chat also goes to the cloud when no local model works.
        </p>
        {now !== undefined && <p data-testid="cloud-mode">{now ? "Cloud mode is on." : "Cloud mode is off: no model request leaves this device."}</p>}
      </div>
      <h5>Local data locations</h5>
      <div className="row">
        <span>Memory</span>
        <code>~/.quor/memory.db</code>
      </div>
      <div className="row">
        <span>Training data</span>
        <code>~/.quor/training_data/</code>
      </div>
      <div className="row">
        <span>Conversations</span>
        <code>~/.quor/conversations.db</code>
      </div>
      <div className="row">
        <span>Settings</span>
        <code>localStorage</code>
      </div>
    </div>
  );
}
