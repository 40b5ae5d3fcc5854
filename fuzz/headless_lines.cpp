// Headless mode's line reader: the fuzz input is what a client writes on standard input, read
// through HeadlessShell and the real dispatcher over a fixed table of rows that together take
// every parameter type (and an async row, a failing one, a throwing one and one whose state is
// missing). The bodies only echo what they were handed, so a run spawns nothing and waits on
// nothing.
//
// Properties checked on every input, besides the sanitizers':
//   - the shell ends with status 0 once input ends;
//   - every line that holds more than blanks gets exactly one answer, under its request's id;
//   - every answer is one JSON object line holding "id" and exactly one of "ok" and "error";
//   - the fast request reader reads every line exactly as the JSON library reads it.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "background/records.hpp"
#include "core/command.hpp"
#include "core/json_member.hpp"
#include "core/runtime.hpp"
#include "fuzz_kit.hpp"
#include "main/dispatcher.hpp"
#include "shell/headless_shell.hpp"
#include "shell/request_line.hpp"

namespace {

using namespace quor;
using core::Mode;

struct Counter {
  int calls = 0;
};
struct NeverRegistered {};

std::vector<core::CommandRow> rows() {
  using core::command;
  using core::params;
  const auto read_task = [](const json& v) { return background::read_task(v); };
  std::vector<core::CommandRow> out;
  out.push_back(command("echo_text", Mode::Sync, params(core::text("name"), core::opt_text("note")),
                        [](std::string name, std::optional<std::string> note) {
                          return json{{"name", name}, {"note", note ? json(*note) : json(nullptr)}};
                        }));
  out.push_back(command(
      "echo_numbers", Mode::Sync,
      params(core::i64("signed64"), core::i32("signed32"), core::u32("unsigned32"), core::u64("unsigned64"),
             core::number("real"), core::opt_i64("maybe_signed"), core::opt_u32("maybe_unsigned"),
             core::opt_number("maybe_real")),
      [](std::int64_t a, std::int32_t b, std::uint32_t c, std::uint64_t d, double e, std::optional<std::int64_t> f,
         std::optional<std::uint32_t> g, std::optional<double> h) {
        return json::array({a, b, c, d, e, f ? json(*f) : json(), g ? json(*g) : json(), h ? json(*h) : json()});
      }));
  out.push_back(command("echo_flags", Mode::Sync, params(core::boolean("on"), core::opt_boolean("maybe")),
                        [](bool on, std::optional<bool> maybe) { return json::array({on, maybe.value_or(on)}); }));
  out.push_back(command("echo_lists", Mode::Sync,
                        params(core::text_list("items"), core::text_map("pairs"), core::opt_text_list("more"),
                               core::opt_text_map("extra")),
                        [](std::vector<std::string> items, std::map<std::string, std::string> pairs,
                           std::optional<std::vector<std::string>> more,
                           std::optional<std::map<std::string, std::string>> extra) {
                          return json{{"items", items}, {"pairs", pairs}, {"more", more.value_or(items)},
                                      {"extra", extra.value_or(pairs)}};
                        }));
  out.push_back(command("echo_any", Mode::Sync, params(core::any_json("value")), [](json value) { return value; }));
  out.push_back(command("echo_task", Mode::Sync,
                        params(core::record<background::BackgroundTask>("task", "BackgroundTask", read_task)),
                        [](background::BackgroundTask task) { return task; }));
  out.push_back(command("echo_tasks", Mode::Async,
                        params(core::record_list<background::BackgroundTask>("tasks", "BackgroundTask", read_task)),
                        [](std::vector<background::BackgroundTask> tasks) { return tasks; }));
  out.push_back(command("count", Mode::Sync, params(core::state<Counter>("Counter")),
                        [](Counter& counter) { return ++counter.calls; }));
  out.push_back(command("unmanaged", Mode::Sync, params(core::state<NeverRegistered>("NeverRegistered")),
                        [](NeverRegistered&) { return 0; }));
  out.push_back(command("handles", Mode::Sync, params(core::window(), core::app()),
                        [](core::WindowHandle* window, core::AppHandle* app) {
                          return json::array({window != nullptr, app != nullptr});
                        }));
  out.push_back(command("async_text", Mode::Async, params(core::text("name")), [](std::string name) { return name; }));
  out.push_back(command("fails", Mode::Sync, params(core::opt_text("why")),
                        [](std::optional<std::string> why) -> core::Result<std::string> {
                          return core::fail(why.value_or("failed"));
                        }));
  out.push_back(command("throws", Mode::Async, params(core::opt_text("why")),
                        [](std::optional<std::string> why) -> std::string {
                          throw std::runtime_error(why.value_or("thrown"));
                        }));
  return out;
}

// Answers go to standard output; it is pointed at an in-memory file so each run's lines can be read
// back and the file emptied for the next.
int g_out = -1;

void reset_output() {
  std::fflush(stdout);
  if (::ftruncate(STDOUT_FILENO, 0) != 0 || ::lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
    fuzz::broken("cannot reset the captured output");
}

std::string captured_output() {
  std::fflush(stdout);
  struct stat st {};
  ::fstat(g_out, &st);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(g_out, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// The id headless mode answers a line under, as the shell decides it.
std::string request_id(const std::string& line) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("id")) return "null";
  return json::parse(request["id"].dump()).dump();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A read request as comparable text: id, name and payload with every number's kind.
std::string read_as_text(const shell::RequestRead& read) {
  if (!read) return "refused " + read.error().id_text + " " + read.error().message;
  std::string payload;
  if (const auto* bytes = std::get_if<shell::RawBytes>(&read->payload)) {
    payload = "bytes " + json(bytes->data).dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    // CBOR keeps the kind of each number (unsigned, signed, float) that a dump would blur.
    const auto cbor = json::to_cbor(std::get<json>(read->payload));
    payload = std::string(cbor.begin(), cbor.end());
  }
  // The keys repeated inside the arguments, which go with the call to the record readers.
  std::string repeats;
  for (const auto& [path, keys] : read->repeated_keys) {
    repeats += " " + path + ":";
    for (const auto& key : keys) repeats += " " + key;
  }
  return read->id_text + " " + read->name + " " + payload + repeats;
}

// What a row's checks make of a call's arguments, as comparable text: the refusal, or each
// argument as its body will take it (a text read as it stands in the request, or the JSON value)
// with every number's kind.
std::string args_as_text(const core::Result<core::ArgValues>& read) {
  if (!read) return "refused " + read.error();
  std::string out;
  for (const auto& arg : *read) {
    const json value = arg.text ? json(std::string(*arg.text)) : arg.value.value_or(json());
    const auto cbor = json::to_cbor(value);
    out.append(cbor.begin(), cbor.end()).append(arg.record.has_value() ? " record|" : "|");
  }
  return out;
}

core::Runtime* g_runtime = nullptr;
shell::RequestReader* g_reader = nullptr;
std::vector<core::CommandRow>* g_rows = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_out = ::memfd_create("headless-answers", 0);
  if (g_out < 0 || ::dup2(g_out, STDOUT_FILENO) < 0) fuzz::broken("cannot capture standard output");
  g_runtime = new core::Runtime(1, 2);
  g_rows = new std::vector<core::CommandRow>(rows());
  g_reader = new shell::RequestReader();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> expected_ids;
  for (const auto& line : split_lines(text)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto read = g_reader->read(line);
    const auto by_library = shell::read_request_with_library(line);
    fuzz::expect(read_as_text(read) == read_as_text(by_library),
                 "the fast reader and the library read a line differently", line);
    // Arguments the reader keeps as their text are read by every row as the library's tree is.
    shell::Request kept;
    if (by_library && g_reader->read(line, kept)) {
      if (auto* text = std::get_if<shell::ArgsText>(&kept.payload)) {
        json tree = std::get<json>(by_library->payload);
        for (const auto& row : *g_rows) {
          shell::ArgsTextSource source(*text);
          json copy = tree;
          fuzz::expect(args_as_text(core::read_args_from(row, &source)) == args_as_text(core::read_args(row, &copy)),
                       "a row reads arguments kept as text differently from their tree", row.name + " " + line);
        }
      }
    }
    if (!json::accept(line) && !read) {
      // A line the library refuses is answered under the id it still shows as one object's member,
      // or under null.
      const std::string id = read.error().id_text;
      fuzz::expect(id == "null" || core::top_level_member_text(line, "id").has_value(),
                   "a refused line is answered under an id it does not hold", line);
      expected_ids.push_back(json::parse(id).dump());
    } else {
      expected_ids.push_back(request_id(line));
    }
  }

  reset_output();
  core::StateRegistry states;
  states.add(std::make_shared<Counter>());
  std::istringstream input(text);
  shell::HeadlessShell headless(states, {.input = &input, .drain_limit = std::chrono::seconds(5)});
  app::Dispatcher dispatcher(*g_rows, states, *g_runtime, &headless.app_handle());
  auto status = headless.run(nullptr, [&](shell::Call& call) { return dispatcher.dispatch(std::move(call)); });
  fuzz::expect(status && *status == 0, "the headless shell did not end with status 0");

  std::vector<std::string> answered_ids;
  const std::string output = captured_output();
  for (const auto& line : split_lines(output)) {
    json answer = json::parse(line, nullptr, false);
    fuzz::expect(answer.is_object() && answer.contains("id"), "an output line is not an answer", line);
    fuzz::expect(answer.contains("ok") != answer.contains("error"), "an answer must hold one of ok and error", line);
    fuzz::expect(answer.size() == 2, "an answer holds more than id and its result", line);
    answered_ids.push_back(answer["id"].dump());
  }
  std::sort(expected_ids.begin(), expected_ids.end());
  std::sort(answered_ids.begin(), answered_ids.end());
  fuzz::expect(expected_ids == answered_ids, "lines and answers do not pair up one to one", output);
  return 0;
}
