#include "background/records.hpp"

#include "core/json_read.hpp"

#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace quor::background {

namespace {

// ---------------------------------------------------------------------------------------------
// JSON values of the two flavours: `args` is kept as plain json, the records are built in order.

// The value rebuilt in the other flavour, key by key in the order the source holds them.
template <class To, class From>
To rebuilt(const From& v) {
  switch (v.type()) {
    case json::value_t::object: {
      To out = To::object();
      for (const auto& [k, item] : v.items()) out[k] = rebuilt<To>(item);
      return out;
    }
    case json::value_t::array: {
      To out = To::array();
      for (const auto& item : v) out.push_back(rebuilt<To>(item));
      return out;
    }
    case json::value_t::string: return v.template get<std::string>();
    case json::value_t::boolean: return v.template get<bool>();
    case json::value_t::number_integer: return v.template get<std::int64_t>();
    case json::value_t::number_unsigned: return v.template get<std::uint64_t>();
    case json::value_t::number_float: return v.template get<double>();
    default: return nullptr;
  }
}

ordered_json to_ordered(const json& v) { return rebuilt<ordered_json>(v); }

json to_plain(const ordered_json& v) { return rebuilt<json>(v); }

// ---------------------------------------------------------------------------------------------
// Strict reading.

std::string child_path(const std::string& path, std::string_view key) { return core::json_pointer_child(path, key); }
std::string child_path(const std::string& path, std::size_t index) { return core::json_pointer_child(path, index); }

using core::invalid_type;
using core::read_bool;
using core::read_integer;
using core::read_optional_text;
using core::read_text;

struct Ctx {
  const core::RepeatedKeys* dups = nullptr;
};

// Walks one object's members in their order, handing known keys to `on_field`; then names the
// first required key that never came. Keys given twice fail before any value is looked at.
template <class OnField>
core::Status read_fields(const ordered_json& object, const std::string& path, const Ctx& ctx,
                         const std::vector<std::string_view>& fields, const std::vector<std::string_view>& required,
                         OnField&& on_field) {
  auto known = [&](std::string_view key) {
    for (auto f : fields)
      if (f == key) return true;
    return false;
  };
  if (ctx.dups) {
    if (auto it = ctx.dups->find(path); it != ctx.dups->end()) {
      for (const auto& key : it->second)
        if (known(key)) return core::fail(core::duplicate_field(key));
    }
  }
  std::set<std::string_view> seen;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    if (!known(key)) continue;
    seen.insert(key);
    QUOR_TRY(on_field(key, it.value()));
  }
  for (auto f : required)
    if (!seen.count(f)) return core::fail(core::missing_field(f));
  return {};
}

// The tag of an internally tagged record: the whole object is looked at for "type" first.
core::Result<std::string> read_tag(const ordered_json& v, const std::string& path, const Ctx& ctx,
                                   std::string_view enum_name, const std::vector<std::string_view>& tags) {
  if (!v.is_object()) return core::fail(invalid_type(v, "internally tagged enum " + std::string(enum_name)));
  if (ctx.dups) {
    if (auto it = ctx.dups->find(path); it != ctx.dups->end()) {
      for (const auto& key : it->second)
        if (key == "type") return core::fail("duplicate field `type`");
    }
  }
  auto it = v.find("type");
  if (it == v.end()) return core::fail("missing field `type`");
  if (!it->is_string()) return core::fail(invalid_type(*it, "variant identifier"));
  std::string tag = it->get<std::string>();
  for (auto t : tags)
    if (t == tag) return tag;
  std::string expected = "one of ";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) expected += ", ";
    expected += "`" + std::string(tags[i]) + "`";
  }
  return core::fail("unknown variant `" + tag + "`, expected " + expected);
}

core::Result<TaskSchedule> read_schedule(const ordered_json& v, const std::string& path, const Ctx& ctx) {
  const std::string tag = QUOR_TRY(read_tag(v, path, ctx, "TaskSchedule", {"interval", "daily", "once"}));
  TaskSchedule out;
  core::Status ok;
  if (tag == "interval") {
    TaskSchedule::Interval s;
    ok = read_fields(v, path, ctx, {"minutes"}, {"minutes"}, [&](std::string_view, const ordered_json& f) -> core::Status {
      s.minutes = QUOR_TRY(read_integer<std::uint64_t>(f, "u64"));
      return {};
    });
    out.value = s;
  } else if (tag == "daily") {
    TaskSchedule::Daily s;
    ok = read_fields(v, path, ctx, {"hour", "minute"}, {"hour", "minute"},
                     [&](std::string_view key, const ordered_json& f) -> core::Status {
                       if (key == "hour") s.hour = QUOR_TRY(read_integer<std::uint8_t>(f, "u8"));
                       else s.minute = QUOR_TRY(read_integer<std::uint8_t>(f, "u8"));
                       return {};
                     });
    out.value = s;
  } else {
    TaskSchedule::Once s;
    ok = read_fields(v, path, ctx, {"at"}, {"at"}, [&](std::string_view, const ordered_json& f) -> core::Status {
      s.at = QUOR_TRY(read_text(f));
      return {};
    });
    out.value = s;
  }
  QUOR_TRY(std::move(ok));
  return out;
}

