#include "stores/training_commands.hpp"

#include "stores/fine_tuning.hpp"
#include "stores/training_log.hpp"

namespace quor::stores {

namespace {

using core::CallContext;
using core::CommandResult;
using core::Mode;

CommandResult answer_text(core::Result<std::string> r) {
  if (!r) return core::fail(std::move(r.error()));
  return ordered_json(std::move(*r));
}

// These objects have their keys in ascending byte order, which the answer's own ordering keeps.
CommandResult answer_object(core::Result<ordered_json> r) {
  if (!r) return core::fail(std::move(r.error()));
  return json(*r);
}

}  // namespace

std::vector<core::CommandRow> training_commands(core::InferenceServer inference) {
  using core::text;
  return {
      {"training_log_interaction", Mode::Async,
       {text("user_message"), text("assistant_response"), text("model_source")},
       [](CallContext& c) {
         return answer_text(training_log_interaction(c.arg<std::string>("user_message"),
                                                     c.arg<std::string>("assistant_response"),
                                                     c.arg<std::string>("model_source")));
       }},
      {"training_check", Mode::Async, {}, [inference](CallContext&) { return answer_object(training_check(inference)); }},
      {"training_start", Mode::Async, {}, [](CallContext&) { return answer_object(training_start()); }},
      {"training_status", Mode::Async, {}, [](CallContext&) { return answer_object(training_status()); }},
      {"memory_log_correction", Mode::Sync, {text("original"), text("corrected")},
       [](CallContext& c) {
         return answer_text(memory_log_correction(c.arg<std::string>("original"), c.arg<std::string>("corrected")));
       }},
  };
}

}  // namespace quor::stores
