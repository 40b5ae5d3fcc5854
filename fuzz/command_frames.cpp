// The command frame reader: every relay and gateway message from a peer goes through it first.
//
// Besides the sanitizers: it answers a frame or nothing and never lets an exception out, and what
// the writers make from a frame it read is itself a readable frame with the same request id (so a
// peer reading with the same rules always understands our answers).
#include <cstdint>
#include <string>

#include "fuzz_kit.hpp"
#include "relay/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quor;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto frame = relay::read_command_frame(text);
  if (!frame) return 0;

  const std::string& id = frame->request_id;
  const ordered_json output = frame->args ? ordered_json(*frame->args) : ordered_json(frame->command.value_or(""));
  for (const std::string& written : {relay::write_result(id, output), relay::write_result(id, core::fail(text)),
                                     relay::write_chunk(id, frame->command.value_or("")),
                                     relay::write_stream_end(id)}) {
    auto back = relay::read_command_frame(written);
    fuzz::expect(back.has_value(), "a written frame does not read back", written);
    // The reader refuses invalid UTF-8, so an id it gave back is written unchanged.
    fuzz::expect(back->request_id == id, "a written frame changed its request id", written);
  }
  return 0;
}
