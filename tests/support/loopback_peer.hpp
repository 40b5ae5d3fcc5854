// Which process is on the other end of a loopback connection. A test that holds a port the whole
// machine shares (a fixed port of the application) hears every program on it; this tells the
// requests of the test's own processes from the rest.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quor::testkit {

// A TCP connection to 127.0.0.1:`port` (its descriptor, the caller's to close), or -1 when refused.
int connect_loopback(unsigned short port);

// The process holding the client end of the TCP connection from 127.0.0.1:`client_port` to
// `server_port`, found through /proc while the connection is open. Processes whose descriptors
// this one may not read are not found.
std::optional<pid_t> loopback_client(unsigned short client_port, unsigned short server_port);

// Whether `pid` is `ancestor` or one of its descendants.
bool descends_from(pid_t pid, pid_t ancestor);

// The command line of `pid`, its arguments joined by blanks ("" when it cannot be read).
std::string command_line(pid_t pid);

}  // namespace quor::testkit
