#pragma once
// The application context: identity, the one window, the page's content security policy and the
// plug-in settings, fixed when the program is built (hosts, update endpoint and key are build
// settings). Nothing here is read from disk at run time.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor::shell {

struct WindowConfig {
  std::string_view label;
  std::string_view start_page;  // path in the asset table
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
};

struct AppContext {
  std::string_view package_name;
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view dev_url;
  std::string_view icon;  // themed icon name of the window and the tray
  std::vector<std::string_view> bundle_icons;
  WindowConfig window;
  bool shell_open;                   // the page may ask to open addresses with the default handler
  std::string_view updater_endpoint;  // empty when the build set none
  std::string_view updater_pubkey;    // Base64 minisign public-key file; empty when the build set none
  // Plug-in operations the window "main" may call ("event|listen", "shell|open", ...).
  std::vector<std::string_view> plugin_permissions;
};

const AppContext& app_context();

// The policy text of the seven directives, with the given inline-script hashes (each already in
// the "'sha256-...'" form) added to script-src.
std::string content_security_policy(std::span<const std::string> script_hashes);

// The Canvas document: the model's HTML runs there, in a frame the page sandboxes to scripts
// only (an opaque origin, which the bridge refuses). It gets a policy of its own instead of the
// page's: its frame's inline scripts run, and nothing in it reaches the network, submits a form
// or loads a plug-in. A nested srcdoc frame inherits this policy.
inline constexpr std::string_view kCanvasAssetPath = "/canvas.html";
std::string canvas_content_security_policy();

// Whether the capability grants this plug-in operation ("shell|open").
bool plugin_permitted(std::string_view operation);

}  // namespace quor::shell
