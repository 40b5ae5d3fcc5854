// The message input with its voice, send and stop controls. Enter sends, Shift-Enter breaks
// the line.
import { useEffect, useMemo, useState, type CSSProperties, type KeyboardEvent, type RefObject } from "react";
import type { ChatController, ChatState } from "../pipeline/controller";
import { VoiceInput } from "../voice/voice";

function useVoice(controller: ChatController) {
  const [listening, setListening] = useState(false);
  const voice = useMemo(
    () =>
      new VoiceInput({
        setInput: (text) => controller.update({ input: text }),
        setPresence: (presence) => controller.update({ presence }),
        setListening,
      }),
    [controller],
  );
  useEffect(() => () => voice.stop(), [voice]);
  return { voice, listening };
}

export interface ComposerProps {
  controller: ChatController;
  state: ChatState;
  look: CSSProperties;
  input: RefObject<HTMLTextAreaElement | null>;
}

export function Composer({ controller, state, look, input }: ComposerProps) {
  const { voice, listening } = useVoice(controller);
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void controller.sendMessage();
    }
  };
  return (
    <div className={"input" + (state.presence !== "idle" ? " glowing" : "")} style={look}>
      <textarea
        ref={input}
        data-quor-input=""
        aria-label="Message Quor"
        dir="auto"
        placeholder="Message Quor…"
        value={state.input}
        onChange={(e) => controller.update({ input: e.target.value })}
        onKeyDown={onKey}
      />
      {voice.available() && !state.sending && (
        <button
          className={"mic" + (listening ? " listening" : "")}
          // The backend's dictation listens for its fixed time; it cannot be stopped early.
          aria-label={listening ? (voice.stoppable() ? "Stop listening" : "Listening…") : "Voice input"}
          aria-pressed={listening}
          disabled={listening && !voice.stoppable()}
          onClick={() => voice.toggle()}
        >
          🎤
        </button>
      )}
      {state.sending ? (
        <button aria-label="Stop generating response" title="Stop generating" onClick={() => controller.stop()}>
          ■
        </button>
      ) : (
        <button aria-label="Send" disabled={!state.input.trim()} onClick={() => void controller.sendMessage()}>
          ➤
        </button>
      )}
    </div>
  );
}
