// The observer in the real program, headless, with the Mac programs faked: its events come out as
// event lines.
#include <gtest/gtest.h>

#include "main/headless_child.hpp"
#include "testkit.hpp"

namespace quor::observer {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessObserver, TheFirstTickOfAnIdleUserPrintsTheIdleEvent) {
  testkit::TempHome home;
  testkit::FakePrograms fakes;  // first on PATH, so the program finds these
  testkit::FakeReply app;
  app.out = "Notes\n";
  testkit::FakeReply idle;
  idle.out = "42.5\n";
  fakes.add_rule("osascript", "CGEventSource", idle);
  fakes.add_rule("osascript", "processes", app);

  testkit::HeadlessChild child;
  ASSERT_TRUE(child.started());
  auto started = child.call("observer_start", json::object());
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["ok"], "Observer started");

  std::optional<std::string> event;
  const auto deadline = quor::testkit::deadline_in(15s);
  while (!event && std::chrono::steady_clock::now() < deadline) {
    auto line = child.next_line(1s);
    if (line && line->starts_with(R"({"event":"observer://idle")")) event = line;
  }
  ASSERT_TRUE(event) << "no idle event line";
  json value = json::parse(*event);
  const std::string stamp = value["payload"]["timestamp"];
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  // The payload's keys in the record's field order.
  EXPECT_EQ(*event, R"({"event":"observer://idle","payload":{"seconds":42.5,"app":"Notes","timestamp":")" + stamp + "\"}}");
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace quor::observer
