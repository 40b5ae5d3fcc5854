// The gateway's parts in process: the token file, the port range, admission and its limits, the
// command table over fake Mac programs, and the reading of the model's answer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gateway/main/admission.hpp"
#include "gateway/main/commands.hpp"
#include "gateway/main/descriptors.hpp"
#include "gateway/main/event_loops.hpp"
#include "gateway/main/model_stream.hpp"
#include "gateway/main/ports.hpp"
#include "gateway/main/server.hpp"
#include "gateway/main/token.hpp"
#include "testkit.hpp"

namespace quor::gateway {
namespace {

// A fake program's reply that prints `out` and succeeds.
testkit::FakeReply printed(std::string out) {
  testkit::FakeReply reply;
  reply.out = std::move(out);
  return reply;
}


namespace fs = std::filesystem;
using testkit::FakePrograms;
using testkit::FakeReply;
using testkit::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

const std::regex kHex32("[0-9a-f]{32}");

TEST(GatewayToken, NewTokensAre32LowercaseHexDigitsAndDiffer) {
  std::string a = new_token(), b = new_token();
  EXPECT_TRUE(std::regex_match(a, kHex32)) << a;
  EXPECT_TRUE(std::regex_match(b, kHex32)) << b;
  EXPECT_NE(a, b);
}

struct TokenFileCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file
  unsigned mode;
  bool reused;
  std::string expected;  // when reused
};

TEST(GatewayToken, FileIsReusedOnlyWhenLongerThan15BytesAndAlwaysEndsOwnerOnly) {
  const std::vector<TokenFileCase> cases = {
      {"missing", std::nullopt, 0, false, ""},
      {"padded", "  abcdefghijklmnop1234  \n", 0600, true, "abcdefghijklmnop1234"},
      {"exactly 16", "0123456789abcdef", 0600, true, "0123456789abcdef"},
      {"exactly 15 after trimming", " 0123456789abcde\n", 0600, false, ""},
      {"readable by others", "0123456789abcdefXYZ", 0644, true, "0123456789abcdefXYZ"},
      {"short and readable by others", "short", 0644, false, ""},
      {"not UTF-8", std::string("0123456789abcdef\xff\xfe"), 0600, false, ""},
      {"non-ASCII", "\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9x", 0600, true,
       "\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path file = home.path() / ".quor/gateway.token";
    if (c.content) {
      fs::create_directories(file.parent_path());
      testkit::write_file(file, *c.content);
      ::chmod(file.c_str(), c.mode);
    }
    const std::string token = load_or_create_token(home.path());
    if (c.reused) {
      EXPECT_EQ(token, c.expected);
      EXPECT_EQ(testkit::read_file(file), *c.content) << "a reused file is not rewritten";
    } else {
      EXPECT_TRUE(std::regex_match(token, kHex32)) << token;
      EXPECT_EQ(testkit::read_file(file), token) << "written alone, with no line break";
    }
    EXPECT_EQ(mode_of(file), 0600u);
    if (!c.content) {
      EXPECT_EQ(mode_of(file.parent_path()), 0700u) << "a data folder we create is ours alone";
    }
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
  }
}

TEST(GatewayToken, ALinkAtTheTokenFileIsReplacedByAnOwnerOnlyFileAndItsTargetLeftAlone) {
  struct Case {
    const char* name;
    std::optional<unsigned> target_mode;  // nullopt: the link dangles
  };
  const std::vector<Case> cases = {{"to a file others may read", 0644}, {"to an owner-only file", 0600}, {"dangling", std::nullopt}};
  const std::string kept = "0123456789abcdef0123456789abcdef";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path file = home.path() / ".quor/gateway.token";
    const fs::path target = home.path() / "elsewhere/token";
    fs::create_directories(file.parent_path());
    fs::create_directories(target.parent_path());
    if (c.target_mode) {
      testkit::write_file(target, kept);
      ::chmod(target.c_str(), *c.target_mode);
    }
    fs::create_symlink(target, file);
    const std::string token = load_or_create_token(home.path());
    EXPECT_TRUE(std::regex_match(token, kHex32)) << token;
    EXPECT_NE(token, kept) << "a token read through a link is no secret of ours";
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testkit::read_file(file), token);
    if (c.target_mode) {
      EXPECT_EQ(testkit::read_file(target), kept);
      EXPECT_EQ(mode_of(target), *c.target_mode);
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

TEST(GatewayToken, WithoutAHomeTheTokenLivesOnlyInMemory) {
  std::string token = load_or_create_token(std::nullopt);
  EXPECT_TRUE(std::regex_match(token, kHex32));
  EXPECT_FALSE(fs::exists("/tmp/.quor/gateway.token") && testkit::read_file("/tmp/.quor/gateway.token") == token);
}

TEST(GatewayToken, HintShowsFourCharactersAtEachEnd) {
  EXPECT_EQ(token_hint("abcdefghijklmnop1234"), "abcd...1234");
  EXPECT_EQ(token_hint("\xc3\xa9t\xc3\xa9\xc3\xa9xxxxxxxxxx\xc3\xa9t\xc3\xa9\xc3\xa9"),
            "\xc3\xa9t\xc3\xa9\xc3\xa9...\xc3\xa9t\xc3\xa9\xc3\xa9");
}

TEST(GatewayAdmission, OnlyTheFirstTokenParameterDecodedAndExactAdmits) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string target;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"/?token=" + token, true},
      {"/any/path?x=1&token=" + token + "#frag", true},
      {"/?tok%65n=" + token, true},
      {"/?token=" + token.substr(0, 4) + "%61bcdef0123456789abcdef0123456789abcdef", false},
      {"/?token=0123456789ABCDEF0123456789ABCDEF", false},
      {"/", false},
      {"/?token=", false},
      {"/?token", false},
      {"/?token=" + token + "x", false},
      {"/?token=" + token.substr(1), false},
      {"/?token=wrong&token=" + token, false},
      {"/#?token=" + token, true},  // only the first "?" counts; the fragment after it is cut
  };
  for (const auto& c : cases) EXPECT_EQ(admits(c.target, token), c.admitted) << c.target;
  EXPECT_TRUE(admits("/?token=a+b%20c", "a b c"));
  EXPECT_EQ(query_decode("a+b%2Bc%zz%4"), "a b+c%zz%4");
}

