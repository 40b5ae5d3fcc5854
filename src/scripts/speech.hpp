#pragma once
// Speech and dictation: text read aloud by the neural voice (python3 with kokoro) or `say`, the
// voices `say` offers, and a recording transcribed by whisper, with the Mac's own dictation as the
// fallback when no recorder is installed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace quor::scripts {

// The Python programs, which take the text or the paths as their arguments and never as code.
extern const char* const kSpeechScript;         // argv[1] text, argv[2] WAV path
extern const char* const kTranscriptionScript;  // argv[1] WAV path

// "speaking (kokoro)" when quality is "natural" and the neural voice worked, else `say` and
// "speaking". Each neural call writes its own temporary file, removed once it has been played.
core::Result<std::string> speak(const std::string& text, const std::optional<std::string>& voice,
                                const std::optional<std::string>& quality);

// The first word of each voice line that `say -v ?` prints, at most 30.
core::Result<std::vector<std::string>> speak_voices();

// Records `duration_secs` seconds (10 when absent) into a temporary file of its own and answers
// the transcript, or triggers the Mac's dictation when recording is not possible. The recording is
// removed in every case.
core::Result<std::string> voice_dictate(std::optional<std::uint64_t> duration_secs);

}  // namespace quor::scripts
