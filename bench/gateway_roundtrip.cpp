// Round trip of one admitted command frame through the real quor-gateway program, against a bare
// Boost.Beast WebSocket echo server on loopback, both measured in the same run by the same Beast
// client. The frame names a command the gateway does not have, so no child process runs: the
// figure is what the gateway adds to a WebSocket message exchange (frame reading, dispatch, the
// result frame). The echo is a process of its own, as the gateway is: as a thread of this one, the
// scheduler would often wake it on the client's own core, which no other process gets, and its
// round trip took half the time or the whole as that placement came and went. Sides alternate
// within each run; the ratio printed last is the median of five runs' ratios, with their spread.
// Beside the wall clock, each side's processor time a trip (all its threads, from /proc) shows
// what it did, whatever the waits for a core cost.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine_load.hpp"
#include "smoke_size.hpp"
#include "process_time.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const int kRuns = quor::bench::sized(5, 1);
const int kTripsPerRun = quor::bench::sized(2000, 20);
const std::string kFrame = R"({"type":"command","requestId":"bench","command":"no_such_command","args":{}})";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bare baseline: accept one WebSocket client and send every message straight back.
void echo_server(tcp::acceptor& acceptor) {
  try {
    tcp::socket socket = acceptor.accept();
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    for (;;) {
      beast::flat_buffer buffer;
      ws.read(buffer);
      ws.text(ws.got_text());
      ws.write(buffer.data());
    }
  } catch (const std::exception&) {
  }
}

// The processor time a process has had so far, in microseconds.
double cpu_us(pid_t pid) { return quor::bench::process_time_ns(pid) / 1e3; }

// Starts the echo in a child process on a loopback port of its own choosing; answers its pid and
// port. Called before this process has any thread.
pid_t start_echo(unsigned short& port) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port = acceptor.local_endpoint().port();
  const pid_t pid = ::fork();
  if (pid == 0) {
    io.notify_fork(asio::execution_context::fork_child);
    echo_server(acceptor);
    ::_exit(0);
  }
  return pid;
}

struct Client {
  asio::io_context& io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  Client(asio::io_context& context, unsigned short port, const std::string& target) : io(context) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    ws.next_layer().connect(endpoint);
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(port), target);
  }
  std::string trip(const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text));
    buffer.clear();
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const quor::bench::MachineLoad load;
  // Another build of the gateway may be named, to compare it with this one's.
  const fs::path binary = argc > 1 ? fs::path(argv[1]) : fs::path(QUOR_BIN_DIR) / "quor-gateway";
  char home_template[] = "/tmp/quor-bench-gateway-XXXXXX";
  if (!::mkdtemp(home_template)) return 1;
  const fs::path home = home_template;
  const fs::path log = home / "out.log";
  unsigned short echo_port = 0;
  const pid_t echo_pid = start_echo(echo_port);
  if (echo_pid < 0) return 1;

  // The gateway, with a HOME of its own so its token file is fresh.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("HOME=", 0) != 0) env_text.emplace_back(*e);
  env_text.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = binary.string();
  char* child_argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, child_argv, envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    ::kill(echo_pid, SIGKILL);
    ::waitpid(echo_pid, nullptr, 0);
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  unsigned short gateway_port = 0;
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until && !gateway_port;) {
    std::smatch m;
    std::string text = read_all(log);
    static const std::regex bound("Bound to port (\\d+)\n");
    if (std::regex_search(text, m, bound)) gateway_port = static_cast<unsigned short>(std::stoi(m[1]));
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!gateway_port) {
    std::fprintf(stderr, "the gateway did not start:\n%s", read_all(log).c_str());
    for (pid_t child : {pid, echo_pid}) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    return 1;
  }
  const std::string token = read_all(home / ".quor/gateway.token");

  asio::io_context io;

  int status = 0;
  try {
    Client gateway(io, gateway_port, "/?token=" + token);
    Client bare(io, echo_port, "/");
    gateway.buffer.clear();
    gateway.ws.read(gateway.buffer);  // the welcome frame
    const std::string expected = R"({"type":"result","requestId":"bench","success":false,"output":"Unknown command: no_such_command"})";
    if (gateway.trip(kFrame) != expected || bare.trip(kFrame) != kFrame) {
      std::fprintf(stderr, "unexpected answer\n");
      status = 1;
    } else {
      for (int i = 0; i < 200; ++i) {  // warm-up
        gateway.trip(kFrame);
        bare.trip(kFrame);
      }
      std::vector<double> ratios, cpu_ratios;
      for (int run = 0; run < kRuns; ++run) {
        Clock::duration gateway_time{}, bare_time{};
        const double gateway_cpu0 = cpu_us(pid), bare_cpu0 = cpu_us(echo_pid);
        for (int i = 0; i < kTripsPerRun; ++i) {
          auto time = [](Client& c, Clock::duration& total) {
            auto t0 = Clock::now();
            c.trip(kFrame);
            total += Clock::now() - t0;
          };
          if (i % 2 == 0) {
            time(gateway, gateway_time);
            time(bare, bare_time);
          } else {
            time(bare, bare_time);
            time(gateway, gateway_time);
          }
        }
        const double gateway_cpu = (cpu_us(pid) - gateway_cpu0) / kTripsPerRun;
        const double bare_cpu = (cpu_us(echo_pid) - bare_cpu0) / kTripsPerRun;
        double g = std::chrono::duration<double, std::micro>(gateway_time).count() / kTripsPerRun;
        double b = std::chrono::duration<double, std::micro>(bare_time).count() / kTripsPerRun;
        std::printf("run %d: gateway %.1f us, bare echo %.1f us, ratio %.2f; processor time a trip: gateway %.1f us, "
                    "bare echo %.1f us, ratio %.2f\n",
                    run + 1, g, b, g / b, gateway_cpu, bare_cpu, gateway_cpu / bare_cpu);
        ratios.push_back(g / b);
        cpu_ratios.push_back(gateway_cpu / bare_cpu);
      }
      std::sort(ratios.begin(), ratios.end());
      std::sort(cpu_ratios.begin(), cpu_ratios.end());
      std::printf("processor time a trip, gateway / bare echo: median %.2f (spread %.2f-%.2f over %d runs)\n",
                  cpu_ratios[kRuns / 2], cpu_ratios.front(), cpu_ratios.back(), kRuns);
      std::printf("gateway round trip / bare WebSocket echo: median %.2f (spread %.2f-%.2f over %d runs)\n", ratios[kRuns / 2],
                  ratios.front(), ratios.back(), kRuns);
      std::printf("ratio %.2f\n", ratios[kRuns / 2]);
    }
    beast::error_code ec;
    bare.ws.close(websocket::close_code::normal, ec);
    gateway.ws.close(websocket::close_code::normal, ec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    status = 1;
  }
  // Our own children; the echo may still wait for a client that never came.
  for (pid_t child : {pid, echo_pid}) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  fs::remove_all(home);
  return status;
}