core::Result<TaskAction> read_action(const ordered_json& v, const std::string& path, const Ctx& ctx) {
  const std::string tag = QUOR_TRY(read_tag(v, path, ctx, "TaskAction",
                                            {"run_command", "read_file", "check_url", "git_status", "ask_ai", "custom"}));
  TaskAction out;
  core::Status ok;
  // Variants with one text field.
  auto one_text = [&](std::string_view field, std::string& target) {
    return read_fields(v, path, ctx, {field}, {field}, [&](std::string_view, const ordered_json& f) -> core::Status {
      target = QUOR_TRY(read_text(f));
      return {};
    });
  };
  if (tag == "run_command") {
    TaskAction::RunCommand a;
    ok = one_text("command", a.command);
    out.value = a;
  } else if (tag == "read_file") {
    TaskAction::ReadFile a;
    ok = one_text("path", a.path);
    out.value = a;
  } else if (tag == "check_url") {
    TaskAction::CheckUrl a;
    ok = read_fields(v, path, ctx, {"url", "expect_status"}, {"url", "expect_status"},
                     [&](std::string_view key, const ordered_json& f) -> core::Status {
                       if (key == "url") a.url = QUOR_TRY(read_text(f));
                       else a.expect_status = QUOR_TRY(read_integer<std::uint16_t>(f, "u16"));
                       return {};
                     });
    out.value = a;
  } else if (tag == "git_status") {
    TaskAction::GitStatus a;
    ok = one_text("repo_path", a.repo_path);
    out.value = a;
  } else if (tag == "ask_ai") {
    TaskAction::AskAi a;
    ok = one_text("prompt", a.prompt);
    out.value = a;
  } else {
    TaskAction::Custom a;
    ok = read_fields(v, path, ctx, {"tool", "args"}, {"tool", "args"},
                     [&](std::string_view key, const ordered_json& f) -> core::Status {
                       if (key == "tool") a.tool = QUOR_TRY(read_text(f));
                       else a.args = to_plain(f);
                       return {};
                     });
    out.value = a;
  }
  QUOR_TRY(std::move(ok));
  return out;
}

core::Result<BackgroundTask> read_task_at(const ordered_json& v, const std::string& path, const Ctx& ctx) {
  if (!v.is_object()) return core::fail(invalid_type(v, "struct BackgroundTask"));
  BackgroundTask t;
  QUOR_TRY(read_fields(
      v, path, ctx, {"id", "name", "description", "schedule", "actions", "enabled", "last_run", "last_result"},
      {"id", "name", "description", "schedule", "actions", "enabled"},
      [&](std::string_view key, const ordered_json& f) -> core::Status {
        if (key == "id") t.id = QUOR_TRY(read_text(f));
        else if (key == "name") t.name = QUOR_TRY(read_text(f));
        else if (key == "description") t.description = QUOR_TRY(read_text(f));
        else if (key == "schedule") t.schedule = QUOR_TRY(read_schedule(f, child_path(path, key), ctx));
        else if (key == "actions") {
          if (!f.is_array()) return core::fail(invalid_type(f, "a sequence"));
          std::vector<TaskAction> actions;
          const std::string list_path = child_path(path, key);
          for (std::size_t i = 0; i < f.size(); ++i) {
            actions.push_back(QUOR_TRY(read_action(f[i], child_path(list_path, i), ctx)));
          }
          t.actions = std::move(actions);
        } else if (key == "enabled") t.enabled = QUOR_TRY(read_bool(f));
        else if (key == "last_run") t.last_run = QUOR_TRY(read_optional_text(f));
        else t.last_result = QUOR_TRY(read_optional_text(f));
        return {};
      }));
  return t;
}

