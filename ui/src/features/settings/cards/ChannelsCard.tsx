// Messaging channels and the heartbeat's background checks. Each switch writes at once and the
// list is read again afterwards, so it shows what was stored, not what was pressed.
import { useState } from "react";
import { heartbeatTaskList, setHeartbeatTaskEnabled } from "../../../lib/heartbeatTasks";
import type { PageStorage } from "../../../lib/storageKeys";
import { Switch } from "../controls";
import type { ToolSettings } from "../parts";
import { scheduleWords } from "../whitelist";

const ALWAYS_ON = new Set(["imessage", "sms"]);

// `storage`: the page's, where the heartbeat task switches are kept.
export function ChannelsCard({ tools, storage }: { tools?: ToolSettings; storage: Pick<PageStorage, "readJson" | "writeJson"> }) {
  const [channels, setChannels] = useState(() => tools?.channelList() ?? []);
  const [tasks, setTasks] = useState(() => heartbeatTaskList(storage));
  return (
    <div className="card channels">
      {tools && (
        <>
          <h4>Messaging Channels</h4>
          <ul>
            {channels.map((channel) => (
              <li key={channel.id} className="row">
                <span aria-hidden="true">{channel.icon}</span>
                <div>
                  <span>{channel.name}</span>
                  {channel.requiresSetup && !channel.connected && channel.setupInstructions && <p className="muted">{channel.setupInstructions}</p>}
                </div>
                <Switch
                  label={channel.name}
                  on={channel.enabled}
                  disabled={ALWAYS_ON.has(channel.id)}
                  onChange={() => {
                    tools.setChannel(channel.id, !channel.enabled);
                    setChannels(tools.channelList());
                  }}
                />
              </li>
            ))}
          </ul>
        </>
      )}
      <h4>Background Tasks</h4>
      <p className="muted">Quor checks these periodically in the background</p>
      <ul>
        {tasks.map((task) => (
          <li key={task.id} className="row" data-task={task.id}>
            <div>
              <span>{task.name}</span>
              <p className="muted">{scheduleWords(task.schedule)}</p>
            </div>
            <Switch
              label={task.name}
              on={task.enabled}
              onChange={() => {
                setHeartbeatTaskEnabled(storage, task.id, !task.enabled);
                setTasks(heartbeatTaskList(storage));
              }}
            />
          </li>
        ))}
      </ul>
    </div>
  );
}
