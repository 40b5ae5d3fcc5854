// In loop mode, the goals queued for the autonomous runner and the one running.
import type { ChatState } from "../pipeline/controller";
import { loopMarker } from "./modelMenu";

export function LoopQueue({ state }: { state: ChatState }) {
  const pending = state.loopTasks.filter((t) => t.status === "queued").length;
  const running = state.loopTasks.some((t) => t.status === "running");
  if (state.mode !== "loop" || pending + (running ? 1 : 0) === 0) return null;
  return (
    <div className="loop-queue">
      <div className="loop-queue-head">
        <strong>∞ LOOP QUEUE</strong>
        {running && <span> running · </span>}
        <span>{pending + " pending"}</span>
      </div>
      <ul>
        {state.loopTasks.slice(0, 5).map((t) => (
          <li key={t.id}>
            <span className="marker">{loopMarker(t)}</span> {t.goal}
          </li>
        ))}
      </ul>
    </div>
  );
}