core::Result<ActionResult> read_action_result(const ordered_json& v, const std::string& path, const Ctx& ctx) {
  if (!v.is_object()) return core::fail(invalid_type(v, "struct ActionResult"));
  ActionResult r;
  QUOR_TRY(read_fields(v, path, ctx, {"action", "output", "success"}, {"action", "output", "success"},
                       [&](std::string_view key, const ordered_json& f) -> core::Status {
                         if (key == "action") r.action = QUOR_TRY(read_text(f));
                         else if (key == "output") r.output = QUOR_TRY(read_text(f));
                         else r.success = QUOR_TRY(read_bool(f));
                         return {};
                       }));
  return r;
}

core::Result<TaskResult> read_result_at(const ordered_json& v, const std::string& path, const Ctx& ctx) {
  if (!v.is_object()) return core::fail(invalid_type(v, "struct TaskResult"));
  TaskResult r;
  const std::vector<std::string_view> fields{"task_id", "task_name", "timestamp", "success", "summary", "details"};
  QUOR_TRY(read_fields(v, path, ctx, fields, fields, [&](std::string_view key, const ordered_json& f) -> core::Status {
    if (key == "task_id") r.task_id = QUOR_TRY(read_text(f));
    else if (key == "task_name") r.task_name = QUOR_TRY(read_text(f));
    else if (key == "timestamp") r.timestamp = QUOR_TRY(read_text(f));
    else if (key == "success") r.success = QUOR_TRY(read_bool(f));
    else if (key == "summary") r.summary = QUOR_TRY(read_text(f));
    else {
      if (!f.is_array()) return core::fail(invalid_type(f, "a sequence"));
      std::vector<ActionResult> details;
      const std::string list_path = child_path(path, key);
      for (std::size_t i = 0; i < f.size(); ++i) {
        details.push_back(QUOR_TRY(read_action_result(f[i], child_path(list_path, i), ctx)));
      }
      r.details = std::move(details);
    }
    return {};
  }));
  return r;
}

// Parses text in document order and notes every key an object holds twice.
core::Result<ordered_json> parse_noting_duplicates(const std::string& text, core::RepeatedKeys& dups) {
  if (!core::json_depth_within(text)) return core::fail(core::too_deep_cause());
  try {
    return ordered_json::parse(text, core::note_repeated_keys<ordered_json>(dups));
  } catch (const std::exception& e) {
    return core::fail(core::json_error_text(e));
  }
}

template <class T, class ReadOne>
core::Result<std::vector<T>> read_list(const std::string& text, ReadOne read_one) {
  core::RepeatedKeys dups;
  const ordered_json parsed = QUOR_TRY(parse_noting_duplicates(text, dups));
  if (!parsed.is_array()) return core::fail(invalid_type(parsed, "a sequence"));
  Ctx ctx{&dups};
  std::vector<T> out;
  out.reserve(parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    out.push_back(QUOR_TRY(read_one(parsed[i], child_path("", i), ctx)));
  }
  return out;
}

}  // namespace

// -----------------------------------------------------------------------------------------------

ordered_json to_json(const TaskSchedule& schedule) { return core::write_record(schedule); }
ordered_json to_json(const TaskAction& action) { return core::write_record(action); }
ordered_json to_json(const BackgroundTask& task) { return core::write_record(task); }
ordered_json to_json(const ActionResult& result) { return core::write_record(result); }
ordered_json to_json(const TaskResult& result) { return core::write_record(result); }
ordered_json to_json(const std::vector<BackgroundTask>& tasks) { return core::form_value(tasks); }
ordered_json to_json(const std::vector<TaskResult>& results) { return core::form_value(results); }

std::string to_file_text(const std::vector<BackgroundTask>& tasks) {
  return to_json(tasks).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string to_file_text(const std::vector<TaskResult>& results) {
  return to_json(results).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

core::Result<BackgroundTask> read_task(const ordered_json& value) { return read_task_at(value, "", Ctx{}); }

core::Result<BackgroundTask> read_task(const json& value) { return read_task(to_ordered(value)); }

core::Result<BackgroundTask> read_task(const json& value, const core::RepeatedKeys& repeats) {
  return read_task_at(to_ordered(value), "", Ctx{&repeats});
}

core::Result<std::vector<BackgroundTask>> read_task_list(const std::string& text) {
  return read_list<BackgroundTask>(text, read_task_at);
}

core::Result<std::vector<TaskResult>> read_result_list(const std::string& text) {
  return read_list<TaskResult>(text, read_result_at);
}

}  // namespace quor::background