TEST(GatewayAdmission, SameTokenComparesWholeTexts) {
  EXPECT_TRUE(same_token("abc", "abc"));
  EXPECT_FALSE(same_token("abd", "abc"));
  EXPECT_FALSE(same_token("ab", "abc"));
  EXPECT_FALSE(same_token("", "abc"));
}

TEST(GatewayPorts, TheRealRangeIsTheDefaultAndARangeIsReadStrictly) {
  EXPECT_EQ(PortRange{}, (PortRange{18790, 18793}));
  EXPECT_EQ(PortRange{}.text(), "18790-18793");
  struct Case {
    std::string text;
    std::optional<PortRange> range;
  };
  const std::vector<Case> cases = {
      {"24100-24103", PortRange{24100, 24103}},
      {"1-65535", PortRange{1, 65535}},
      {"5000-5000", PortRange{5000, 5000}},
      {"", std::nullopt},
      {"24100", std::nullopt},
      {"24103-24100", std::nullopt},  // backwards
      {"0-3", std::nullopt},          // port 0 would bind wherever the system likes
      {"1-65536", std::nullopt},
      {"99999999999-1", std::nullopt},
      {" 24100-24103", std::nullopt},
      {"24100-24103 ", std::nullopt},
      {"+24100-24103", std::nullopt},
      {"24100--24103", std::nullopt},
      {"24100-24103-24105", std::nullopt},
      {"0x10-0x20", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port_range(c.text), c.range) << '"' << c.text << '"';
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> ports = {
      {"11434", 11434}, {"1", 1}, {"65535", 65535}, {"0", std::nullopt}, {"65536", std::nullopt},
      {"", std::nullopt}, {"114 34", std::nullopt}, {"-1", std::nullopt}, {"11434x", std::nullopt},
  };
  for (const auto& [text, port] : ports) EXPECT_EQ(parse_port(text), port) << '"' << text << '"';
}

TEST(GatewayAdmission, TheUnadmittedCapIsAQuarterOfTheDescriptorsWithinBounds) {
  const std::vector<std::pair<std::uint64_t, std::size_t>> cases = {
      {0, 64}, {1, 4}, {16, 4}, {40, 10}, {100, 25}, {256, 64}, {1024, 64}, {1u << 20, 64},
  };
  for (const auto& [limit, cap] : cases) EXPECT_EQ(unadmitted_cap(limit), cap) << limit;
}

TEST(GatewayDescriptors, CommandsConnectionsAndRefusalsEachHaveAShareTheOthersCannotTake) {
  EXPECT_EQ(DescriptorBudget::capacity_for(256, 12), 256u - 12 - kRuntimeMarginDescriptors);
  EXPECT_EQ(DescriptorBudget::capacity_for(10, 12), 0u);
  EXPECT_GT(DescriptorBudget::capacity_for(0, 12), std::size_t{1} << 40);  // unlimited

  struct Case {
    std::size_t capacity;
    std::size_t commands, connections, refusals;
  };
  // A quarter for commands (six descriptors each), a thirty-second (at least two) for refusals,
  // the rest for connections; a budget too small for its shares still runs one of each.
  const std::vector<Case> cases = {
      {240, 10, 240 - 7 - 60, 7},
      {4080, 170, 4080 - 127 - 1020, 127},
      {22, 1, 22 - 2 - 6, 2},
      {0, 1, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    DescriptorBudget budget(c.capacity);
    EXPECT_EQ(budget.command_slots(), c.commands);
    EXPECT_EQ(budget.connection_slots(), c.connections);
    EXPECT_EQ(budget.refusal_slots(), c.refusals);
  }

  DescriptorBudget budget(240);
  std::vector<DescriptorBudget::Lease> commands, connections, refusals;
  while (auto lease = budget.take_for_command()) commands.push_back(std::move(*lease));
  // Commands past their share are refused at once, and leave every connection its place.
  ASSERT_EQ(commands.size(), budget.command_slots());
  EXPECT_EQ(budget.commands_running(), budget.command_slots());
  EXPECT_EQ(commands_at_limit_text(budget.commands_running()),
            "the gateway is at its limit of open files: 10 commands are running");
  while (auto lease = budget.take_for_connection()) connections.push_back(std::move(*lease));
  EXPECT_EQ(connections.size(), budget.connection_slots());
  EXPECT_EQ(connections_at_limit_text(budget.connections_open()),
            "the gateway is at its limit of open files: 173 connections are open");
  while (auto lease = budget.take_for_refusal()) refusals.push_back(std::move(*lease));
  EXPECT_EQ(refusals.size(), budget.refusal_slots());
  // Each share comes back whole, and only to its own kind.
  commands.pop_back();
  EXPECT_FALSE(budget.take_for_connection());
  EXPECT_FALSE(budget.take_for_refusal());
  auto again = budget.take_for_command();
  ASSERT_TRUE(again);
  EXPECT_FALSE(budget.take_for_command());
  again->release();
  again->release();  // once only
  EXPECT_EQ(budget.commands_running(), budget.command_slots() - 1);
  commands.clear();
  connections.clear();
  refusals.clear();
  EXPECT_EQ(budget.commands_running(), 0u);
  EXPECT_EQ(budget.connections_open(), 0u);
}

TEST(GatewayDescriptors, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 64) GTEST_SKIP() << "no finite hard limit to raise to";
  rlimit lowered = before;
  lowered.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raise_descriptor_limit(), static_cast<std::uint64_t>(before.rlim_max));
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
  // The descriptors this process holds are counted: one more is seen as one more.
  const std::size_t held = descriptors_in_use();
  ASSERT_GT(held, 2u);
  const int extra = ::dup(0);
  EXPECT_EQ(descriptors_in_use(), held + 1);
  ::close(extra);
}

