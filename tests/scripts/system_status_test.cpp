#include "scripts/system_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "scripts_fixture.hpp"

namespace quor::scripts {
namespace {

using testing::ScriptsTest;
using V = std::vector<std::string>;

class SystemStatus : public ScriptsTest {};

TEST_F(SystemStatus, ClipboardReadsUntrimmedAndWritesBytesExactly) {
  fakes_.add("pbpaste", reply("abc\n"));
  EXPECT_EQ(*clipboard_read(), "abc\n");
  fakes_.add("pbcopy", reply("", "", 1));
  const std::string text = "two\nlines caf\xC3\xA9 \"$(id)\"";
  EXPECT_EQ(*clipboard_write(text), "copied");
  EXPECT_EQ(*clipboard_write(""), "copied");
  auto calls = fakes_.calls("pbcopy");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].stdin_data, text);
  EXPECT_TRUE(calls[0].argv.empty());
  EXPECT_EQ(calls[1].stdin_data, "");
}

TEST_F(SystemStatus, StartFailures) {
  EXPECT_EQ(clipboard_read().error().rfind("Clipboard read error: ", 0), 0u);
  EXPECT_EQ(clipboard_write("x").error().rfind("Clipboard write error: ", 0), 0u);
  EXPECT_EQ(system_battery().error().rfind("pmset error: ", 0), 0u);
  EXPECT_FALSE(disk_space().error().empty());
  EXPECT_FALSE(top_processes(std::nullopt).error().empty());
  EXPECT_EQ(json(core::write_record(wifi_status())), json({{"network", "unknown"}}));
  EXPECT_TRUE(list_running_apps().empty());
}

TEST_F(SystemStatus, BatteryAndDiskReports) {
  const std::string batt =
      "Now drawing from 'Battery Power'\n -InternalBattery-0 (id=1)\t87%; discharging; 5:12 remaining present: true";
  fakes_.add("pmset", reply("\n" + batt + "\n\n", "", 3));
  fakes_.add("df", reply("Filesystem Size Used Avail Capacity\n/dev/disk3s1 460Gi 200Gi 240Gi 46%\n", "", 1));
  EXPECT_EQ(json(core::write_record(*system_battery())), json({{"raw", batt}}));
  EXPECT_EQ(*disk_space(), "Filesystem Size Used Avail Capacity\n/dev/disk3s1 460Gi 200Gi 240Gi 46%");
  EXPECT_EQ(fakes_.calls("pmset").at(0).argv, (V{"-g", "batt"}));
  EXPECT_EQ(fakes_.calls("df").at(0).argv, (V{"-h", "/"}));
}

TEST_F(SystemStatus, WifiFromNetworksetup) {
  fakes_.add("networksetup", reply("Current Wi-Fi Network: Home Net\n"));
  fakes_.add("system_profiler", reply("Other:\n"));
  EXPECT_EQ(json(core::write_record(wifi_status())), json({{"network", "Home Net"}}));
  EXPECT_EQ(fakes_.calls("networksetup").at(0).argv, (V{"-getairportnetwork", "en0"}));
  EXPECT_TRUE(fakes_.calls("system_profiler").empty());
}

// A report in the usual layout of `system_profiler SPAirPortDataType` on a Mac joined to "MyNet".
constexpr const char* kAirportReport =
    "Wi-Fi:\r\n\r\n"
    "      Software Versions:\r\n"
    "          CoreWLAN: 16.0 (1657)\r\n"
    "      Interfaces:\n"
    "        en0:\n"
    "          Card Type: Wi-Fi  (0x14E4, 0x4387)\n"
    "          Status: Connected\n"
    "          Current Network Information:\n"
    "            MyNet:\n"
    "              PHY Mode: 802.11ac\n"
    "              Channel: 36 (5GHz, 80MHz)\n"
    "          Other Local Wi-Fi Networks:\n"
    "            Neighbour:\n"
    "              PHY Mode: 802.11n\n";

TEST_F(SystemStatus, WifiFallsBackToTheProfile) {
  fakes_.add("networksetup", reply("You are not associated with an AirPort network.\n"));
  fakes_.add("system_profiler", reply(kAirportReport));
  EXPECT_EQ(json(core::write_record(wifi_status())), json({{"network", "MyNet"}}));
  EXPECT_EQ(fakes_.calls("system_profiler").at(0).argv, V{"SPAirPortDataType"});
}

