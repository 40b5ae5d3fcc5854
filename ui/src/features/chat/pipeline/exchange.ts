// One send's answer, step by step: the intent rules, the sub-agent team, the route and its model,
// the roads an answer may take (orchestrator, cloud, local with its tool loops, the session's last
// resort), and how the send ends, answered or failed. The controller holds the chat's state; an
// exchange changes it only through its host.
import { CloudError } from "../../../lib/cloud";
import { errorText } from "../../../lib/errors";
import { DEFAULT_MODEL, ModelMissingError, StreamCutError } from "../../../lib/ollama";
import { choosePort } from "./deps";
import { failureText, isLocalModelFailure, ShownFailure } from "./failures";
import { followUpChips } from "./followUps";
import { AnswerRoads } from "./roads";
import type { ChatSeams, Route } from "./seams";
import type { ExchangeHost, Send, Target } from "./send";

export type { ExchangeHost, Send } from "./send";

const HTML_BLOCK = /```html\n([\s\S]*?)```/;

export class Exchange {
  private roads: AnswerRoads;

  constructor(private host: ExchangeHost) {
    this.roads = new AnswerRoads(host);
  }

  private get seams(): ChatSeams {
    return this.host.deps.seams;
  }

  // The steps of one send after its placeholder is there.
  async run(send: Send): Promise<void> {
    const { text } = send;
    let reply = "";
    try {
      send.system = await this.host.deps.buildSystemPrompt(text);
      this.noteUserMessage(text);
      const intentChosen = await this.applyIntent(send);
      const teamReply = intentChosen ? null : await this.answerByTeam(send);
      if (teamReply !== null) {
        // The team's answer ends the send: it is not logged for training, noted in the day,
        // offered follow-ups or counted in the statistics, as those belong to a model's answer.
        reply = teamReply;
      } else {
        const answered = await this.answerByModel(send);
        reply = answered.reply;
        this.succeed(text, reply, answered.target);
      }
    } catch (error) {
      reply = await this.fail(error, send);
    } finally {
      await this.finish(send, reply);
    }
  }

  // The dream idle timer and the cognitive core hear of every message; their failure is theirs.
  private noteUserMessage(text: string): void {
    try {
      this.seams.onUserMessage(text);
    } catch {
      // side effect only
    }
  }

  // An intent rule may frame the text for the model; a chosen rule keeps the team out.
  private async applyIntent(send: Send): Promise<boolean> {
    const result = await this.seams.intent(send.userMessageId, send.text, (status) => send.show({ content: status, thinking: true }));
    if (result.frame) send.modelText = send.text + result.frame;
    return result.chosen;
  }

  // The sub-agent team answers the texts it matches, in the window; a team that fails leaves the
  // send to the normal route. Answers null when the team did not answer.
  private async answerByTeam(send: Send): Promise<string | null> {
    if (!this.host.deps.api.inShell || !this.seams.teamMatches(send.text)) return null;
    send.show({ content: "_Routing to specialist agents..._", thinking: true });
    try {
      const sections = this.seams.teamSections();
      const team = await this.seams.runTeam(send.text, {
        persona: send.system,
        dreamContext: sections.dream,
        memoryContext: sections.memory,
        observerContext: sections.observation,
      });
      let reply = team.finalAnswer;
      if (team.agents.length > 1) {
        reply += ` _(${team.agents.join(" + ")} agents, ${Math.round(team.durationMs / 1000)}s)_`;
      }
      send.show({ content: reply, thinking: false });
      return reply;
    } catch (error) {
      console.error("[Quor] Subagent execution failed, falling back to normal routing:", errorText(error));
      return null;
    }
  }

  // The route, the model on it and its server, the answer, and the tools the answer asks for.
  private async answerByModel(send: Send): Promise<{ reply: string; target: Target }> {
    const signedIn = this.seams.signedIn();
    const route = await this.routeAndModel(send, signedIn);
    const port = choosePort(this.host.deps.models, this.seams.tierOf(route.model)?.name ?? null, this.host.deps.pageState.get().ollamaPorts);
    const { target, reply: answered } = await this.roads.answer(send, route, port, signedIn);
    let reply = answered;
    if (this.host.deps.api.inShell && reply) {
      const { system, signal, show } = send;
      // The follow-ups stream through the loop's own show: the view gets them once a frame.
      const painter = this.roads.painter((t) => show({ content: t }));
      try {
        reply = await this.seams.tagToolLoop(reply, {
          userText: send.text,
          target,
          model: route.model,
          port,
          system,
          signal,
          show: (t) => painter.push(t),
          cloudFollowUp: (messages, onText) => this.roads.cloudStream(messages, send.config, system, route.model, signal, onText),
          focus: () => this.host.setPresence("focused"),
        });
      } catch (error) {
        painter.flush();
        throw error;
      }
      painter.drop();
      show({ content: reply });
    }
    return { reply, target };
  }