TEST(GatewayAdmission, TheGraceAfterADropIsBoundedByAnotherQuarterOfTheDescriptors) {
  const std::vector<std::pair<std::uint64_t, std::size_t>> cases = {
      {0, kGraceWhenUnlimited}, {1, 4}, {16, 4}, {64, 16}, {1024, 256}, {4096, 1024},
  };
  for (const auto& [limit, cap] : cases) EXPECT_EQ(grace_cap(limit), cap) << limit;
  // With the cap and the grace both full, unadmitted connections hold at most half the descriptors.
  EXPECT_LE(unadmitted_cap(64) + grace_cap(64), 32u);

  UnadmittedConnections waiting(4, 2);
  EXPECT_TRUE(waiting.take_grace());
  EXPECT_TRUE(waiting.take_grace());
  EXPECT_FALSE(waiting.take_grace());  // closed at once instead
  waiting.give_back_grace();
  EXPECT_TRUE(waiting.take_grace());
  // A list built without a grace closes every dropped connection at once.
  UnadmittedConnections none(4);
  EXPECT_FALSE(none.take_grace());
}

TEST(GatewayAdmission, BeyondTheCapTheOldestWaitingConnectionIsDropped) {
  UnadmittedConnections waiting(3);
  std::vector<int> dropped;
  std::vector<UnadmittedConnections::Ticket> tickets;
  // Each drop looks at the list as a connection's end does: it must not be called under its lock.
  auto enter = [&](int n) {
    tickets.push_back(waiting.enter([&, n] {
      dropped.push_back(n);
      EXPECT_LE(waiting.size(), waiting.cap());
    }));
  };
  enter(0);
  enter(1);
  enter(2);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(waiting.size(), 3u);
  enter(3);
  EXPECT_EQ(dropped, (std::vector<int>{0}));
  tickets[2].leave();  // admitted: no longer waiting, never dropped
  EXPECT_EQ(waiting.size(), 2u);
  enter(4);
  EXPECT_EQ(dropped, (std::vector<int>{0}));
  enter(5);
  enter(6);
  EXPECT_EQ(dropped, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(waiting.size(), 3u);
  // A dropped connection that ends afterwards, and one that leaves twice, free nobody else's place.
  tickets[0].leave();
  tickets[2].leave();
  EXPECT_EQ(waiting.size(), 3u);
  {
    UnadmittedConnections::Ticket moved = std::move(tickets[6]);
    EXPECT_EQ(waiting.size(), 3u);
  }
  EXPECT_EQ(waiting.size(), 2u);
  tickets.clear();
  EXPECT_EQ(waiting.size(), 0u);
  EXPECT_EQ(dropped, (std::vector<int>{0, 1, 3}));
}

// ---------------------------------------------------------------------------------------------
// The runtime: one event loop a thread.

TEST(GatewayEventLoops, ConnectionsGoToEachLoopInTurnAndEachLoopHasAThreadOfItsOwn) {
  EventLoops loops(3);
  ASSERT_EQ(loops.size(), 3u);
  std::vector<boost::asio::io_context*> handed;
  for (int i = 0; i < 7; ++i) handed.push_back(&loops.next());
  EXPECT_EQ(handed[0], &loops.first());
  EXPECT_EQ(std::set<boost::asio::io_context*>(handed.begin(), handed.begin() + 3).size(), 3u);
  for (std::size_t i = 3; i < handed.size(); ++i) EXPECT_EQ(handed[i], handed[i - 3]) << i;

  std::promise<std::thread::id> runner_id;
  std::thread runner([&] {
    runner_id.set_value(std::this_thread::get_id());
    loops.run();
  });
  const std::thread::id runner_thread = runner_id.get_future().get();
  // Work on each loop, and the thread it ran on.
  const auto run_on_each = [&] {
    std::vector<std::thread::id> ran_on(3);
    std::vector<std::promise<void>> ran(3);
    for (int i = 0; i < 3; ++i) {
      boost::asio::post(*handed[i], [&, i] {
        ran_on[i] = std::this_thread::get_id();
        ran[i].set_value();
      });
    }
    for (auto& done : ran) done.get_future().wait();
    return ran_on;
  };
  const std::vector<std::thread::id> first_round = run_on_each();
  EXPECT_EQ(first_round[0], runner_thread);  // the first loop is the caller's
  EXPECT_EQ(std::set<std::thread::id>(first_round.begin(), first_round.end()).size(), 3u);
  // Each loop had run out of work: it waited for more instead of ending, on the same thread.
  EXPECT_EQ(run_on_each(), first_round);

  // A stop from inside one loop ends them all, and run() returns once every thread has.
  boost::asio::post(*handed[2], [&] { loops.stop(); });
  runner.join();
  EXPECT_TRUE(handed[0]->stopped());
  EXPECT_TRUE(handed[1]->stopped());
  EXPECT_TRUE(handed[2]->stopped());
}

TEST(GatewayEventLoops, AFaultEscapingTheFirstLoopEndsTheOthersAndReachesTheCaller) {
  EventLoops loops(2);
  loops.next();
  boost::asio::io_context& other = loops.next();
  boost::asio::post(loops.first(), [] { throw std::runtime_error("broken"); });
  EXPECT_THROW(loops.run(), std::runtime_error);
  EXPECT_TRUE(other.stopped());
}

TEST(GatewayEventLoops, NoThreadsStillMakesOneLoop) {
  EventLoops loops(0);
  EXPECT_EQ(loops.size(), 1u);
  EXPECT_EQ(&loops.next(), &loops.first());
}

// ---------------------------------------------------------------------------------------------
// The command table, with nothing but fakes on PATH.

class GatewayCommands : public ::testing::Test {
 protected:
  void SetUp() override { fakes_.only_fakes(); }
  FakePrograms fakes_;
  std::string last_script() {
    auto calls = fakes_.calls("osascript");
    EXPECT_FALSE(calls.empty());
    if (calls.empty()) return "";
    EXPECT_EQ(calls.back().argv.size(), 2u);
    EXPECT_EQ(calls.back().argv.at(0), "-e");
    return calls.back().argv.at(1);
  }
};

TEST_F(GatewayCommands, ShellAnswersTrimmedOutputOrTrimmedErrorAndUnknownNamesFail) {
  struct Case {
    std::string name;
    json args;
    bool ok;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"shell", {{"command", "echo hi"}}, true, "hi"},
      {"shell", {{"command", "printf '  two words \\n\\n'"}}, true, "two words"},
      {"shell", {{"command", "echo oops >&2; echo out; exit 3"}}, false, "oops"},
      {"shell", {{"command", "exit 3"}}, false, "exit status 3"},  // a silent failure still says why
      {"shell", json(), true, ""},
      {"shell", {{"command", 5}}, true, ""},
      {"shell", json::array({"echo hi"}), true, ""},
      {"tool_run_command", {{"command", "echo hi"}}, true, "hi"},
      {"shell", {{"command", "cat"}}, true, ""},  // standard input is empty, not inherited
      {"disk_space", json::object(), false, "Unknown command: disk_space"},
      {"Shell", {{"command", "echo hi"}}, false, "Unknown command: Shell"},
      {"", json(), false, "Unknown command: "},
  };
  for (const auto& c : cases) {
    auto r = run_command(c.name, c.args);
    SCOPED_TRACE(c.name + " " + c.args.dump());
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->dump() : r.error());
    EXPECT_EQ(r ? r->get<std::string>() : r.error(), c.output);
  }
}

