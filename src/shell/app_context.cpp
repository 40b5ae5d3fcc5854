#include "shell/app_context.hpp"

#include "shell/app_context_config.hpp"

namespace quor::shell {

const AppContext& app_context() {
  static const AppContext context{
      "hey-quor",
      "Quor",
      "0.5.1",
      "com.varnikodusel.quor",
      "Your own AI — local, private, self-improving",
      "http://localhost:3000/",
      "com.varnikodusel.quor",
      {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
      WindowConfig{"main", "index.html", "Quor", 1200, 800, 800, 600},
      true,
      QUOR_UPDATER_ENDPOINT,
      QUOR_UPDATER_PUBKEY,
      {
          "event|listen", "event|unlisten", "event|emit", "event|emit_to",
          "window|close", "window|hide", "window|show", "window|set_focus", "window|unminimize",
          "shell|open",
          "process|exit", "process|restart",
          "updater|check", "updater|download", "updater|install", "updater|download_and_install",
          "secrets|get", "secrets|set", "secrets|delete",
      },
  };
  return context;
}

std::string content_security_policy(std::span<const std::string> script_hashes) {
  const std::string anthropic = QUOR_CSP_ANTHROPIC_ORIGIN;
  const std::string service = QUOR_CSP_SERVICE_ORIGIN;
  const std::string weather = QUOR_CSP_WEATHER_ORIGIN;
  const std::string font_css = QUOR_CSP_FONT_CSS_ORIGIN;
  const std::string font_file = QUOR_CSP_FONT_FILE_ORIGIN;
  const std::string font2_api = QUOR_CSP_FONT2_API_ORIGIN;
  const std::string font2_file = QUOR_CSP_FONT2_FILE_ORIGIN;

  std::string script_src = "script-src 'self' 'unsafe-inline'";
  for (const auto& hash : script_hashes) script_src += " " + hash;

  return "default-src 'self'; "
         "connect-src 'self' ipc://localhost http://localhost:* ws://localhost:* wss://localhost:* " +
         anthropic + " " + service + " " + weather + " " + font_css + " " + font_file + " " + font2_api + "; " +
         "style-src 'self' 'unsafe-inline' " + font_css + " " + font2_api + "; " +
         "font-src 'self' " + font_file + " " + font2_api + " " + font2_file + "; " +
         "img-src 'self' data: blob:; " + script_src + "; " + "media-src 'self' blob:";
}

std::string canvas_content_security_policy() {
  // No hashes in script-src: a hash would switch 'unsafe-inline' off, and the model's scripts
  // are inline. 'self' is not a source either: the sandboxed frame's origin is opaque.
  return "default-src 'none'; "
         "script-src 'unsafe-inline'; "
         "style-src 'unsafe-inline'; "
         "img-src data: blob:; "
         "font-src data:; "
         "media-src data: blob:; "
         "connect-src 'none'; "
         "frame-src about:; "
         "object-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

bool plugin_permitted(std::string_view operation) {
  for (auto granted : app_context().plugin_permissions) {
    if (granted == operation) return true;
  }
  return false;
}

}  // namespace quor::shell
