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
          {/* The switch only keeps the choice: nothing picks a goal of its own yet, so the card
              promises no self-chosen goals and warns of no autonomous action. */}
          <p className="muted">
            Keeps your choice of whether Quor may pick her own goals when the Loop queue is empty. Nothing acts on it yet: on or off, Quor runs only the
            goals you queue.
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
      <p className="muted">Goal-directed Loop mode is always available via the Loop button of the mode switch in the header regardless of this setting.</p>
    </div>
  );
}
