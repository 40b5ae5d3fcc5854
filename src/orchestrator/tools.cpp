#include "orchestrator/tools.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>

#include "core/process.hpp"
#include "core/record_form.hpp"
#include "core/text.hpp"
#include "orchestrator/internal.hpp"
#include "orchestrator/policy.hpp"
#include "orchestrator/tool_commands.hpp"

namespace quor::orchestrator {

namespace fs = std::filesystem;

// One property of a tool's parameters as the server is sent it; every parameter is text.
struct ToolProperty {
  std::string description;
  std::string type = "string";
};
QUOR_RECORD_FORM(ToolProperty, core::field("description", &R::description), core::field("type", &R::type))

namespace {

struct ParamDef {
  const char* name;
  const char* description;
};

OllamaTool make_tool(const char* name, const char* description, std::vector<ParamDef> params,
                     std::vector<std::string> required) {
  // Properties, and the keys of each property, are written in alphabetical order.
  std::sort(params.begin(), params.end(),
            [](const ParamDef& a, const ParamDef& b) { return std::string_view(a.name) < std::string_view(b.name); });
  OllamaTool tool;
  tool.function.name = name;
  tool.function.description = description;
  for (const auto& p : params) {
    tool.function.parameters.properties[p.name] = core::write_record(ToolProperty{p.description, "string"});
  }
  tool.function.parameters.required = std::move(required);
  return tool;
}

// A text argument: present only when it is a JSON string.
std::optional<std::string> text_arg(const ordered_json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> required_text(const ordered_json& args, const char* key) {
  auto v = text_arg(args, key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

core::Result<fs::path> dir_or_cwd(const std::optional<std::string>& dir, const fs::path& home) {
  if (!dir) {
    return QUOR_TRY_PREFIX("Error: Cannot get cwd: ", detail::current_dir());
  }
  return QUOR_TRY_PREFIX("Error: ", detail::resolve_tilde(*dir, home));
}

std::string read_file_tool(const ordered_json& args, const fs::path& home) {
  auto path = required_text(args, "path");
  if (!path) return "Error: read_file requires a 'path' argument";
  auto text = tool_read_file(*path, home);
  if (!text) return "Error: " + text.error();
  return detail::cap_bytes(*text, kReadFileCap,
                           "\n... [truncated, " + std::to_string(text->size()) + " total bytes]");
}

std::string list_files_tool(const ordered_json& args, const fs::path& home) {
  auto dir = dir_or_cwd(text_arg(args, "directory"), home);
  if (!dir) return dir.error();
  auto entries = detail::list_directory(dir->native());
  if (!entries) {
    if (entries.error().open_failed) {
      return "Error: Cannot read directory " + detail::path_text(*dir) + ": " + entries.error().cause;
    }
    return "Error: " + entries.error().cause;
  }
  std::vector<std::string> lines;
  for (const auto& e : *entries) lines.push_back((e.is_dir ? "[DIR] " : "[FILE] ") + e.name);
  std::sort(lines.begin(), lines.end());
  return detail::cap_bytes(core::join_lines(lines), kListFilesCap, "\n... [truncated]");
}

std::string search_code_tool(const ordered_json& args) {
  auto query = required_text(args, "query");
  if (!query) return "Error: search_code requires a 'query' argument";
  core::ProcessOptions run_options;
  run_options.argv = {"grep", "-rn", "--color=never", "--max-count=30"};
  if (auto pattern = text_arg(args, "file_pattern")) run_options.argv.push_back("--include=" + *pattern);
  run_options.argv.push_back("-e");  // a query beginning with "-" stays a pattern
  run_options.argv.push_back(*query);
  run_options.argv.push_back(".");
  run_options.stdin_data = "";
  auto out = core::run_process(run_options);
  if (!out) return "Error: Search error: " + out.error().message;
  std::string text = out->stdout_text();
  if (text.empty()) return "No matches found.";
  return detail::cap_bytes(text, kSearchCodeCap, "\n... [truncated, " + std::to_string(text.size()) + " total bytes]");
}

std::string run_command_tool(const ordered_json& args, const NativeToolOptions& options) {
  auto command = required_text(args, "command");
  if (!command) return "Error: run_command requires a 'command' argument";
  if (auto refusal = is_command_safe(*command)) return *refusal;
  try {
    core::ProcessOptions run_options;
    run_options.argv = {"sh", "-c", *command};
    run_options.stdin_data = "";
    run_options.timeout = options.run_command_timeout;
    auto out = core::run_process(run_options);
    if (!out) {
      if (out.error().kind == core::ProcessErrorKind::TimedOut) return "Error: command timed out after 30 seconds";
      return "Command failed: " + out.error().message;
    }
    std::string text = out->stdout_text();
    std::string err = out->stderr_text();
    if (!err.empty()) text += "\nSTDERR: " + err;
    return detail::cap_bytes(text, kRunCommandCap, "\n... [truncated]");
  } catch (const std::exception& e) {
    return std::string("Command task error: ") + e.what();
  }
}

std::string git_status_tool(const ordered_json& args, const fs::path& home) {
  auto dir = dir_or_cwd(text_arg(args, "path"), home);
  if (!dir) return dir.error();
  auto out = tool_git_status(dir->native(), home);
  if (!out) return "Error: " + out.error();
  return *out;
}

std::string write_file_tool(const ordered_json& args, const fs::path& home) {
  auto path = required_text(args, "path");
  if (!path) return "Error: write_file requires a 'path' argument";
  auto content = text_arg(args, "content");
  if (!content) return "Error: write_file requires a 'content' argument";
  if (auto refusal = is_path_safe_for_write(*path, home)) return *refusal;
  auto shown = detail::resolve_tilde(*path, home);
  auto target = resolve_write_target(*path, home);
  if (!shown || !target) return "Cannot determine home directory";
  // The checked real path is what gets written, so a link cannot redirect the write.
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  auto written = detail::write_whole_file(*target, *content);
  if (!written) return "Error writing file: " + written.error();
  return "Successfully wrote " + std::to_string(content->size()) + " bytes to " + detail::path_text(*shown);
}

}  // namespace

std::vector<OllamaTool> quor_tool_definitions() {
  std::vector<OllamaTool> tools;
  tools.push_back(make_tool("read_file", "Read the contents of a file from disk",
                            {{"path", "Absolute or relative file path"}}, {"path"}));
  tools.push_back(make_tool("list_files", "List files and directories in a given path",
                            {{"directory", "Directory path to list"}}, {}));
  tools.push_back(make_tool("search_code", "Search for a pattern in source code files using grep",
                            {{"query", "Search pattern (regex)"},
                             {"file_pattern", "Glob pattern to filter files, e.g. *.rs"}},
                            {"query"}));
  tools.push_back(make_tool("run_command", "Execute a shell command and return its output",
                            {{"command", "Shell command to execute"}}, {"command"}));
  tools.push_back(make_tool("git_status", "Get the git status of the current repository",
                            {{"path", "Path to the git repository"}}, {}));
  tools.push_back(make_tool("write_file", "Write content to a file on disk",
                            {{"path", "File path to write to"}, {"content", "Content to write"}},
                            {"path", "content"}));
  return tools;
}

std::string execute_native_tool_call(const OllamaToolCall& call, const NativeToolOptions& options) {
  const std::string& name = call.function.name;
  const ordered_json& args = call.function.arguments;
  if (!args.is_object()) return "Error: tool '" + name + "' received malformed arguments (expected object)";
  try {
    if (name == "read_file") return read_file_tool(args, options.home);
    if (name == "list_files") return list_files_tool(args, options.home);
    if (name == "search_code") return search_code_tool(args);
    if (name == "run_command") return run_command_tool(args, options);
    if (name == "git_status") return git_status_tool(args, options.home);
    if (name == "write_file") return write_file_tool(args, options.home);
  } catch (const std::exception& e) {
    // The tool loop must go on whatever happens inside a tool.
    return std::string("Error: ") + e.what();
  }
  return "Unknown tool: " + name;
}

ToolExecutor native_tool_executor(NativeToolOptions options) {
  return [options = std::move(options)](const OllamaToolCall& call) { return execute_native_tool_call(call, options); };
}

}  // namespace quor::orchestrator
