#pragma once
// The device fingerprint: a hash of the Mac's serial number or hardware UUID, so the same Mac gives
// the same fingerprint across starts.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace quor::relay {

// The hash of one hardware id: SipHash-1-3 with both keys 0 over its UTF-8 bytes and one 0xFF byte
// (the terminator that keeps "ab"+"c" apart from "a"+"bc"), as 16 lowercase hex digits.
std::string fingerprint_of(std::string_view hardware_id);

// The hardware id in `system_profiler SPHardwareDataType` output: the first line that mentions
// "Hardware UUID" or "Serial Number", the text after its last colon (the whole line without one),
// trimmed. nullopt when no line does.
std::optional<std::string> hardware_id_from_profile(std::string_view output);

// "fp-<Unix seconds>", taken the first time it is asked for and the same ever after. Pairing sends
// the fingerprint the page reads, the loop connects with the one the state holds: a Mac without a
// readable hardware id must give both the same value, or the service never recognises it. So the
// application makes one at start and hands it to both.
class FallbackFingerprint {
 public:
  explicit FallbackFingerprint(const core::Clock& clock = core::system_clock()) : clock_(clock) {}
  std::string value();

 private:
  const core::Clock& clock_;
  std::once_flag once_;
  std::string value_;
};

// The fingerprint of this Mac, asking system_profiler anew on every call; without a hardware id,
// the fallback's value.
std::string get_device_fingerprint(FallbackFingerprint& fallback);

}  // namespace quor::relay
