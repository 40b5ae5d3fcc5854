#include "shell/request_line.hpp"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "core/json_member.hpp"
#include "core/base64.hpp"
#include "core/json_read.hpp"

namespace quor::shell {

namespace {

namespace dom = simdjson::dom;

RequestError refused(std::string id_text, std::string message) { return {std::move(id_text), std::move(message)}; }

const char kNotAnObject[] = "invalid request: expected one JSON object per line";
const char kNoCommand[] = "invalid request: missing \"cmd\"";

// Thrown inside the fast reading when a value is one the library could read differently; the
// line then goes the library's way.
struct NotPlain {};

// A parsed value as the JSON library holds it: non-negative integers unsigned, negative ones
// signed, so command argument checks see the same types either way.
json to_library(dom::element value) {
  switch (value.type()) {
    case dom::element_type::OBJECT: {
      json out = json::object();
      // The last of repeated keys wins, as in the library's own parse.
      for (auto field : dom::object(value)) out[std::string(field.key)] = to_library(field.value);
      return out;
    }
    case dom::element_type::ARRAY: {
      json out = json::array();
      for (auto item : dom::array(value)) out.push_back(to_library(item));
      return out;
    }
    case dom::element_type::STRING:
      return json(std::string(std::string_view(value)));
    case dom::element_type::INT64: {
      const std::int64_t n = int64_t(value);
      if (n >= 0) return json(static_cast<std::uint64_t>(n));
      return json(n);
    }
    case dom::element_type::UINT64:
      return json(std::uint64_t(value));
    case dom::element_type::DOUBLE: {
      const double d = double(value);
      // "-0" is an integer to the library, and values it cannot hold are errors there.
      if (!std::isfinite(d) || (d == 0 && std::signbit(d))) throw NotPlain{};
      return json(d);
    }
    case dom::element_type::BOOL:
      return json(bool(value));
    case dom::element_type::NULL_VALUE:
      return json(nullptr);
  }
  throw NotPlain{};
}

// The id as the answer line writes it; ids that are not plain scalars go the library's way.
std::string id_text_of(dom::element id) {
  switch (id.type()) {
    case dom::element_type::INT64: {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, int64_t(id)).ptr;
      return std::string(buf, end);
    }
    case dom::element_type::UINT64: {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, uint64_t(id)).ptr;
      return std::string(buf, end);
    }
    case dom::element_type::STRING: {
      std::string out;
      core::append_json_string(out, std::string_view(id));
      return out;
    }
    case dom::element_type::BOOL:
      return bool(id) ? "true" : "false";
    case dom::element_type::NULL_VALUE:
      return "null";
    default:
      throw NotPlain{};
  }
}

// Escapes \uD800-\uDFFF are where the two parsers have differed on lone halves of a pair.
bool has_surrogate_escape(std::string_view line) {
  for (std::size_t i = line.find('\\'); i != std::string_view::npos && i + 2 < line.size();
       i = line.find('\\', i + 2)) {
    if (line[i + 1] == 'u' && (line[i + 2] == 'd' || line[i + 2] == 'D')) return true;
  }
  return false;
}

// A line the library refuses may still be one object whose id reads well, with the fault
// elsewhere (a lone surrogate in an argument): its refusal then goes to that id, so the caller
// is not left waiting for an answer.
std::string readable_id_text(std::string_view line) {
  auto id = core::top_level_member_text(line, "id");
  if (!id) return "null";
  json value = json::parse(*id, nullptr, false);
  if (value.is_discarded()) return "null";
  std::string out;
  core::append_json(out, value);
  return out;
}

}  // namespace

struct RequestReader::Fast {
  dom::parser parser;
  simdjson::padded_string buffer;
};

RequestReader::RequestReader() : fast_(std::make_unique<Fast>()) {}
RequestReader::~RequestReader() = default;

RequestRead read_request_with_library(std::string_view line) {
  if (!core::json_depth_within(line)) return tl::unexpected(refused("null", "invalid request: " + core::too_deep_cause()));
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded()) return tl::unexpected(refused(readable_id_text(line), kNotAnObject));
  if (!request.is_object()) return tl::unexpected(refused("null", kNotAnObject));
  Request out;
  if (auto it = request.find("id"); it != request.end()) {
    out.id_text.clear();
    core::append_json(out.id_text, *it);
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return tl::unexpected(refused(std::move(out.id_text), kNoCommand));
  out.name = std::move(cmd->get_ref<std::string&>());
  if (auto bytes = request.find("bytes"); bytes != request.end()) {
    auto data = bytes->is_string() ? core::base64_decode(bytes->get<std::string>()) : std::nullopt;
    if (!data) return tl::unexpected(refused(std::move(out.id_text), "invalid request: \"bytes\" must be base64 text"));
    out.payload = RawBytes{std::move(*data)};
  } else if (auto args = request.find("args"); args != request.end()) {
    out.payload = std::move(*args);
  }
  return out;
}

RequestRead RequestReader::read(std::string_view line) {
  if (!core::json_depth_within(line)) return tl::unexpected(refused("null", "invalid request: " + core::too_deep_cause()));
  if (has_surrogate_escape(line)) return read_request_with_library(line);

  // The parser needs padding after the text; the buffer is reused between lines.
  if (fast_->buffer.size() < line.size() || fast_->buffer.size() > 4 * line.size() + 4096)
    fast_->buffer = simdjson::padded_string(line.size());
  std::memcpy(fast_->buffer.data(), line.data(), line.size());
  dom::element root;
  if (fast_->parser.parse(fast_->buffer.data(), line.size(), false).get(root) != simdjson::SUCCESS)
    return read_request_with_library(line);
  if (!root.is_object()) return tl::unexpected(refused("null", kNotAnObject));

  try {
    std::optional<dom::element> id, cmd, args;
    for (auto field : dom::object(root)) {
      if (field.key == "id") {
        id = field.value;
      } else if (field.key == "cmd") {
        cmd = field.value;
      } else if (field.key == "args") {
        args = field.value;
      } else if (field.key == "bytes") {
        throw NotPlain{};  // raw payloads are rare: the library reads them
      } else {
        // Other keys are ignored, but the library must be able to hold them.
        (void)to_library(field.value);
      }
    }
    Request out;
    if (id) out.id_text = id_text_of(*id);
    if (!cmd || !cmd->is_string()) {
      // The arguments must still be values the library reads alike, or its error could differ.
      if (args) (void)to_library(*args);
      return tl::unexpected(refused(std::move(out.id_text), kNoCommand));
    }
    out.name = std::string(std::string_view(*cmd));
    if (args) out.payload = to_library(*args);
    return out;
  } catch (const NotPlain&) {
    return read_request_with_library(line);
  }
}

}  // namespace quor::shell
