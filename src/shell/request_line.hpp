#pragma once
// Reading one headless request line, {"id":…,"cmd":"…","args":{…}} (or "bytes" with base64 text
// in place of "args"). Lines of the usual form (plain text and integers, flat arguments) are read
// in one pass without a document; others with a fast parser; anything that does not read exactly
// as the JSON library would (unusual numbers, \u escapes of surrogates, ids that are not plain
// values, raw payloads, malformed text) goes through the library, so every way gives the same
// request and the same error for every line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/files.hpp"
#include "shell/call.hpp"

namespace quor::shell {

struct Request {
  std::string id_text = "null";  // the request's id as compact JSON text, for the answer line
  std::string name;
  Payload payload = json(json::value_t::object);
  // Keys repeated inside the arguments, by pointer from their object (Call::repeated_keys).
  core::RepeatedKeys repeated_keys;
};

// Where a request is read into: a loop that reads every line into the same strings keeps their
// room from line to line.
struct RequestSlots {
  std::string& id_text;
  std::string& name;
  Payload& payload;
  core::RepeatedKeys& repeated_keys;
};

// A refused line: the error text, and the id to answer it with.
struct RequestError {
  std::string id_text = "null";
  std::string message;
};

using RequestRead = tl::expected<Request, RequestError>;

// The longest request line that is read, in bytes, as much as a file a tool may read: a longer one
// is refused before it is parsed (the tree of a line of small values takes many times its size)
// and is never kept whole.
inline constexpr std::size_t kRequestLineLimit = core::kToolFileLimit;  // 16 MiB

// The refusal of a line of `size` bytes, longer than kRequestLineLimit, of which only the first
// bytes were kept: answered under its id when the id and every member before it stand whole in
// them (the usual form has the id first), else under null.
RequestError too_long_line(std::size_t size, std::string_view head);

// Keeps the fast parser's buffers between lines; one per reading thread.
class RequestReader {
 public:
  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // The line is not blank. Depth is checked first: a request nested past the bound is refused
  // before it is parsed.
  RequestRead read(std::string_view line);
  // The same into `out`, whose strings keep their room from line to line (a loop reads every line
  // into one request); arguments of the usual form are left as their text (ArgsText), and `out`
  // is left unspecified when the line is refused.
  tl::expected<void, RequestError> read(std::string_view line, Request& out);
  tl::expected<void, RequestError> read(std::string_view line, const RequestSlots& out);
  // Whether the last line read was of the usual form: then its strings (the name among them) hold
  // only printable ASCII without quotes or backslashes, which JSON text holds as it is.
  bool read_plainly() const { return plain_; }
  // Gives back the parser's room, which stays as large as the largest line it read (after a long
  // line; the usual ones reuse it).
  void give_back_room();

 private:
  // Every line the one-pass reading does not take.
  RequestRead read_general(std::string_view line);

  struct Fast;
  std::unique_ptr<Fast> fast_;
  bool plain_ = false;
};

// Arguments kept as text, read by a row only for the keys it asks for: no tree of the whole object
// is built, each value found is made as the library would hold it. The text must outlive this.
class ArgsTextSource final : public core::ArgSource {
 public:
  explicit ArgsTextSource(const ArgsText& args) : args_(args) {}
  json* find(const std::string& key) override;
  std::optional<std::string_view> find_text(const std::string& key) override;

 private:
  // The last member under `key` of an indexed text; null when there is none.
  const ArgsText::Member* indexed_member(std::string_view key) const;

  const ArgsText& args_;
  // The value last found, which the reading moves from; most rows read only text, so it is made
  // only when one is found.
  std::optional<json> found_;
};

// The same reading through the JSON library alone (the reference the fast path must match).
RequestRead read_request_with_library(std::string_view line);

}  // namespace quor::shell
