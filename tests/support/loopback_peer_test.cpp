#include "loopback_peer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testkit.hpp"

namespace {

using namespace quor;

unsigned short local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

testkit::HttpReply empty_reply(const testkit::HttpRequestSeen&) { return {}; }

TEST(LoopbackPeer, AConnectionOfThisProcessIsItsOwn) {
  testkit::LoopbackHttpServer server(empty_reply);
  int fd = testkit::connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  auto client = testkit::loopback_client(local_port(fd), server.port());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(*client, ::getpid());
  EXPECT_TRUE(testkit::descends_from(*client, ::getpid()));
  EXPECT_NE(testkit::command_line(*client).find("testkit_tests"), std::string::npos) << testkit::command_line(*client);
  ::close(fd);
}

TEST(LoopbackPeer, AChildsConnectionDescendsFromThisProcessAndNotTheOtherWayRound) {
  testkit::LoopbackHttpServer server(empty_reply);
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Tells its port, then keeps the connection open until the parent has looked.
    ::close(hold[1]);
    int fd = testkit::connect_loopback(server.port());
    unsigned short port = fd >= 0 ? local_port(fd) : 0;
    if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(1);
    char done = 0;
    if (::read(hold[0], &done, 1) < 0) ::_exit(1);
    ::_exit(0);
  }
  unsigned short port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  // Looked at while the child lives; released and reaped before anything is asserted.
  auto client = testkit::loopback_client(port, server.port());
  const bool child_descends = testkit::descends_from(child, ::getpid());
  const bool parent_descends = testkit::descends_from(::getpid(), child);
  ::close(hold[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_NE(port, 0);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(*client, child);
  EXPECT_TRUE(child_descends);
  EXPECT_FALSE(parent_descends);
  EXPECT_FALSE(testkit::descends_from(::getppid(), ::getpid()));
  for (int fd : {ready[0], ready[1], hold[0]}) ::close(fd);
}

TEST(LoopbackPeer, NoConnectionNoClient) {
  testkit::LoopbackHttpServer server(empty_reply);
  EXPECT_FALSE(testkit::loopback_client(testkit::unused_loopback_port(), server.port()).has_value());
}

// The server tells each request's client port, which is what finds its process.
TEST(LoopbackPeer, TheServerRecordsTheClientPortOfARequest) {
  testkit::LoopbackHttpServer server(empty_reply);
  int fd = testkit::connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char reply[256];
  ASSERT_GT(::recv(fd, reply, sizeof reply, 0), 0);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].client_port, local_port(fd));
  ::close(fd);
}

}  // namespace
