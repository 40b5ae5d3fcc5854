// The roads an answer may take once its route is known: the orchestrator, the cloud streams, the
// local model with its native tool loop, and the session's last resort.
import { StreamCutError, type ChatMessage } from "../../../lib/ollama";
import type { CloudConfig } from "../../../lib/cloudConfig";
import { ShownFailure } from "./failures";
import { StreamPainter } from "./painter";
import type { ChatSeams, Route } from "./seams";
import type { ExchangeHost, Send, Target } from "./send";

export class AnswerRoads {
  constructor(private host: ExchangeHost) {}

  private get seams(): ChatSeams {
    return this.host.deps.seams;
  }

  // The route's answer: the orchestrator for a complex local request, the cloud when the route
  // asks for it and there is access, else the local model while it may work, else the cloud
  // through the session. With the switch on Local the local model is the only road: its failure
  // is shown rather than the message and the prompt handed to a cloud model.
  async answer(send: Send, route: Route, port: number, signedIn: boolean): Promise<{ reply: string; target: Target }> {
    const page = this.host.deps.pageState.get();
    const localOnly = this.localOnly();
    const { config, system, signal, streaming } = send;
    const cloudMessages: ChatMessage[] = [...send.pastForCloud, { role: "user", content: send.modelText }];
    if (route.target === "local" && page.serverOnline && this.seams.isComplexRequest(send.text)) {
      return { reply: await this.answerByOrchestrator(send, route.model, port), target: "local" };
    }
    if (route.target === "cloud" && (!!config.apiKey || signedIn)) {
      return { reply: await this.cloudStream(cloudMessages, config, system, route.model, signal, streaming), target: "cloud" };
    }
    if (localOnly || page.localModel !== "failed" || this.host.state().customModel || page.serverOnline) {
      return { reply: await this.answerLocally(send, route.model, port), target: "local" };
    }
    if (signedIn) {
      console.warn("[Quor] Local model unavailable — falling back to cloud");
      send.show({ model: "cloud" });
      return { reply: await this.cloudStream(cloudMessages, config, system, config.model, signal, streaming), target: "cloud" };
    }
    return { reply: await this.answerThroughSession(send), target: "cloud" };
  }

  // Sub-tasks answered in parallel; a failed orchestration is answered by the one local model.
  private async answerByOrchestrator(send: Send, model: string, port: number): Promise<string> {
    send.show({ content: "Decomposing task into parallel subtasks...", model: "local", thinking: true });
    try {
      const result = await this.seams.orchestrate(send.text);
      send.show({
        content: result.finalResponse,
        thinking: false,
        orchestration: {
          agentsUsed: result.agentsUsed,
          durationMs: result.durationMs,
          subtaskDescriptions: result.subtaskDescriptions.slice(0, 5),
        },
      });
      return result.finalResponse;
    } catch {
      console.log("[Orchestrator] Falling back to single-agent mode");
      return this.localText([...send.past, { role: "user", content: send.text }], send.system, model, send.signal, port, send.streaming);
    }
  }

  // The local model, through the native tool loop in the window when it answers or ran a tool,
  // else streamed (the one fallback of the native loop: the streamed answer's tags then go to the
  // tag loop). A local answer marks the local model as working.
  private async answerLocally(send: Send, model: string, port: number): Promise<string> {
    const { system, signal, show, streaming } = send;
    const messages: ChatMessage[] = [...send.past, { role: "user", content: send.modelText }];
    show({ model: "local" });
    let reply: string | null = null;
    if (this.host.deps.api.inShell) {
      // The loop shows its text token by token: the view gets it once a frame.
      const painter = this.painter((t) => show({ content: t }));
      try {
        const result = await this.seams.nativeToolLoop(messages, {
          system,
          model,
          signal,
          port: port === this.host.deps.models.address.mainPort ? undefined : port,
          show: (t) => painter.push(t),
        });
        painter.drop();
        if (!result.text.trim() && !result.usedTools) {
          console.warn("[Quor Tools] Native local tool loop returned empty content, falling back to XML tool loop");
        }
        if (result.text || result.usedTools) {
          reply = result.text;
          streaming(reply);
        }
      } catch (error) {
        painter.flush();
        console.warn("[Quor Tools] Native local tool loop failed, falling back to XML tool loop:", error);
        // A stop, or an answer that failed after it began, ends here: asking again would throw
        // away what streamed and start the answer over.
        if (signal.aborted || error instanceof StreamCutError) throw error;
      }
    }
    if (reply === null) reply = await this.localText(messages, system, model, signal, port, streaming);
    this.host.deps.pageState.update({ localModel: "working", localModelReason: null });
    return reply;
  }

  // The last resort: the maker's proxy with the session's token, the text without its history.
  private async answerThroughSession(send: Send): Promise<string> {
    const token = await this.seams.accessToken();
    if (!token) throw new ShownFailure("Local model unavailable. Sign in to use cloud mode" + ", or download a model in Settings.");
    send.show({ model: "cloud" });
    return this.cloudStream(
      [{ role: "user", content: send.modelText }],
      { ...send.config, apiKey: "" },
      send.system,
      send.config.model,
      send.signal,
      send.streaming,
      token,
    );
  }

  // The route switch as it stands when a cloud road is considered: switched to Local mid-send,
  // the fallback is off too.
  localOnly(): boolean {
    return this.host.state().preference === "local";
  }


  // Streams from the vendor API with a key, else from the maker's proxy with a session token.
  async cloudStream(
    messages: ChatMessage[],
    config: CloudConfig,
    system: string,
    model: string,
    signal: AbortSignal,
    onText: (text: string) => void,
    token?: string | null,
  ): Promise<string> {
    let stream: AsyncIterable<string>;
    if (config.apiKey) {
      stream = this.seams.vendorStream(messages, { system, model, signal, apiKey: config.apiKey, config });
    } else {
      const session = token ?? (await this.seams.accessToken());
      if (!session) throw new ShownFailure("No session — please sign in again");
      stream = this.seams.proxyStream(messages, { system, model, signal, token: session });
    }
    return this.paintStream(stream, onText);
  }

  // Collects a stream's pieces into the reply, shown as it grows (see StreamPainter).
  private async paintStream(stream: AsyncIterable<string>, onText: (text: string) => void): Promise<string> {
    const painter = this.painter(onText);
    let reply = "";
    try {
      for await (const piece of stream) {
        reply += piece;
        painter.push(reply);
      }
    } catch (error) {
      // What came before a failure or a stop stays in the bubble, where the failure path reads it.
      painter.flush();
      throw error;
    }
    await painter.painted();
    return reply;
  }

  // A painter for one stream of the running send: it stops showing the moment the user stops.
  painter(show: (text: string) => void): StreamPainter {
    return new StreamPainter(show, () => this.host.cancelled());
  }

  private async localText(messages: ChatMessage[], system: string, model: string, signal: AbortSignal, port: number, onText: (t: string) => void) {
    // The main server's address is the client's own default (which a test may point elsewhere).
    const chosen = port === this.host.deps.models.address.mainPort ? undefined : port;
    return this.paintStream(this.host.deps.models.chatText(messages, { model, system, signal, port: chosen }), onText);
  }
}