TEST_F(SystemStatus, WifiUnknownWhenTheProfileNamesNoCurrentNetwork) {
  fakes_.add("networksetup", reply("You are not associated with an AirPort network.\n"));
  // Switched on, joined to nothing: the report lists its sections and the nearby networks only.
  fakes_.add("system_profiler", reply("Wi-Fi:\n\n      Software Versions:\n          CoreWLAN: 16.0 (1657)\n"
                                        "      Interfaces:\n        en0:\n          Status: Connected\n"
                                        "          Other Local Wi-Fi Networks:\n            Neighbour:\n"));
  EXPECT_EQ(json(core::write_record(wifi_status())), json({{"network", "unknown"}}));
}

TEST(AirportProfile, WalkRules) {
  struct Case {
    const char* report;
    std::optional<std::string> network;
  };
  const Case cases[] = {
      {kAirportReport, "MyNet"},
      // Colons at the end all go, and the heading's own text is kept whole.
      {"Wi-Fi:\n  Current Network Information:\n    Cafe Guest::\n  PHY Mode: 802.11ac", "Cafe Guest"},
      // A heading before the section never counts, however it is named.
      {"Network Information Extra:\n Wi-Fi Settings:\n x: y\n Home:", std::nullopt},
      // The section empty: the next heading at its depth (or above) is not inside it.
      {"  Current Network Information:\n  Other Local Wi-Fi Networks:\n    Neighbour:", std::nullopt},
      {"    Current Network Information:\n  awdl0:\n    Current Network Information:\n      Late:", std::nullopt},
      // Lines without a colon at the end, inside the section, are its fields.
      {"Current Network Information:\n  PHY Mode: 802.11ac\n  Office:\n", "Office"},
      {"Current Network Information:\n", std::nullopt},
      {"no colon\nvalue: 1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(airport_network_from_profile(c.report), c.network) << c.report;
}

TEST_F(SystemStatus, RunningApps) {
  fakes_.add("osascript", reply("Finder, , Safari, Code Helper\n"));
  EXPECT_EQ(list_running_apps(), (V{"Finder", "Safari", "Code Helper"}));
  EXPECT_EQ(scripts().at(0),
            "tell application \"System Events\" to return name of every application process whose background only is "
            "false");
  testkit::FakePrograms failing;
  failing.add("osascript", reply("Finder", "", 1));
  EXPECT_TRUE(list_running_apps().empty());
}

TEST_F(SystemStatus, VolumeGetParsesDecimalOnly) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> table = {
      {"42\n", 42},     {"+7", 7},        {"0", 0},      {"4294967295", 4294967295u},
      {"4294967296", {}}, {"missing value", {}}, {"", {}}, {"-1", {}}, {"1 2", {}}, {"50.0", {}},
  };
  for (const auto& [out, expected] : table) {
    testkit::FakePrograms f;
    f.add("osascript", reply(out));
    auto r = system_volume_get();
    if (expected) {
      ASSERT_TRUE(r) << out;
      EXPECT_EQ(*r, *expected);
    } else {
      EXPECT_EQ(r.error(), "Cannot parse volume") << out;
    }
  }
  testkit::FakePrograms failing;
  failing.add("osascript", reply("", "no", 1));
  EXPECT_EQ(system_volume_get().error(), "Volume error: no");
  EXPECT_EQ(failing.calls("osascript").at(0).argv, (V{"-e", "output volume of (get volume settings)"}));
}

TEST_F(SystemStatus, VolumeSetClamps) {
  fakes_.add("osascript", reply("ignored"));
  EXPECT_EQ(*system_volume_set(150), "Volume set to 100");
  EXPECT_EQ(*system_volume_set(0), "Volume set to 0");
  EXPECT_EQ(scripts(), (V{"set volume output volume 100", "set volume output volume 0"}));
  testkit::FakePrograms failing;
  failing.add("osascript", reply("", "denied", 1));
  EXPECT_EQ(system_volume_set(5).error(), "Volume set error: denied");
}

TEST_F(SystemStatus, TopProcessesTakesHeaderAndCount) {
  std::string out = "  PID  %CPU %MEM COMM\r\n";
  for (int i = 1; i <= 12; ++i) out += "  " + std::to_string(i) + "  1.0  0.1 /bin/p" + std::to_string(i) + "\n";
  fakes_.add("ps", reply(out, "", 1));
  EXPECT_EQ(*top_processes(0u), "  PID  %CPU %MEM COMM");
  auto ten = *top_processes(std::nullopt);
  EXPECT_EQ(std::count(ten.begin(), ten.end(), '\n'), 10);
  EXPECT_EQ(ten.substr(ten.rfind('\n') + 1), "  10  1.0  0.1 /bin/p10");
  auto all = *top_processes(100u);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 12);
  EXPECT_NE(all.back(), '\n');
  EXPECT_EQ(fakes_.calls("ps").at(0).argv, (V{"-eo", "pid,%cpu,%mem,comm", "-r"}));
}

}  // namespace
}  // namespace quor::scripts
