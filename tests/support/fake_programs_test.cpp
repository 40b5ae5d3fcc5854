#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/process.hpp"
#include "testkit.hpp"

namespace quor::testkit {
namespace {

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fake that a detached child starts after its test has ended finds its folders removed; it must
// end rather than hunt for a free call number without end. The script is run from a copy, as a
// shell that had already opened it would go on reading it.
TEST(FakePrograms, ACallAfterTheKitIsGoneEnds) {
  TempDir keep;
  const fs::path copy = keep.path() / "sleep";
  for (const bool script : {false, true}) {
    {
      FakePrograms fakes;
      if (script)
        fakes.add_script("sleep", "exit 0");
      else
        fakes.add("sleep");
      std::ofstream(copy, std::ios::binary | std::ios::trunc) << read_all(fakes.dir() / "sleep");
    }
    // The time-out is only a net for a broken kit: the cause checked is the fake's own exit.
    auto ran = core::run_argv({"sh", copy.string(), "1"}, std::chrono::seconds(30));
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->exit_code, 127) << (script ? "script" : "reply");
  }
}

}  // namespace
}  // namespace quor::testkit