TEST_F(GatewayCommands, ScriptsGetTheirArgumentsEscapedInsideTheirLiterals) {
  fakes_.add("osascript", printed("done\n"));
  struct Case {
    std::string name;
    json args;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"notify", json::object(), "display notification \"\" with title \"Quor\""},
      {"notify", {{"title", "T\"1"}, {"body", "a \\ \" b"}},
       "display notification \"a \\\\ \\\" b\" with title \"T\\\"1\""},
      {"script_applescript", {{"code", "return \"x\""}}, "return \"x\""},
      {"imessage_send", {{"to", "Bob\" & quit"}, {"message", "hi"}},
       "tell application \"Messages\"\nsend \"hi\" to buddy \"Bob\\\" & quit\" of service \"iMessage\"\nend tell"},
      {"spotify_now_playing", json(),
       "tell application \"Spotify\"\nreturn (artist of current track) & \" - \" & (name of current track)\nend tell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_command(c.name, c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "done");
    EXPECT_EQ(last_script(), c.script);
  }
}

TEST_F(GatewayCommands, MessagesReadPicksItsScriptAndLimit) {
  fakes_.add("osascript");
  struct Case {
    json args;
    std::string must_hold;
  };
  const std::vector<Case> cases = {
      {{{"limit", 3}}, "ORDER BY message.date DESC LIMIT 3\\\"\""},
      {{{"limit", "5"}}, "LIMIT 10\\\""},
      {{{"limit", -1}}, "LIMIT 10\\\""},
      {{{"limit", 2.5}}, "LIMIT 10\\\""},
      {json(), "LIMIT 10\\\""},
      {{{"from", ""}}, "chat id \"iMessage;-;\" whose"},
      {{{"from", "+1\"5"}, {"limit", 7}}, "chat id \"iMessage;-;+1\\\"5\" whose date sent > (current date) - 86400)\n"
                                           "set output to \"\"\nrepeat with m in (items 1 thru (minimum of {count of msgs, 7}) of msgs)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run_command("imessage_read", c.args));
    EXPECT_NE(last_script().find(c.must_hold), std::string::npos) << c.args.dump() << "\n" << last_script();
  }
  EXPECT_TRUE(last_script().rfind("do shell script", 0) == std::string::npos);
}

TEST_F(GatewayCommands, ClipboardWriteKeepsTheTextByteForByte) {
  fakes_.add("pbcopy");
  const std::vector<std::string> texts = {"it's", "-n", "a\\nb", "line\n", "  spaced  ", "$(touch x) `y` \"q\"", ""};
  for (const auto& text : texts) {
    ASSERT_TRUE(run_command("clipboard_write", {{"text", text}}));
    auto calls = fakes_.calls("pbcopy");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().stdin_data, text);
  }
}

