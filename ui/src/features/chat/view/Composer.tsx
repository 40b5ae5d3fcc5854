// The message input with its voice, send and stop controls. Enter sends, Shift-Enter breaks
// the line.
import { useEffect, useMemo, useRef, useState, type ClipboardEvent, type CSSProperties, type KeyboardEvent, type RefObject } from "react";
import { focusLost } from "../../../lib/focus";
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
        dictate: controller.dictation(),
      }),
    [controller],
  );
  useEffect(() => () => voice.stop(), [voice]);
  return { voice, listening };
}

// A text area lays out its whole text again for each key typed: with a megabyte in it every key
// takes seconds. A text past LONG_INPUT characters is kept whole for the send, while the field shows
// its start and its length, read-only; Backspace or Delete clears it, a paste adds to it.
export const LONG_INPUT = 50_000;
const SHOWN_START = 2000;

export function longInputPreview(text: string): string {
  const more = text.length - SHOWN_START;
  return `${text.slice(0, SHOWN_START)}… (${more.toLocaleString("en-US")} more characters; Enter sends all ${text.length.toLocaleString("en-US")}, Backspace clears)`;
}

export interface ComposerProps {
  controller: ChatController;
  state: ChatState;
  look: CSSProperties;
  input: RefObject<HTMLTextAreaElement | null>;
}

// The stop button goes when the send ends, by Stop or by the answer's own end: focus it held
// would fall to the page's body, so it goes to the input, where the next message is written.
function useFocusAfterSend(sending: boolean, input: RefObject<HTMLTextAreaElement | null>) {
  const was = useRef(sending);
  useEffect(() => {
    const ended = was.current && !sending;
    was.current = sending;
    if (ended && focusLost()) input.current?.focus();
  }, [sending, input]);
}

export function Composer({ controller, state, look, input }: ComposerProps) {
  const { voice, listening } = useVoice(controller);
  useFocusAfterSend(state.sending, input);
  const long = state.input.length > LONG_INPUT;
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void controller.sendMessage();
    } else if (long && (event.key === "Backspace" || event.key === "Delete")) {
      event.preventDefault();
      controller.update({ input: "" });
    }
  };
  // A paste that makes the text long never goes into the field itself.
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = event.clipboardData.getData("text/plain");
    const field = event.currentTarget;
    if (!long && field.value.length + pasted.length <= LONG_INPUT) return;
    event.preventDefault();
    const text = long ? state.input + pasted : field.value.slice(0, field.selectionStart) + pasted + field.value.slice(field.selectionEnd);
    controller.update({ input: text });
  };
  return (
    <div className={"input" + (state.presence !== "idle" ? " glowing" : "")} style={look}>
      <textarea
        ref={input}
        data-quor-input=""
        aria-label="Message Quor"
        dir="auto"
        placeholder="Message Quor…"
        value={long ? longInputPreview(state.input) : state.input}
        readOnly={long}
        onChange={(e) => controller.update({ input: e.target.value })}
        onPaste={onPaste}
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
        <button
          key="stop"
          aria-label="Stop generating response"
          title="Stop generating"
          onClick={() => {
            input.current?.focus();
            controller.stop();
          }}
        >
          ■
        </button>
      ) : (
        <button key="send" aria-label="Send" disabled={!state.input.trim()} onClick={() => void controller.sendMessage()}>
          ➤
        </button>
      )}
    </div>
  );
}
