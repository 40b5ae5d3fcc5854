#include "scripts/speech.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "scripts/runner.hpp"
#include "scripts/runner_internal.hpp"

namespace quor::scripts {

namespace fs = std::filesystem;

const char* const kSpeechScript =
    "import sys\n"
    "try:\n"
    "    from kokoro import KPipeline\n"
    "    import soundfile as sf\n"
    "except ImportError:\n"
    "    print('no_kokoro')\n"
    "    sys.exit(0)\n"
    "try:\n"
    "    pipeline = KPipeline(lang_code='a')\n"
    "    for _, _, audio in pipeline(sys.argv[1], voice='af_heart', speed=1.0):\n"
    "        sf.write(sys.argv[2], audio, 24000)\n"
    "        break\n"
    "    print('ok')\n"
    "except Exception as e:\n"
    "    print('error:' + str(e))\n";

const char* const kTranscriptionScript =
    "import sys\n"
    "path = sys.argv[1]\n"
    "try:\n"
    "    from faster_whisper import WhisperModel\n"
    "    model = WhisperModel('base', device='cpu', compute_type='int8')\n"
    "    segments, _ = model.transcribe(path, beam_size=5)\n"
    "    print(' '.join(s.text for s in segments).strip())\n"
    "except ImportError:\n"
    "    try:\n"
    "        import whisper\n"
    "        model = whisper.load_model('base')\n"
    "        print(model.transcribe(path)['text'].strip())\n"
    "    except ImportError:\n"
    "        print('__NO_WHISPER__')\n";

namespace {

// A fresh folder of the system's temporary directory for one call's sound file, so two calls at
// once never share a file; removed with everything in it when the call is done with it.
class TempSoundDir {
 public:
  explicit TempSoundDir(const std::string& stem) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (stem + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
  }
  ~TempSoundDir() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TempSoundDir(const TempSoundDir&) = delete;
  TempSoundDir& operator=(const TempSoundDir&) = delete;

  bool ok() const { return !dir_.empty(); }
  fs::path file(const std::string& name) const { return dir_ / name; }
  // Hands the folder to whoever removes it later.
  fs::path release() { return std::exchange(dir_, fs::path()); }

 private:
  fs::path dir_;
};

core::Result<std::string> say(const std::string& text, const std::optional<std::string>& voice) {
  core::DetachedLaunch launch;
  launch.argv = {"say"};
  if (voice) {
    launch.argv.push_back("-v");
    launch.argv.push_back(*voice);
  }
  // "--" ends the options, so a text beginning with "-" is spoken, not read as one.
  launch.argv.push_back("--");
  launch.argv.push_back(text);
  QUOR_TRY_PREFIX("Speech error: ", core::spawn_detached(launch));
  return std::string("speaking");
}

// Plays the file without waiting, then removes its folder once playback has ended.
core::Result<std::string> play_then_remove(TempSoundDir& dir, const fs::path& wav) {
  if (!core::program_on_path("afplay")) {
    return core::fail("Audio playback error: No such file or directory (os error 2)");
  }
  fs::path folder = dir.release();
  try {
    std::thread([folder, wav] {
      core::ProcessOptions options;
      options.argv = {"afplay", wav.string()};
      options.stdin_data = "";
      (void)core::run_process(options);
      std::error_code ec;
      fs::remove_all(folder, ec);
    }).detach();
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return core::fail(std::string("Audio playback error: ") + e.what());
  }
  return std::string("speaking (kokoro)");
}

}  // namespace

core::Result<std::string> speak(const std::string& text, const std::optional<std::string>& voice,
                                const std::optional<std::string>& quality) {
  if (quality && *quality == "natural") {
    TempSoundDir dir("quor_tts");
    if (dir.ok()) {
      std::string passage = text;
      for (char& c : passage)
        if (c == '\n') c = ' ';
      const fs::path wav = dir.file("speech.wav");
      auto out = detail::run_program({"python3", "-c", kSpeechScript, passage, wav.string()});
      if (out) {
        const std::string status = out->stdout_trimmed();
        if (status == "ok") return play_then_remove(dir, wav);
        core::log_out("[Quor] Kokoro TTS: " + status + ", falling back to macOS say");
      }
    }
  }
  return say(text, voice);
}

core::Result<std::vector<std::string>> speak_voices() {
  const core::ProcessOutput out = QUOR_TRY(detail::run_program({"say", "-v", "?"}));
  const std::string listing = out.stdout_text();
  std::vector<std::string> voices;
  std::size_t start = 0;
  while (start < listing.size() && voices.size() < 30) {
    std::size_t nl = listing.find('\n', start);
    std::size_t end = nl == std::string::npos ? listing.size() : nl;
    std::string line = listing.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string word = core::first_word(line);
    if (!word.empty()) voices.push_back(std::move(word));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return voices;
}

core::Result<std::string> voice_dictate(std::optional<std::uint64_t> duration_secs) {
  const std::uint64_t seconds = duration_secs.value_or(10);
  {
    TempSoundDir dir("quor_voice");
    if (dir.ok()) {
      const fs::path wav = dir.file("voice.wav");
      auto rec = detail::run_program({"rec", "-q", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "trim", "0",
                                      std::to_string(seconds)});
      std::error_code ec;
      if (rec && rec->exit_code == 0 && fs::exists(wav, ec)) {
        auto out = detail::run_program({"python3", "-c", kTranscriptionScript, wav.string()});
        if (!out) return core::fail("Transcription failed: " + out.error().message + ". Is python3 installed?");
        const std::string transcript = out->stdout_trimmed();
        if (transcript.empty()) return core::fail("No speech detected. Try speaking louder or check your microphone.");
        if (transcript == "__NO_WHISPER__") {
          return core::fail("No speech-to-text engine found. Install: pip3 install faster-whisper");
        }
        return transcript;
      }
    }
  }
  (void)run_script(applescript(
      core::join_lines({"tell application \"System Events\"", "key code 63", "delay 0.5", "key code 63", "end tell"})));
  return std::string(
      "Dictation triggered \xE2\x80\x94 speak now, press Fn again to stop. (Install sox for better voice: brew install "
      "sox)");
}

}  // namespace quor::scripts
