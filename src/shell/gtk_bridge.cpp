// The page bridge: window.__QUOR__ injected into the application's own top document, the calls it
// carries to the plug-ins and the command handler, the events pushed back to the page, and the
// app:// scheme that serves the packed page.
#include <sodium.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "core/json_text.hpp"
#include "shell/bridge_call.hpp"
#include "shell/gtk_shell_impl.hpp"

namespace quor::shell {

namespace {

constexpr const char* kHandlerName = "quor";

// The page bridge, injected at document start into the top-level document only. The token lives
// in this closure: a sub-frame reaching the message handler directly cannot present it. The
// inference servers' address is main's, read-only, so the page talks to the servers the backend does.
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.top !== window || location.protocol !== "app:" || location.host !== "localhost") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.quor;
  if (!channel) return;
  var token = "@TOKEN@";
  var listeners = new Map();
  function toBase64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  function invoke(name, args) {
    var message = { t: token, n: String(name) };
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (args instanceof Uint8Array) message.b = toBase64(args);
    else message.a = args === undefined ? {} : args;
    var text;
    try { text = JSON.stringify(message); } catch (e) { return Promise.reject(String(e && e.message || e)); }
    return channel.postMessage(text).then(function (answer) {
      var parsed = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(parsed, "ok")) return parsed.ok;
      throw parsed.error;
    }, function (e) { throw String(e && e.message || e); });
  }
  function listen(event, handler) {
    var name = String(event);
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var entry = function (e) { handler(e); };
    set.add(entry);
    invoke("plugin:event|listen", { event: name }).catch(function () {});
    return function unlisten() {
      if (set.delete(entry)) invoke("plugin:event|unlisten", { event: name }).catch(function () {});
    };
  }
  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (fn) {
      try { fn({ event: event, payload: payload }); } catch (e) { console.error("[Quor] event handler failed:", e); }
    });
  }
  Object.defineProperty(window, "__QUOR__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __deliver: deliver, inferenceServer: Object.freeze(@INFERENCE@) }),
    enumerable: false, configurable: false, writable: false
  });
})();)JS";

}  // namespace

std::string new_bridge_token() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Whether `uri` is a document of the application's own scheme and host.
bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  std::string_view origin(kOrigin);
  return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/' ||
                                      text[origin.size()] == '?' || text[origin.size()] == '#');
}

void GtkShell::Impl::emit(std::string_view event, const json& payload) {
  deliver(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

void GtkShell::Impl::emit_ordered(std::string_view event, const ordered_json& payload) {
  deliver(event, payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void GtkShell::Impl::deliver(std::string_view event, const std::string& payload_text) {
  std::string script = "window.__QUOR__&&window.__QUOR__.__deliver(" +
                       json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace) + "," +
                       payload_text + ")";
  on_main_or_post([this, script = std::move(script)] {
    if (!view || !is_app_uri(webkit_web_view_get_uri(view))) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The page's listen for the shell's word that it was loaded again after its web process was lost:
// the word is given then, once the new page has a listener for it, and only once.
void GtkShell::Impl::add_window_plugins(PluginRouter& router) {
  router.add("event|listen", [this](const json& args, auto reply) {
    reply(json(nullptr));
    auto event = args.is_object() ? args.find("event") : args.end();
    if (event == args.end() || !event->is_string() || event->get<std::string>() != kPageReloadedEvent.name) return;
    if (auto cause = page_losses.take_untold()) core::emit(*this, kPageReloadedEvent, std::string(page_loss_reason(*cause)));
  });
}

// The web context serving the app's own scheme, which the page's origin needs to be secure.
void GtkShell::Impl::make_web_context() {
  web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      web_context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve(request); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// The content manager that injects the bridge into the top frame and receives its calls.
core::Result<WebKitUserContentManager*> GtkShell::Impl::make_bridge() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string bridge = kBridgeScript;
  bridge.replace(bridge.find("@TOKEN@"), 7, token);
  const core::InferenceServer& inference = options.inference;
  const std::string address = json{{"host", inference.host},
                                   {"mainPort", inference.main_port},
                                   {"balancedPort", inference.large_worker_port},
                                   {"smallPort", inference.small_worker_port}}
                                  .dump();
  bridge.replace(bridge.find("@INFERENCE@"), 11, address);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::quor",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->handle_bridge_message(value, reply);
                     return TRUE;
                   }),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    g_object_unref(content);
    return core::fail("failed to register the page bridge");
  }
  return content;
}

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri) || !options.assets) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an address of this application");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*options.assets, path ? path : "/");
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string mime = served->mime;
  if (mime.starts_with("text/") || mime == "application/json") mime += "; charset=utf-8";
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::Impl::handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto refuse = [reply](const char* why) { webkit_script_message_reply_return_error_message(reply, why); };
  if (!view || !is_app_uri(webkit_web_view_get_uri(view)) || !jsc_value_is_string(value)) {
    return refuse("Refused: the bridge answers only the application's own page");
  }
  gchar* text = jsc_value_to_string(value);
  auto read = read_bridge_call(text ? std::string_view(text) : std::string_view(), token);
  g_free(text);
  if (!read) return refuse(read.error().c_str());

  Call call;
  call.name = std::move(read->name);
  call.payload = std::move(read->payload);
  call.repeated_keys = std::move(read->repeated_keys);
  call.window = window_handle.get();
  call.answer_buffer = &answer_buffer;

  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Settles the page's promise exactly once. WebKit objects are only touched on the main thread,
  // and a call that is dropped without an answer still settles, so the page never waits forever.
  // The call holds the shell's lasting part, not the shell: an answer that comes after the shell
  // has gone is dropped there.
  struct Pending {
    std::shared_ptr<Outlasting> outlasting;
    JSCContext* js;
    WebKitScriptMessageReply* reply;
    std::atomic<bool> answered{false};
    ~Pending() {
      bool settle = !answered.load();
      JSCContext* context = js;
      WebKitScriptMessageReply* channel = reply;
      outlasting->on_main_or_post([context, channel, settle] {
        if (settle) webkit_script_message_reply_return_error_message(channel, "the call ended without an answer");
        webkit_script_message_reply_unref(channel);
        g_object_unref(context);
      });
    }
  };
  auto pending = std::shared_ptr<Pending>(new Pending{outlasting, js, reply});
  call.reply = [pending, buffer = &answer_buffer](Answer answer) {
    if (pending->answered.exchange(true)) return;
    // {"ok":…} or {"error":"…"}, written from its parts so the answer is never copied.
    std::string encoded;
    if (answer) {
      encoded = "{\"ok\":";
      answer->append_to(encoded);
      // The buffer belongs to the main loop: an answer built there gives its room back.
      if (pending->outlasting->on_main() && !pending->outlasting->closed) buffer->give_back(std::move(*answer));
    } else {
      encoded = "{\"error\":";
      core::append_json_string(encoded, answer.error());
    }
    encoded += '}';
    pending->outlasting->on_main_or_post([pending, encoded = std::move(encoded)] {
      JSCValue* result = jsc_value_new_string(pending->js, encoded.c_str());
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
    });
  };

  if (router.route(call)) return;
  if (!handler || !handler(call)) call.reply(core::fail("Command " + call.name + " not found"));
}

}  // namespace quor::shell
