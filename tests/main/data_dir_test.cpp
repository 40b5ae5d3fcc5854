// The data folder at start-up: whatever mode an earlier run, a hand or a wide umask left it with,
// it is brought to owner-only, and that is said once.
#include "main/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/home.hpp"
#include "testkit.hpp"

namespace quor::app {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 01000;  // missing
  return st.st_mode & 07777;
}

TEST(DataDir, AnOpenDataFolderIsClosedAndSaidOnce) {
  struct Case {
    mode_t before;
    std::string said;
  } cases[] = {
      {0755, "[Quor] Set ~/.quor/ to mode 0700 (was 0755)\n"},
      {0777, "[Quor] Set ~/.quor/ to mode 0700 (was 0777)\n"},
      {0711, "[Quor] Set ~/.quor/ to mode 0700 (was 0711)\n"},
      {0500, "[Quor] Set ~/.quor/ to mode 0700 (was 0500)\n"},
      {0700, ""},
  };
  for (const auto& c : cases) {
    testkit::TempDir home;
    const fs::path quor = home.path() / ".quor";
    fs::create_directories(quor / "training_data");
    fs::create_directories(quor / "adapters");
    fs::create_directories(quor / "training_logs");
    ASSERT_EQ(::chmod(quor.c_str(), c.before), 0);
    ::testing::internal::CaptureStdout();
    ensure_quor_dir(home.path(), core::data_dir_in(home.path()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.said) << std::oct << c.before;
    EXPECT_EQ(mode_of(quor), 0700u) << std::oct << c.before;
    // The second look of the same start finds it in place and says nothing.
    ::testing::internal::CaptureStdout();
    ensure_quor_dir(home.path(), core::data_dir_in(home.path()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << std::oct << c.before;
  }
}

TEST(DataDir, AFreshDataFolderIsOwnerOnlyUnderAnyUmask) {
  testkit::TempDir home;
  const mode_t old_mask = ::umask(0);
  ::testing::internal::CaptureStdout();
  ensure_quor_dir(home.path(), core::data_dir_in(home.path()));
  const std::string said = ::testing::internal::GetCapturedStdout();
  ::umask(old_mask);
  EXPECT_EQ(said, "[Quor] Created ~/.quor/\n");
  for (const char* dir : {".quor", ".quor/training_data", ".quor/adapters", ".quor/training_logs"})
    EXPECT_EQ(mode_of(home.path() / dir), 0700u) << dir;
}

}  // namespace
}  // namespace quor::app
