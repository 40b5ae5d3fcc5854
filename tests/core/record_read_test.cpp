// The reader of described records beyond what the background records use: signed and floating
// fields, optional records, repeated keys deep inside a text, and the order the causes come in.
#include "core/record_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::core {
namespace {

struct Point {
  std::int32_t x = 0;
  double weight = 0;
  bool operator==(const Point&) const = default;
};
constexpr auto record_form(FormOf<Point>) {
  return form<Point>("Point", field("x", &Point::x), field("weight", &Point::weight));
}

struct Path {
  std::string name;
  std::vector<Point> points;
  std::optional<Point> start;
  json extra;
  bool operator==(const Path&) const = default;
};
constexpr auto record_form(FormOf<Path>) {
  return form<Path>("Path", field("name", &Path::name), field("points", &Path::points),
                    field("start", &Path::start), field("extra", &Path::extra));
}

TEST(RecordRead, ReadsWhatTheFormWritesFromEitherFlavour) {
  const Path path{"p", {{-3, 0.5}, {7, 2}}, Point{1, 1.5}, json{{"b", 1}, {"a", nullptr}}};
  const ordered_json written = write_record(path);
  EXPECT_EQ(read_record<Path>(written), path);
  EXPECT_EQ(read_record<Path>(json(written)), path);
  // A null optional and unknown keys.
  auto bare = read_record<Path>(json::parse(R"({"name":"q","points":[],"start":null,"extra":5,"more":{}})"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->start, std::nullopt);
  EXPECT_EQ(bare->extra, json(5));
}

TEST(RecordRead, TheFirstBadMemberAnswersThenTheFirstMissingField) {
  struct Case {
    const char* text;
    const char* cause;
  };
  const Case cases[] = {
      {R"({"points":[{"x":2147483648,"weight":1}],"name":5})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"name":5,"points":[{"x":1}]})", "invalid type: integer `5`, expected a string"},
      {R"({"points":[{"x":1,"weight":"heavy"}]})", "invalid type: string \"heavy\", expected f64"},
      {R"({"points":[{"x":1}]})", "missing field `weight`"},
      {R"({"extra":1,"points":[]})", "missing field `name`"},
      {R"({"name":"n","points":[],"start":[1]})", "invalid type: sequence, expected struct Point"},
      {R"([])", "invalid type: sequence, expected struct Path"},
  };
  for (const auto& c : cases) {
    auto read = read_record<Path>(ordered_json::parse(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.cause) << c.text;
  }
}

TEST(RecordRead, TextsRefuseKeysTheyRepeatWhereARecordKnowsThem) {
  auto inner = read_record_text<std::vector<Path>>(
      R"([{"name":"a","points":[],"extra":0},{"name":"b","points":[{"x":1,"x":2,"weight":0}],"extra":0}])");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), "duplicate field `x`");
  // Inside free JSON a repeated key is the value's own affair.
  auto free = read_record_text<Path>(R"({"name":"a","points":[],"extra":{"k":1,"k":2},"z":1,"z":2})");
  ASSERT_TRUE(free) << free.error();
  EXPECT_EQ(free->extra, json({{"k", 2}}));
  // Bad syntax answers the parser's cause, as every reader of outside texts does.
  EXPECT_EQ(read_record_text<Path>("{").error(), parse_json("{").error());
}

}  // namespace
}  // namespace quor::core
