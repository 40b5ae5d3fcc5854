#include "shell/plugins.hpp"

#include <algorithm>

#include "core/process.hpp"
#include "shell/app_context.hpp"

namespace quor::shell {

namespace {

core::Result<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
    return core::fail(std::string("missing text argument ") + key);
  }
  return args[key].get<std::string>();
}

bool starts_with_scheme(const std::string& address, std::string_view scheme) {
  if (address.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

void PluginRouter::add(const std::string& operation, PluginHandler handler) {
  handlers_[operation] = std::move(handler);
}

void PluginRouter::add_all(const PluginRouter& other) {
  for (const auto& [operation, handler] : other.handlers_) handlers_[operation] = handler;
}

bool PluginRouter::route(Call& call) const {
  static constexpr std::string_view prefix = "plugin:";
  if (!call.name.starts_with(prefix)) return false;
  std::string operation = call.name.substr(prefix.size());
  auto it = handlers_.find(operation);
  if (it == handlers_.end()) {
    call.reply(core::fail("plugin " + operation + " not found"));
  } else if (!plugin_permitted(operation)) {
    call.reply(core::fail("plugin " + operation + " not allowed"));
  } else if (json* args = args_json(call.payload); !args) {
    call.reply(core::fail("plugin " + operation + " takes JSON arguments"));
  } else {
    it->second(*args, call.reply);
  }
  return true;
}

core::Status open_external(const std::string& address) {
  bool allowed = starts_with_scheme(address, "https://") || starts_with_scheme(address, "http://") ||
                 starts_with_scheme(address, "mailto:") || starts_with_scheme(address, "tel:");
  bool control = std::any_of(address.begin(), address.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (!allowed || control) return core::fail("Refused to open " + address + ": only web, mail and phone addresses open");
  auto output = core::run_argv({"xdg-open", address});
  if (!output) return core::fail("Failed to open " + address + ": " + output.error().message);
  if (!output->success()) {
    std::string cause = output->stderr_trimmed();
    if (cause.empty()) cause = "xdg-open exited with status " + std::to_string(output->exit_code);
    return core::fail("Failed to open " + address + ": " + cause);
  }
  return {};
}

void add_standard_plugins(PluginRouter& router, const StandardPlugins& deps) {
  core::AppHandle* app = deps.app;
  auto run_blocking = deps.run_blocking;

  // The bridge keeps the page's listeners; every event the backend emits is pushed to the page.
  router.add("event|listen", [](const json&, auto reply) { reply(json(nullptr)); });
  router.add("event|unlisten", [](const json&, auto reply) { reply(json(nullptr)); });
  router.add("event|emit", [app](const json& args, auto reply) {
    auto event = text_arg(args, "event");
    if (!event) return reply(core::fail(event.error()));
    app->events().emit(*event, args.value("payload", json(nullptr)));
    reply(json(nullptr));
  });

  router.add("shell|open", [run_blocking](const json& args, auto reply) {
    auto path = text_arg(args, "path");
    if (!path) return reply(core::fail(path.error()));
    run_blocking([address = *path, reply] {
      auto opened = open_external(address);
      reply(opened ? Answer(json(nullptr)) : Answer(core::fail(opened.error())));
    });
  });

  router.add("process|exit", [app](const json& args, auto reply) {
    int code = 0;
    if (args.is_object() && args.contains("code")) {
      if (!args["code"].is_number_integer()) return reply(core::fail("invalid exit code"));
      code = args["code"].get<int>();
    }
    reply(json(nullptr));
    app->exit(code);
  });
  router.add("process|restart", [app](const json&, auto reply) {
    reply(json(nullptr));
    app->restart();
  });

  if (SecretStore* secrets = deps.secrets) {
    router.add("secrets|get", [secrets, run_blocking](const json& args, auto reply) {
      auto key = text_arg(args, "key");
      if (!key) return reply(core::fail(key.error()));
      run_blocking([secrets, key = *key, reply] {
        auto value = secrets->get(key);
        if (!value) return reply(core::fail(value.error()));
        reply(*value ? json(**value) : json(nullptr));
      });
    });
    router.add("secrets|set", [secrets, run_blocking](const json& args, auto reply) {
      auto key = text_arg(args, "key");
      auto value = text_arg(args, "value");
      if (!key) return reply(core::fail(key.error()));
      if (!value) return reply(core::fail(value.error()));
      run_blocking([secrets, key = *key, value = *value, reply] {
        auto stored = secrets->set(key, value);
        reply(stored ? Answer(json(nullptr)) : Answer(core::fail(stored.error())));
      });
    });
    router.add("secrets|delete", [secrets, run_blocking](const json& args, auto reply) {
      auto key = text_arg(args, "key");
      if (!key) return reply(core::fail(key.error()));
      run_blocking([secrets, key = *key, reply] {
        auto removed = secrets->remove(key);
        reply(removed ? Answer(json(nullptr)) : Answer(core::fail(removed.error())));
      });
    });
  }
}

}  // namespace quor::shell