TEST_F(GatewayCommands, WeatherSendsTheLocationAsOneEncodedPathThatCurlDoesNotExpand) {
  fakes_.add("curl", printed("Sunny +20\n"));
  auto r = run_command("weather", {{"location", "it's; rm -rf [a]{b} x"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Sunny +20");
  auto calls = fakes_.calls("curl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{
                               "-s", "-g", "wttr.in/it%27s%3B%20rm%20-rf%20%5Ba%5D%7Bb%7D%20x?format=%C+%t+%w"}));
  ASSERT_TRUE(run_command("weather", json()));
  EXPECT_EQ(fakes_.calls("curl").back().argv.at(2), "wttr.in/?format=%C+%t+%w");
}

TEST_F(GatewayCommands, ScreenshotsUseAPrivateFileThatIsRemovedAfterEncoding) {
  // The fake camera writes a picture where it is told and notes the path and the file's mode.
  fakes_.add_script("screencapture", "printf 'JPEG' > \"$4\"; printf '%s %s' \"$4\" \"$(stat -c %a \"$4\")\" > \"$(dirname \"$0\")/shot\"\n");
  fakes_.add_script("base64", "printf 'B64:'; cat \"$1\"\n");
  std::vector<std::string> paths;
  for (const char* name : {"screenshot", "screen_capture"}) {
    auto r = run_command(name, json());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "B64:JPEG");
    std::string note = testkit::read_file(fakes_.dir() / "shot");
    auto blank = note.find(' ');
    std::string path = note.substr(0, blank);
    EXPECT_EQ(note.substr(blank + 1), "600");
    EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_NE(path, "/tmp/quor-gateway-screenshot.jpg");
    paths.push_back(path);
  }
  EXPECT_NE(paths[0], paths[1]);
  auto calls = fakes_.calls("screencapture");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(calls[0].argv.begin(), calls[0].argv.begin() + 3),
            (std::vector<std::string>{"-x", "-t", "jpg"}));
}

