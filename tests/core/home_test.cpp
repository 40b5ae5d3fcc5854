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
    set_no_home_for_tests(false);
  }
  std::optional<std::string> saved_;
};

TEST_F(HomeTest, HomeVariableWinsWhenSet) {
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(home_dir(), std::filesystem::path("/some/where"));
  EXPECT_EQ(expand_home("~/a/b"), std::filesystem::path("/some/where/a/b"));
  EXPECT_EQ(expand_home("~"), std::filesystem::path("/some/where"));
  EXPECT_EQ(expand_home("/abs/~/x"), std::filesystem::path("/abs/~/x"));
  EXPECT_EQ(expand_home("~other/x"), std::filesystem::path("~other/x"));
  // Callers that only ever expanded "~/" keep a lone "~" as a relative name.
  EXPECT_EQ(expand_home("~", LoneTilde::AsIs), std::filesystem::path("~"));
  EXPECT_EQ(expand_home("~/a", LoneTilde::AsIs), std::filesystem::path("/some/where/a"));
  EXPECT_EQ(expand_home("~//etc/x", LoneTilde::AsIs), std::filesystem::path("/etc/x"));
}

TEST_F(HomeTest, EmptyOrUnsetFallsBackToTheAccount) {
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  setenv("HOME", "", 1);
  EXPECT_EQ(home_dir(), std::filesystem::path(pw->pw_dir));
  unsetenv("HOME");
  EXPECT_EQ(home_dir(), std::filesystem::path(pw->pw_dir));
}

TEST_F(HomeTest, NoHomeHook) {
  set_no_home_for_tests(true);
  EXPECT_FALSE(home_dir());
  EXPECT_FALSE(expand_home("~/x"));
  EXPECT_FALSE(expand_home("~/x", LoneTilde::AsIs));
  EXPECT_EQ(expand_home("~", LoneTilde::AsIs), std::filesystem::path("~"));
  EXPECT_EQ(expand_home("/x"), std::filesystem::path("/x"));
}

}  // namespace quor::core
