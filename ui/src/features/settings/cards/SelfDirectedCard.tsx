import { useState } from "react";
import type { SelfDirected } from "../../../lib/selfDirected";
import { Switch } from "../controls";

export function SelfDirectedCard({ flag }: { flag: SelfDirected }) {
  const [on, setOn] = useState(() => flag.on());
  return (
    <div className="card self-directed">
      <div className="card-head">
        <div>
          <h4>Self-directed mode</h4>
          <p className="muted">
            When the Loop queue is empty, Quor generates her own next goal from memory, observations, and calendar. Runs only during idle time. Use with
            caution.
          </p>
        </div>
        <Switch
          label="Self-directed mode"
          on={on}
          onChange={() => {
            flag.set(!on);
            setOn(flag.on());
          }}
        />
      </div>
      {on && <p className="warning">⚠ Quor will act autonomously without prompting.</p>}
      <p className="muted">Goal-directed Loop mode is always available via the Loop button of the mode switch in the header regardless of this setting.</p>
    </div>
  );
}