TEST_F(GatewayCommands, FixedLinesAndSystemInfo) {
  fakes_.add("networksetup", printed("Current Wi-Fi Network: home\n"));
  fakes_.add("pmset", printed("100%\n"));
  fakes_.add("pbpaste", printed(" clip \n"));
  EXPECT_EQ(run_command("wifi_status", json()).value(), "Current Wi-Fi Network: home");
  EXPECT_EQ(fakes_.calls("networksetup").at(0).argv, (std::vector<std::string>{"-getairportnetwork", "en0"}));
  EXPECT_EQ(run_command("system_battery", json()).value(), "100%");
  EXPECT_EQ(fakes_.calls("pmset").at(0).argv, (std::vector<std::string>{"-g", "batt"}));
  EXPECT_EQ(run_command("clipboard_read", json()).value(), "clip");

  fakes_.add("hostname", printed("studio\n"));
  EXPECT_EQ(run_command("get_system_info", json()).value().dump(),
            R"({"gateway":true,"hostname":"studio","os":"macOS","version":"0.2.0"})");
  fakes_.add("hostname", FakeReply{"", "no", 1});
  EXPECT_EQ(run_command("get_system_info", json()).value().dump(),
            R"({"gateway":true,"hostname":"","os":"macOS","version":"0.2.0"})");
}

