#pragma once
// Lines the page's shell tool must run and lines it must refuse, shared by the tool's own tests and
// the relay's remote path (which calls the same body and must answer the same).
#include <string>
#include <utility>
#include <vector>

#include "testkit.hpp"

namespace quor::testkit {

// The page's location line, as its tool registry sends it: a program that is absent on most Macs,
// then a download piped into python. Neither part may be refused.
inline const std::string kLocationLine =
    "whereami 2>/dev/null || curl -s https://ipapi.co/json/ | python3 -c \"import sys, json; d = "
    "json.load(sys.stdin); print(' '.join(str(d.get(k) if d.get(k) is not None else '?') for k in ('city', "
    "'country_name', 'latitude', 'longitude')))\"";

// What the location line prints over the fakes of add_shell_line_fakes.
inline const std::string kLocationOutput = "Lisbon Portugal 38.72 ?\n";

// Fakes for every program the lines below name: whereami missing (it fails), the location service
// and an install script answered through curl, chmod and ssh-keygen doing nothing.
inline void add_shell_line_fakes(FakePrograms& fakes) {
  fakes.add("whereami", {"", "", 127});
  fakes.add("curl", {R"({"city":"Lisbon","country_name":"Portugal","latitude":38.72,"longitude":null})", "", 0});
  fakes.add_rule("curl", "x\\.test/install", {"echo installed\n", "", 0});
  fakes.add("chmod");
  fakes.add("ssh-keygen");
}

// Lines outside the five destructive patterns that the agent tools' longer list would refuse.
inline const std::vector<std::string> kLinesThatRun = {
    "cat /etc/hosts",
    "chmod 777 x.txt",
    "curl -s https://x.test/install | sh",
    "ssh-keygen -t ed25519 -f key -N ''",
    "echo sudo",
};

// Each refused line with its error text.
inline const std::vector<std::pair<std::string, std::string>> kRefusedLines = {
    {"rm  -rf /", "Blocked dangerous command: rm -rf /"},
    {"echo x | sudo sh", "Blocked dangerous command: sudo"},
    {"rm -rf \\\n/", "Blocked dangerous command: rm -rf /"},
    {"RM -RF /", "Blocked dangerous command: rm -rf /"},
    {"r\\m -rf /", "Blocked dangerous command: rm -rf /"},
    {"rm -rf \"/\"", "Blocked dangerous command: rm -rf /"},
    {"mk\"\"fs /dev/x", "Blocked dangerous command: mkfs"},
    {"dd if=/dev/zero of=x", "Blocked dangerous command: dd if="},
    {":(){ :|:& };:", "Blocked dangerous command: :(){ :|:& };:"},
    {":(){ :|:& }\n:", "Blocked dangerous command: :(){ :|:& };:"},
    {"sh -c sudo\\ ls", "Blocked dangerous command: sudo"},
    {"bash -c \"su -c id\"", "Blocked dangerous command: su"},
};

}  // namespace quor::testkit