  // Where the answer comes from. A local route takes the user's own model or chosen tier, and a
  // tier's model is downloaded first (the default model stands in when that fails).
  private async routeAndModel(send: Send, signedIn: boolean): Promise<Route> {
    const { mode, preference } = this.host.state();
    const route: Route = await this.seams.route({ text: send.text, mode, cloudConfig: send.config, signedIn, preference });
    let model = route.model;
    if (route.target === "local") {
      // The menu as it stands once the route is known.
      const { customModel, chosenTier } = this.host.state();
      if (customModel) model = customModel;
      else if (chosenTier) model = this.host.deps.tierModel?.(chosenTier) ?? model;
    }
    const tier = this.seams.tierOf(model);
    if (route.target === "local" && tier) {
      const ready = await this.seams.ensureModel(model, (percent) =>
        send.show({ content: `_Downloading ${tier.displayName}... ${percent}%_`, thinking: true }),
      );
      if (!ready) model = DEFAULT_MODEL;
    }
    send.show({ model: route.target });
    return { target: route.target, model };
  }

  // An answer is logged for training, noted in the day's memory, and offers its follow-ups.
  private succeed(userText: string, reply: string, target: Target): void {
    if (!reply) return;
    // Logging for training is best effort; the answer is already shown.
    void this.host.deps.api.logInteraction(userText, reply, target).catch(() => undefined);
    if (this.host.deps.api.inShell) {
      const entry = userText.slice(0, 80) + " → " + reply.slice(0, 100).replace(/\r?\n/g, " ");
      // The day's memory note is best effort; the chat goes on.
      this.host.deps.api.appendDailyMemory(entry).catch(() => undefined);
    }
    this.host.update({ chips: followUpChips(reply, userText) });
    try {
      this.seams.refreshStats();
    } catch {
      // side effect only
    }
  }

  // Answers the text that stays in the placeholder: what streamed before a stop, the cloud's
  // answer when the local model failed and a session is there, else the failure's text.
  private async fail(error: unknown, send: Send): Promise<string> {
    const { conversationId, placeholderId, show } = send;
    const current = () => this.host.conversation(conversationId)?.messages.find((m) => m.id === placeholderId)?.content ?? "";
    if (this.host.cancelled()) {
      show({ thinking: false, cut: { reason: "stopped" } });
      return current();
    }
    const message = errorText(error, "");
    if (error instanceof StreamCutError) {
      // What streamed stays, marked as cut; the server's words say why. No fallback answers it
      // again from the start, and it is not an answer: nothing is logged as one.
      const cut = error.kind === "idle" ? { reason: "idle" as const, error: message } : { reason: "error" as const, error: message };
      show({ thinking: false, failed: true, cut });
      return "";
    }
    if (error instanceof ShownFailure || error instanceof CloudError || error instanceof ModelMissingError) {
      show({ content: message, thinking: false, failed: true });
      return "";
    }
    if (isLocalModelFailure(message) && !this.roads.localOnly()) {
      // An unreadable session is no session: there is no cloud to fall back to, and the local failure stands.
      const token = await this.seams.accessToken().catch(() => null);
      if (token) {
        console.warn("[Quor] Local model failed — falling back to cloud proxy");
        show({ content: "_Switching to cloud…_", thinking: true, model: "cloud" });
        try {
          const reply = await this.roads.cloudStream(
            [...send.pastForCloud, { role: "user", content: send.modelText }],
            send.config,
            send.system,
            send.config.model,
            send.signal,
            (t) => show({ content: t, thinking: false }),
            token,
          );
          show({ content: reply, thinking: false });
          return reply;
        } catch (fallback) {
          const text = "Local model failed. Cloud fallback also failed: " + errorText(fallback, "Cloud fallback failed");
          show({ content: text, thinking: false, failed: true });
          return "";
        }
      }
    }
    show({ content: failureText(message), thinking: false, failed: true });
    return "";
  }

  // After every send: the presence reacts to the answer's length, the conversation is saved, the
  // strategies are reviewed, and an HTML block in the answer opens the Canvas.
  private async finish(send: Send, reply: string): Promise<void> {
    const { conversationId, placeholderId } = send;
    this.host.ended();
    const words = reply.trim() ? reply.trim().split(/\s+/).length : 0;
    // The answer is no longer being written once the chat no longer sends: one change, so no view
    // sees the one without the other.
    this.host.patch(conversationId, placeholderId, { streaming: undefined }, { sending: false });
    if (words > 200) this.host.setPresence("excited", 5000);
    else this.host.setPresence("happy", 3500);
    // The saves while it streamed come first, so none of them lands after the finished answer.
    await send.saver.stop();
    const conversation = this.host.conversation(conversationId);
    if (conversation) {
      try {
        await this.host.save(conversation);
      } catch (error) {
        console.error("[conversations] Save after stream failed:", errorText(error));
      }
    }
    try {
      this.seams.reviewStrategies();
    } catch {
      // side effect only
    }
    const content = conversation?.messages.find((m) => m.id === placeholderId)?.content ?? "";
    const block = HTML_BLOCK.exec(content);
    if (block) this.host.update({ canvas: block[1], canvasOpen: true });
  }
}
