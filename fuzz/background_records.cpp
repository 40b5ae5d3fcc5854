// The background runner's two files, read at start-up: the fuzz input is the text of the task list
// and of the result list.
//
// Property checked besides the sanitizers': a list that reads writes back (in the pretty file form)
// to a text that reads again as the same list, so a file the runner saves is one it can load.
#include <cstdint>
#include <string>

#include "background/records.hpp"
#include "fuzz_kit.hpp"

namespace {

using namespace quor;

template <class Read>
void round_trip(const std::string& text, Read read, const char* what) {
  auto list = read(text);
  if (!list) {
    fuzz::expect(!list.error().empty(), "a refusal without a cause", what);
    return;
  }
  const std::string written = background::to_file_text(*list);
  auto again = read(written);
  fuzz::expect(again.has_value(), "a written list does not read again", std::string(what) + ": " + written);
  fuzz::expect(*again == *list, "a written list reads back as another list", std::string(what) + ": " + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  round_trip(text, [](const std::string& t) { return background::read_task_list(t); }, "tasks");
  round_trip(text, [](const std::string& t) { return background::read_result_list(t); }, "results");
  return 0;
}
