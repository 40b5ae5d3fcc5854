#include "core/home.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quor::core {

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  void TearDown() override {
    if (saved_) setenv("HOME", saved_->c_str(), 1); else unsetenv("HOME");
  }
  std::optional<std::string> saved_;
};

TEST_F(HomeTest, HomeVariableWinsWhenSet) {
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(home_dir(), std::filesystem::path("/some/where"));
}

TEST_F(HomeTest, EmptyOrUnsetFallsBackToTheAccount) {
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  setenv("HOME", "", 1);
  EXPECT_EQ(home_dir(), std::filesystem::path(pw->pw_dir));
  unsetenv("HOME");
  EXPECT_EQ(home_dir(), std::filesystem::path(pw->pw_dir));
}

// The data folder is a function of the home it is handed alone; no home, no data folder.
TEST_F(HomeTest, TheDataFolderIsInTheGivenHome) {
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(data_dir_in("/Users/ann"), std::filesystem::path("/Users/ann/.quor"));
  EXPECT_EQ(data_dir_in(std::filesystem::path()), std::filesystem::path());
}

// expand_home is a function of the path and the home it is handed alone: the environment plays
// no part, and an empty home is no home.
TEST_F(HomeTest, ExpandsOverTheGivenHomeOnly) {
  struct Case {
    const char* path;
    const char* home;
    LoneTilde lone;
    std::optional<std::filesystem::path> expanded;
  };
  const std::filesystem::path there = "/some/where";
  const Case cases[] = {
      {"~/a/b", "/some/where", LoneTilde::Home, there / "a/b"},
      {"~", "/some/where", LoneTilde::Home, there},
      {"/abs/~/x", "/some/where", LoneTilde::Home, std::filesystem::path("/abs/~/x")},
      {"~other/x", "/some/where", LoneTilde::Home, std::filesystem::path("~other/x")},
      // Callers that only ever expanded "~/" keep a lone "~" as a relative name.
      {"~", "/some/where", LoneTilde::AsIs, std::filesystem::path("~")},
      {"~/a", "/some/where", LoneTilde::AsIs, there / "a"},
      {"~//etc/x", "/some/where", LoneTilde::AsIs, std::filesystem::path("/etc/x")},
      // No home.
      {"~/x", "", LoneTilde::Home, std::nullopt},
      {"~", "", LoneTilde::Home, std::nullopt},
      {"~/x", "", LoneTilde::AsIs, std::nullopt},
      {"~", "", LoneTilde::AsIs, std::filesystem::path("~")},
      {"/x", "", LoneTilde::Home, std::filesystem::path("/x")},
  };
  setenv("HOME", "/elsewhere", 1);  // never read
  for (const auto& c : cases)
    EXPECT_EQ(expand_home(c.path, c.home, c.lone), c.expanded) << c.path << " in \"" << c.home << "\"";
}

}  // namespace quor::core
