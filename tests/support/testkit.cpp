#include "testkit.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quor::testkit {

core::CommandResult call_row(const std::map<std::string, core::CommandRow>& rows, const std::string& name, const json& args,
                             core::StateRegistry& registry) {
  auto it = rows.find(name);
  if (it == rows.end()) {
    ADD_FAILURE() << "no row " << name;
    return core::fail("no row " + name);
  }
  return call_row(it->second, args, registry);
}

core::CommandResult call_row(const std::vector<core::CommandRow>& rows, const std::string& name, const json& args) {
  for (const auto& row : rows) {
    if (row.name != name) continue;
    core::StateRegistry states;
    return call_row(row, args, states);
  }
  ADD_FAILURE() << "no row " << name;
  return core::fail("no row " + name);
}

core::CommandResult call_row(const core::CommandRow& row, const json& args, const core::StateRegistry& registry,
                             core::WindowHandle* window, core::AppHandle* app) {
  json copy = args;
  auto answer = core::run_row(row, &copy, registry, window, app);
  if (!answer) return core::fail(std::move(answer.error()));
  // Answers written as text must be one complete JSON value; the tree is what tests look at.
  return answer->tree();
}

unsigned short unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// ---------------------------------------------------------------------------------------------
// Files and folders

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quor-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  path_ = fs::path(buf.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

}  // namespace

TempHome::TempHome() : old_home_(get_env("HOME")) { ::setenv("HOME", dir_.path().c_str(), 1); }

TempHome::~TempHome() { restore_env("HOME", old_home_); }

// ---------------------------------------------------------------------------------------------
// Fake programs

