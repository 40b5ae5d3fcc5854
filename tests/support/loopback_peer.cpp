#include "loopback_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace quor::testkit {

namespace fs = std::filesystem;

namespace {

// The port of a /proc/net/tcp address ("0100007F:2CAA"), written in hexadecimal.
std::optional<unsigned> port_of(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  unsigned port = 0;
  const char* first = address.data() + colon + 1;
  const char* last = address.data() + address.size();
  auto [end, error] = std::from_chars(first, last, port, 16);
  if (error != std::errc() || end != last) return std::nullopt;
  return port;
}

// The socket inode of the connection's client end, from the kernel's tables of this network
// namespace (an IPv4 connection may stand in the IPv6 table as a mapped address).
std::optional<std::string> client_socket_inode(unsigned short client_port, unsigned short server_port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
      if (port_of(local) == client_port && port_of(remote) == server_port && inode != "0") return inode;
    }
  }
  return std::nullopt;
}

// The parent of `pid`, from the field after the command name in /proc/<pid>/stat (the name itself
// may hold blanks and parentheses, so the fields are read after its last ')').
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

}  // namespace

int connect_loopback(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<pid_t> loopback_client(unsigned short client_port, unsigned short server_port) {
  auto inode = client_socket_inode(client_port, server_port);
  if (!inode) return std::nullopt;
  const std::string target = "socket:[" + *inode + "]";
  // Processes and descriptors come and go while they are read: each error passes over the entry.
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), done; !error && process != done; process.increment(error)) {
    const std::string name = process->path().filename().string();
    pid_t pid = 0;
    auto [end, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (bad != std::errc() || end != name.data() + name.size()) continue;
    std::error_code unreadable;
    for (fs::directory_iterator fd(process->path() / "fd", unreadable), last; !unreadable && fd != last; fd.increment(unreadable)) {
      std::error_code gone;
      if (fs::read_symlink(fd->path(), gone).string() == target) return pid;
    }
  }
  return std::nullopt;
}

bool descends_from(pid_t pid, pid_t ancestor) {
  // Bounded: a chain read while processes come and go cannot loop for ever.
  for (int step = 0; step < 4096 && pid > 0; ++step) {
    if (pid == ancestor) return true;
    auto parent = parent_of(pid);
    if (!parent || *parent == pid) return false;
    pid = *parent;
  }
  return false;
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

}  // namespace quor::testkit
