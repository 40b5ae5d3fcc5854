#include "core/record_form.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quor::core {
namespace {

struct Inner {
  std::string label;
};
constexpr auto record_form(FormOf<Inner>) { return form<Inner>("Inner", field("label", &Inner::label)); }

struct Outer {
  std::string zeta;
  std::uint8_t small = 0;
  float ratio = 0;
  std::optional<std::string> note;
  std::optional<std::string> hint;
  std::vector<Inner> items;
  std::optional<Inner> best;
  json extra;
};
constexpr auto record_form(FormOf<Outer>) {
  return form<Outer>("Outer", field("zeta", &Outer::zeta), field("small", &Outer::small),
                     field("ratio", &Outer::ratio), field("note", &Outer::note), omitted_when_empty("hint", &Outer::hint),
                     field("items", &Outer::items), field("best", &Outer::best), field("extra", &Outer::extra),
                     computed("count", [](const Outer& o) { return o.items.size(); }));
}

struct Ping {
  std::uint64_t every = 0;
};
QUOR_RECORD_FORM(Ping, field("every", &R::every))
struct Quiet {};
QUOR_RECORD_FORM(Quiet)
struct Plan {
  std::variant<Ping, Quiet> value;
};
QUOR_TAGGED_FORM(Plan, "kind", &R::value, tag<Ping>("ping"), tag<Quiet>("quiet"))

TEST(RecordForm, WritesTheFieldsInTheOrderListed) {
  Outer o{"z", 7, 0.7f, std::nullopt, std::nullopt, {{"a"}, {"b"}}, std::nullopt, json{{"y", 1}, {"b", 2}}};
  // An empty optional is null or left out as its field says; a float is written as its shortest
  // decimal; free JSON is kept as it came.
  EXPECT_EQ(write_record(o).dump(),
            R"({"zeta":"z","small":7,"ratio":0.7,"note":null,"items":[{"label":"a"},{"label":"b"}],)"
            R"("best":null,"extra":{"b":2,"y":1},"count":2})");
  o.note = "n";
  o.hint = "h";
  o.best = Inner{"c"};
  EXPECT_EQ(write_record(o).dump(),
            R"({"zeta":"z","small":7,"ratio":0.7,"note":"n","hint":"h","items":[{"label":"a"},{"label":"b"}],)"
            R"("best":{"label":"c"},"extra":{"b":2,"y":1},"count":2})");
}

TEST(RecordForm, WritesATaggedRecordTagFirst) {
  EXPECT_EQ(write_record(Plan{Ping{5}}).dump(), R"({"kind":"ping","every":5})");
  EXPECT_EQ(write_record(Plan{Quiet{}}).dump(), R"({"kind":"quiet"})");
  EXPECT_EQ(form_value(std::vector<Plan>{Plan{Quiet{}}}).dump(), R"([{"kind":"quiet"}])");
}

TEST(RecordForm, DeclaresTheSameFormToThePage) {
  TypeScriptNames named;
  EXPECT_EQ(type_script<std::vector<Outer>>(named), "Outer[]");
  EXPECT_EQ(named.at("Outer"),
            "export interface Outer { zeta: string; small: number; ratio: number; note: string | null; hint?: string; "
            "items: Inner[]; best: Inner | null; extra: unknown; count: number; }\n");
  EXPECT_EQ(named.at("Inner"), "export interface Inner { label: string; }\n");
  EXPECT_EQ(type_script<Plan>(named), "Plan");
  EXPECT_EQ(named.at("Plan"), "export type Plan =\n  | { kind: \"ping\"; every: number }\n  | { kind: \"quiet\" };\n");
  EXPECT_EQ(type_script<std::optional<std::vector<Plan>>>(named), "Plan[] | null");
  EXPECT_EQ(type_script<std::vector<std::optional<std::string>>>(named), "(string | null)[]");
  EXPECT_EQ((type_script<std::map<std::string, bool>>(named)), "Record<string, boolean>");
  EXPECT_EQ((type_script<std::pair<double, std::uint32_t>>(named)), "[number, number]");
  EXPECT_EQ((type_script<std::vector<std::variant<Inner, bool>>>(named)), "(Inner | boolean)[]");
  EXPECT_EQ(named.size(), 3u);
}

}  // namespace
}  // namespace quor::core