namespace {

// Single-quoted for sh.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

bool valid_env_name(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool valid_program_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string format_seconds(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  return buf;
}

// The tools the fake scripts (and the small sh bodies tests give them) may use once only_fakes()
// has narrowed PATH. Mac-named programs are deliberately absent.
const char* const kShellTools[] = {
    "sh",   "cat",   "printf", "grep", "sleep", "mkdir", "ls",    "wc",       "tr",     "head",  "tail",
    "env",  "echo",  "sed",    "rm",   "touch", "true",  "false", "test",     "cut",    "sort",  "uniq",
    "cp",   "mv",    "date",   "expr", "seq",   "dirname", "basename", "chmod", "mktemp", "tee", "od",
    "kill", "ln",    "readlink", "stat", "dd",  "awk",   "find", "xargs",
};

}  // namespace

FakePrograms::FakePrograms() : old_path_(get_env("PATH")) {
  std::string path = dir_.path().string();
  if (old_path_ && !old_path_->empty()) path += ":" + *old_path_;
  ::setenv("PATH", path.c_str(), 1);
  fs::create_directories(state_.path() / "calls");
  fs::create_directories(state_.path() / "rules");
}

FakePrograms::~FakePrograms() { restore_env("PATH", old_path_); }

void FakePrograms::add(const std::string& name, const FakeReply& reply) {
  defaults_[name] = reply;
  scripts_.erase(name);
  write_program(name);
}

void FakePrograms::add_rule(const std::string& name, const std::string& args_regex, const FakeReply& reply) {
  rules_[name].push_back(Rule{args_regex, reply});
  scripts_.erase(name);
  if (!defaults_.count(name)) defaults_[name] = FakeReply{};
  write_program(name);
}

void FakePrograms::add_script(const std::string& name, const std::string& sh_body) {
  scripts_[name] = sh_body;
  rules_.erase(name);
  defaults_.erase(name);
  write_program(name);
}

void FakePrograms::record_env(std::vector<std::string> names) {
  for (const auto& n : names)
    if (!valid_env_name(n)) throw std::invalid_argument("not an environment variable name: " + n);
  env_names_ = std::move(names);
  std::set<std::string> all;
  for (const auto& [n, _] : defaults_) all.insert(n);
  for (const auto& [n, _] : scripts_) all.insert(n);
  for (const auto& n : all) write_program(n);
}

void FakePrograms::only_fakes() {
  fs::path tools = state_.path() / "tools";
  fs::create_directories(tools);
  std::string search = old_path_.value_or("/usr/bin:/bin");
  for (const char* tool : kShellTools) {
    if (fs::exists(dir_.path() / tool)) continue;  // a fake of that name wins anyway
    std::stringstream dirs(search);
    std::string d;
    while (std::getline(dirs, d, ':')) {
      if (d.empty()) continue;
      fs::path candidate = fs::path(d) / tool;
      if (::access(candidate.c_str(), X_OK) == 0) {
        std::error_code ec;
        fs::create_symlink(candidate, tools / tool, ec);
        break;
      }
    }
  }
  std::string path = dir_.path().string() + ":" + tools.string();
  ::setenv("PATH", path.c_str(), 1);
}

void FakePrograms::write_program(const std::string& name) {
  if (!valid_program_name(name)) throw std::invalid_argument("not a program name: " + name);
  const fs::path calls = state_.path() / "calls" / name;
  const fs::path rules = state_.path() / "rules" / name;
  fs::create_directories(calls);
  fs::create_directories(rules);
  const bool is_script = scripts_.count(name) > 0;

  // Process start-up is costly on some machines, so the preamble sticks to sh built-ins where it
  // can: each call claims the next free number by creating "<n>.argv" under noclobber (an
  // exclusive create, so parallel calls never share a number and numbers keep the call order).
  std::ostringstream s;
  s << "#!/bin/sh\n";
  s << "__fk_state=" << sh_quote(calls.string()) << "\n";
  s << "__fk_n=1\n";
  s << "for __fk_f in \"$__fk_state\"/*.argv; do [ -e \"$__fk_f\" ] && __fk_n=$((__fk_n + 1)); done\n";
  s << "set -C\n";
  // A call that outlives its test finds the folder gone: it ends there, as every create would fail.
  s << "while ! { :; } 2>/dev/null > \"$__fk_state/$__fk_n.argv\"; do\n"
    << "  [ -d \"$__fk_state\" ] || exit 127\n"
    << "  __fk_n=$((__fk_n + 1))\n"
    << "done\n";
  s << "set +C\n";
  s << "__fk_call=\"$__fk_state/$__fk_n\"\n";
  s << "for __fk_a in \"$@\"; do printf '%s\\0' \"$__fk_a\"; done > \"$__fk_call.argv\"\n";
  for (const auto& env : env_names_)
    s << "if [ \"${" << env << "+set}\" = set ]; then printf '%s' \"$" << env << "\" > \"$__fk_call.env." << env
      << "\"; fi\n";
  if (is_script) {
    // Script bodies may want to read standard input themselves (a stdio server, say).
    s << ": > \"$__fk_call.done\"\n";
    s << scripts_[name] << "\n";
  } else {
    s << "cat > \"$__fk_call.stdin\"\n";
    s << ": > \"$__fk_call.done\"\n";
    s << "__fk_args=\"$*\"\n";
    auto emit = [&](const std::string& stem, const std::string& text, const char* redirect) {
      if (text.empty()) return std::string();
      if (text.find('\0') == std::string::npos) return "  printf '%s' " + sh_quote(text) + redirect + "\n";
      const fs::path file = rules / stem;
      write_file(file, text);
      return "  cat " + sh_quote(file.string()) + redirect + "\n";
    };
    auto reply_block = [&](const std::string& stem, const FakeReply& reply) {
      std::string b;
      if (reply.sleep_seconds > 0) b += "  sleep " + format_seconds(reply.sleep_seconds) + "\n";
      b += emit(stem + ".out", reply.out, "");
      b += emit(stem + ".err", reply.err, " >&2");
      b += "  exit " + std::to_string(reply.status) + "\n";
      return b;
    };
    const auto& list = rules_[name];
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string stem = std::to_string(i + 1);
      write_file(rules / (stem + ".re"), list[i].regex + "\n");
      s << "if printf '%s\\0' \"$__fk_args\" | grep -Ezq -f " << sh_quote((rules / (stem + ".re")).string())
        << "; then\n"
        << reply_block(stem, list[i].reply) << "fi\n";
    }
    s << "{\n" << reply_block("default", defaults_[name]) << "}\n";
  }

  const fs::path program = dir_.path() / name;
  const fs::path temp = dir_.path() / ("." + name + ".new");
  write_file(temp, s.str());
  fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::rename(temp, program);  // a call running right now keeps the old text
}

