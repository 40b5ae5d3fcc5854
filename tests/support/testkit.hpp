#pragma once
// Shared test kit: a temporary HOME, fake programs first on PATH, and a loopback HTTP server.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "core/state_registry.hpp"
#include "wait_factor.hpp"

namespace quor::testkit {

namespace fs = std::filesystem;

// A fresh temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets HOME to a fresh temporary directory for the object's life, then restores it.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> old_home_;
};

// One recorded call of a fake program.
struct FakeCall {
  std::vector<std::string> argv;  // without argv[0]
  std::string stdin_data;
  std::map<std::string, std::string> env;  // only the variables named in record_env()
};

struct FakeReply {
  std::string out;    // written to standard output verbatim
  std::string err;    // written to standard error verbatim
  int status = 0;     // exit status
  double sleep_seconds = 0;  // sleeps before answering (for time-out tests)
};

// A temporary folder placed first on PATH for the object's life (PATH restored after). Each fake
// program records argv, standard input and chosen environment variables, then answers the reply of
// the first rule whose pattern (an extended regular expression, grep -E) matches its arguments
// joined by single blanks, else its default reply.
class FakePrograms {
 public:
  FakePrograms();
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  void add(const std::string& name, const FakeReply& reply = {});
  void add_rule(const std::string& name, const std::string& args_regex, const FakeReply& reply);
  // A program whose body is the given POSIX sh script (after the recording preamble). Its standard
  // input is left to the body (so stdin_data of its calls stays empty).
  void add_script(const std::string& name, const std::string& sh_body);
  // Environment variables every fake records.
  void record_env(std::vector<std::string> names);
  // Restricts PATH to the fake folder and a private folder of links to the few system tools the
  // fakes themselves need (sh, cat, printf, grep, sleep, ...), so no real program of another name
  // can be found.
  void only_fakes();

  std::vector<FakeCall> calls(const std::string& name) const;
  const fs::path& dir() const { return dir_.path(); }

 private:
  void write_program(const std::string& name);
  TempDir dir_;
  TempDir state_;
  std::optional<std::string> old_path_;
  std::vector<std::string> env_names_;
  struct Rule {
    std::string regex;
    FakeReply reply;
  };
  std::map<std::string, std::vector<Rule>> rules_;
  std::map<std::string, FakeReply> defaults_;
  std::map<std::string, std::string> scripts_;
};

struct HttpRequestSeen {
  std::string method;
  std::string target;  // path and query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  unsigned short client_port = 0;  // the connection's other end, on 127.0.0.1
};

struct HttpReply {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  // When non-empty, sent with chunked transfer encoding one piece at a time, `chunk_delay` apart
  // (for streamed bodies such as NDJSON).
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_delay{0};
  std::chrono::milliseconds delay{0};  // before the status line
};

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system unless given), one thread per
// connection, stopped on destruction. Records every request.
class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequestSeen&)>;
  explicit LoopbackHttpServer(Handler handler, unsigned short port = 0);
  ~LoopbackHttpServer();
  unsigned short port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::vector<HttpRequestSeen> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Calls the row `name` exactly as the dispatcher does (argument checks, state check, exception
// catch), without a window or an app; a name with no row fails the test and answers an error.
core::CommandResult call_row(const std::map<std::string, core::CommandRow>& rows, const std::string& name, const json& args,
                             core::StateRegistry& registry);

// The same for rows given as a list, called with a registry that holds no state.
core::CommandResult call_row(const std::vector<core::CommandRow>& rows, const std::string& name, const json& args);

// One row, called as the dispatcher calls it, with the given window and application handle.
core::CommandResult call_row(const core::CommandRow& row, const json& args, const core::StateRegistry& registry,
                             core::WindowHandle* window = nullptr, core::AppHandle* app = nullptr);

// A loopback port nobody listens on (bound once, then released).
unsigned short unused_loopback_port();

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

}  // namespace quor::testkit