TEST(GatewayCommandTable, HoldsTheGatewaysOwnCommandsAndNoOthers) {
  const std::vector<std::string> names = {"shell",          "tool_run_command", "script_applescript", "notify",
                                          "weather",        "screenshot",       "screen_capture",     "wifi_status",
                                          "system_battery", "clipboard_read",   "clipboard_write",    "imessage_read",
                                          "imessage_send",  "calendar_today",   "spotify_now_playing", "get_system_info"};
  EXPECT_EQ(command_names(), names);
  for (const auto& name : names) EXPECT_TRUE(has_command(name)) << name;
  for (const char* other : {"disk_space", "SHELL", "", "shell ", "stream_chat"}) EXPECT_FALSE(has_command(other)) << other;
}

TEST(GatewayModelStream, AnswerTextsKeepNonEmptyContentInOrder) {
  const std::string body =
      "{\"message\":{\"content\":\"Hel\"}}\r\n"
      "{\"message\":{\"content\":\"\"}}\n"
      "\n"
      "not json\n"
      "{\"message\":{\"content\":5}}\n"
      "{\"error\":\"model not found\"}\n"
      + std::string(300, '[') + std::string(300, ']') + "\n"
      "{\"message\":{\"content\":\"lo\"}}\n"
      "{\"done\":true,\"message\":{\"content\":\"\"}}";
  EXPECT_EQ(answer_texts(body), (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_TRUE(answer_texts("").empty());
}

// A failed answer is a failure carrying the server's own text, never a shorter answer.
TEST(GatewayModelStream, AFailedAnswerIsAnErrorWithTheServersText) {
  const std::string whole = "{\"message\":{\"content\":\"a\"},\"done\":false}\n{\"done\":true}\n";
  const std::string partial = "{\"message\":{\"content\":\"Yes.\"},\"done\":false}\n";
  struct Case {
    long status;
    std::string body;
    std::string error;  // empty: the answer is read
  };
  const std::vector<Case> cases = {
      {200, whole, ""},
      {200, "{\"message\":{\"content\":\"one\"},\"done\":true}", ""},  // not streamed
      {200, partial + "{\"error\":\"an error was encountered while running the model\"}\n",
       "an error was encountered while running the model"},
      {200, partial, kCutAnswerText},
      {200, "", kCutAnswerText},
      {404, R"({"error":"model 'gemma4' not found"})", "model 'gemma4' not found"},
      {500, "plain words", "plain words"},
      {502, "", "Ollama answered status 502"},
  };
  for (const auto& c : cases) {
    auto r = read_model_answer(c.status, c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.body << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(GatewayModelStream, PostsTheArgumentsUnchangedAndSaysWhenTheServerIsDown) {
  testkit::LoopbackHttpServer server([](const testkit::HttpRequestSeen&) {
    testkit::HttpReply reply;
    reply.chunks = {"{\"message\":{\"content\":\"a\"}}\n", "{\"message\":{\"content\":\"b\"}}\n{\"done\":true}\n"};
    return reply;
  });
  json args = {{"model", "m"}, {"stream", true}, {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}};
  auto texts = stream_ollama(args, server.base_url() + "/api/chat");
  ASSERT_TRUE(texts) << texts.error();
  EXPECT_EQ(*texts, (std::vector<std::string>{"a", "b"}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/chat");
  EXPECT_EQ(json::parse(seen[0].body), args);
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");

  auto down = stream_ollama(json(), "http://127.0.0.1:" + std::to_string(testkit::unused_loopback_port()) + "/api/chat");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().rfind("Ollama connection failed: ", 0), 0u) << down.error();
}

}  // namespace
}  // namespace quor::gateway