std::vector<FakeCall> FakePrograms::calls(const std::string& name) const {
  std::vector<FakeCall> out;
  const fs::path root = state_.path() / "calls" / name;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  std::vector<long> numbers;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string leaf = entry.path().filename().string();
    if (!leaf.ends_with(".done")) continue;
    char* end = nullptr;
    long n = std::strtol(leaf.c_str(), &end, 10);
    if (end && std::string_view(end) == ".done") numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  for (long n : numbers) {
    const std::string stem = (root / std::to_string(n)).string();
    FakeCall call;
    const std::string raw = read_file(stem + ".argv");
    std::size_t start = 0;
    while (start < raw.size()) {
      std::size_t nul = raw.find('\0', start);
      if (nul == std::string::npos) nul = raw.size();
      call.argv.push_back(raw.substr(start, nul - start));
      start = nul + 1;
    }
    call.stdin_data = read_file(stem + ".stdin");
    for (const auto& env : env_names_) {
      const fs::path file = stem + ".env." + env;
      if (fs::exists(file)) call.env[env] = read_file(file);
    }
    out.push_back(std::move(call));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Loopback HTTP server

namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string strip(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

struct LoopbackHttpServer::Impl {
  Handler handler;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  unsigned short port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::vector<HttpRequestSeen> seen;
  std::vector<std::thread> workers;
  std::set<int> open_fds;

  // Sleeps, but wakes early when the server stops; false when stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one request; false when the peer went away or sent something unreadable.
  bool read_request(int fd, HttpRequestSeen& request) {
    std::string buffer;
    char chunk[8192];
    std::size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (buffer.size() > (1u << 20)) return false;
    }
    std::istringstream head(buffer.substr(0, header_end));
    std::string line;
    if (!std::getline(head, line)) return false;
    std::istringstream first(strip(line));
    std::string version;
    first >> request.method >> request.target >> version;
    if (request.method.empty() || request.target.empty()) return false;
    while (std::getline(head, line)) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      request.headers[lower(strip(line.substr(0, colon)))] = strip(line.substr(colon + 1));
    }
    std::string body = buffer.substr(header_end + 4);
    auto te = request.headers.find("transfer-encoding");
    if (te != request.headers.end() && lower(te->second).find("chunked") != std::string::npos) {
      // Chunked request body: read until the zero-length chunk.
      std::string decoded;
      std::size_t pos = 0;
      while (true) {
        std::size_t eol;
        while ((eol = body.find("\r\n", pos)) == std::string::npos) {
          ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) return false;
          body.append(chunk, static_cast<std::size_t>(n));
        }
        std::size_t size = std::strtoul(body.substr(pos, eol - pos).c_str(), nullptr, 16);
        while (body.size() < eol + 2 + size + 2) {
          ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) return false;
          body.append(chunk, static_cast<std::size_t>(n));
        }
        if (size == 0) break;
        decoded.append(body, eol + 2, size);
        pos = eol + 2 + size + 2;
      }
      request.body = std::move(decoded);
      return true;
    }
    std::size_t length = 0;
    auto cl = request.headers.find("content-length");
    if (cl != request.headers.end()) length = std::strtoul(cl->second.c_str(), nullptr, 10);
    while (body.size() < length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      body.append(chunk, static_cast<std::size_t>(n));
    }
    body.resize(length);
    request.body = std::move(body);
    return true;
  }

  void serve(int fd) {
    HttpRequestSeen request;
    sockaddr_in client{};
    socklen_t client_size = sizeof client;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&client), &client_size) == 0) request.client_port = ntohs(client.sin_port);
    if (read_request(fd, request)) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(request);
      }
      HttpReply reply;
      try {
        reply = handler(request);
      } catch (const std::exception& e) {
        reply = HttpReply{};
        reply.status = 500;
        reply.body = e.what();
      }
      if (reply.delay.count() == 0 || pause(reply.delay)) write_reply(fd, request, reply);
    }
    {
      std::lock_guard lock(mutex);
      open_fds.erase(fd);
    }
    ::close(fd);
  }

  void write_reply(int fd, const HttpRequestSeen& request, const HttpReply& reply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) {
      std::string lk = lower(k);
      if (lk == "content-length" || lk == "transfer-encoding" || lk == "connection") continue;
      head += k + ": " + v + "\r\n";
    }
    const bool chunked = !reply.chunks.empty();
    if (chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!chunked) {
      if (request.method != "HEAD") head += reply.body;
      send_all(fd, head);
      return;
    }
    if (!send_all(fd, head)) return;
    for (std::size_t i = 0; i < reply.chunks.size(); ++i) {
      if (i > 0 && reply.chunk_delay.count() > 0 && !pause(reply.chunk_delay)) return;
      const std::string& piece = reply.chunks[i];
      if (piece.empty()) continue;  // an empty chunk would end the body
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      if (!send_all(fd, std::string(size) + piece + "\r\n")) return;
    }
    send_all(fd, "0\r\n\r\n");
  }

  void accept_loop() {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.insert(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, unsigned short port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0) {
    int e = errno;
    ::close(impl_->listen_fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(e));
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) {
    ::close(impl_->listen_fd);
    throw std::runtime_error("pipe failed");
  }
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stop_cv.notify_all();
  char b = 1;
  [[maybe_unused]] ssize_t w = ::write(impl_->wake[1], &b, 1);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

unsigned short LoopbackHttpServer::port() const { return impl_->port; }

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace quor::testkit
