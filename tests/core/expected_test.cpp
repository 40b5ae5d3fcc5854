#include "core/expected.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/process.hpp"

namespace quor::core {
namespace {

Result<int> number(bool ok) {
  if (!ok) return fail("no number");
  return 7;
}

tl::expected<ProcessOutput, ProcessError> started(bool ok) {
  if (!ok) return tl::unexpected(ProcessError{ProcessErrorKind::NotFound, "No such file or directory (os error 2)"});
  ProcessOutput out;
  out.exit_code = 3;
  return out;
}

Status saved(bool ok) {
  if (!ok) return fail("disk full");
  return {};
}

Result<std::unique_ptr<int>> owned(bool ok) {
  if (!ok) return fail("none");
  return std::make_unique<int>(5);
}

// Each step names its own failure; the value of a step that worked is what the next one uses.
Result<std::string> steps(bool a, bool b, bool c, bool d, int& evaluated) {
  const int n = QUOR_TRY_PREFIX("Count error: ", (++evaluated, number(a)));
  const ProcessOutput out = QUOR_TRY_PREFIX("Spawn error: ", started(b));
  QUOR_TRY_PREFIX("Save error: ", saved(c));
  const std::unique_ptr<int> kept = QUOR_TRY_PREFIX(std::string("Keep") + " error: ", owned(d));
  return std::to_string(n) + " " + std::to_string(out.exit_code) + " " + std::to_string(*kept);
}

TEST(TryPrefix, NamesTheFailureOfEachKindOfErrorAndPassesValuesOn) {
  struct Case {
    bool a, b, c, d;
    Result<std::string> answer;
  } cases[] = {
      {true, true, true, true, std::string("7 3 5")},
      {false, true, true, true, fail("Count error: no number")},
      {true, false, true, true, fail("Spawn error: No such file or directory (os error 2)")},
      {true, true, false, true, fail("Save error: disk full")},
      {true, true, true, false, fail("Keep error: none")},
      {false, false, false, false, fail("Count error: no number")},
  };
  for (const auto& c : cases) {
    int evaluated = 0;
    EXPECT_EQ(steps(c.a, c.b, c.c, c.d, evaluated), c.answer) << c.a << c.b << c.c << c.d;
    EXPECT_EQ(evaluated, 1);
  }
}

// The same steps without a prefix: a text error comes back as it is, a seam's error as its message.
Result<std::string> tried(bool a, bool b, bool c, bool d, int& evaluated) {
  const int n = QUOR_TRY((++evaluated, number(a)));
  const ProcessOutput out = QUOR_TRY(started(b));
  QUOR_TRY(saved(c));
  const std::unique_ptr<int> kept = QUOR_TRY(owned(d));
  return std::to_string(n) + " " + std::to_string(out.exit_code) + " " + std::to_string(*kept);
}

TEST(Try, PassesTextErrorsOnTakesSeamErrorsMessagesAndPassesValuesOn) {
  struct Case {
    bool a, b, c, d;
    Result<std::string> answer;
  } cases[] = {
      {true, true, true, true, std::string("7 3 5")},
      {false, true, true, true, fail("no number")},
      {true, false, true, true, fail("No such file or directory (os error 2)")},
      {true, true, false, true, fail("disk full")},
      {true, true, true, false, fail("none")},
      {false, false, false, false, fail("no number")},
  };
  for (const auto& c : cases) {
    int evaluated = 0;
    EXPECT_EQ(tried(c.a, c.b, c.c, c.d, evaluated), c.answer) << c.a << c.b << c.c << c.d;
    EXPECT_EQ(evaluated, 1);
  }
}

// A function of the seam's own error type gets the error whole, its kind included.
tl::expected<int, ProcessError> exit_code_of(bool ok) {
  const ProcessOutput out = QUOR_TRY(started(ok));
  return out.exit_code;
}

TEST(Try, PassesASeamErrorWholeToAFunctionOfTheSameSeam) {
  EXPECT_EQ(exit_code_of(true), 3);
  const auto failed = exit_code_of(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProcessErrorKind::NotFound);
  EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quor::core
