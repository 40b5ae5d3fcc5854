#include "scripts/speech.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "core/process.hpp"
#include "scripts_fixture.hpp"

namespace quor::scripts {
namespace {

namespace fs = std::filesystem;
using testing::hostile_texts;
using testing::ScriptsTest;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

class Speech : public ScriptsTest {
 protected:
  // Waits until `path` is gone (files handed to a player are removed once it is done).
  bool gone_soon(const fs::path& path) const {
    const auto deadline = quor::testkit::deadline_in(10s);
    while (fs::exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return !fs::exists(path);
  }
};

// ---------------------------------------------------------------------------------------------
// speak

TEST_F(Speech, SayPathPassesVoiceAndTextAsArguments) {
  fakes_.add("say");
  fakes_.add("python3", reply("ok"));
  const std::string text = "line one\n\"two\" $(id) \\";
  const std::string dashed = "-o /tmp/stolen.aiff hi";
  struct TextCase {
    std::string text;
    std::optional<std::string> voice, quality;
    V args;
  };
  // "--" always ends the options, so a text that begins with "-" is spoken, never an option.
  const std::vector<TextCase> cases = {
      {text, std::nullopt, std::nullopt, {"--", text}},
      {text, "Alex", std::nullopt, {"-v", "Alex", "--", text}},
      {text, std::nullopt, "Natural", {"--", text}},  // the neural voice only for exactly "natural"
      {text, "Alex", "fast", {"-v", "Alex", "--", text}},
      {dashed, std::nullopt, std::nullopt, {"--", dashed}},
      {"--version", "Alex", std::nullopt, {"-v", "Alex", "--", "--version"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(*speak(cases[i].text, cases[i].voice, cases[i].quality), "speaking");
    auto calls = wait_calls("say", i + 1);
    ASSERT_EQ(calls.size(), i + 1);
    EXPECT_EQ(calls[i].argv, cases[i].args);
  }
  EXPECT_TRUE(fakes_.calls("python3").empty());
}

TEST_F(Speech, NaturalVoiceWritesItsOwnFileAndRemovesItAfterPlaying) {
  // The fake synthesiser writes the file it is told to and answers "ok".
  fakes_.add_script("python3", "printf 'RIFF' > \"$4\"; printf 'ok\\n'");
  fakes_.add("afplay");
  fakes_.add("say");
  const std::string text = "Say \"hi\"\nand \\ bye";
  std::vector<std::string> files;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(*speak(text, std::string("Alex"), std::string("natural")), "speaking (kokoro)");
    auto synth = fakes_.calls("python3").at(i);
    ASSERT_EQ(synth.argv.size(), 4u);
    EXPECT_EQ(synth.argv[0], "-c");
    EXPECT_EQ(synth.argv[1], kSpeechScript);
    EXPECT_EQ(synth.argv[2], "Say \"hi\" and \\ bye");  // line feeds become blanks, nothing else changes
    files.push_back(synth.argv[3]);
    auto played = wait_calls("afplay", i + 1);
    ASSERT_EQ(played.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(played[i].argv, V{files.back()});
    EXPECT_TRUE(gone_soon(fs::path(files.back()).parent_path())) << files.back();
  }
  EXPECT_NE(files[0], files[1]);
  EXPECT_TRUE(fakes_.calls("say").empty());
}

TEST_F(Speech, NaturalVoiceFallsBackToSay) {
  fakes_.add("say");
  struct Case {
    bool have_python;
    std::string status;  // what the speech script prints
    std::string logged;
  };
  const std::vector<Case> cases = {
      {true, "no_kokoro", "[Quor] Kokoro TTS: no_kokoro, falling back to macOS say\n"},
      {true, "error:model missing", "[Quor] Kokoro TTS: error:model missing, falling back to macOS say\n"},
      {true, "", "[Quor] Kokoro TTS: , falling back to macOS say\n"},
      {false, "", ""},
  };
  std::size_t says = 0;
  for (const auto& c : cases) {
    if (c.have_python) {
      fakes_.add_script("python3", "printf 'x' > \"$4\"; printf '%s\\n' '" + c.status + "'");
    } else {
      fs::remove(fakes_.dir() / "python3");
    }
    ::testing::internal::CaptureStdout();
    auto r = speak("two\nlines", std::nullopt, std::string("natural"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.logged);
    EXPECT_EQ(*r, "speaking");
    auto calls = wait_calls("say", ++says);
    ASSERT_EQ(calls.size(), says);
    EXPECT_EQ(calls.back().argv, (V{"--", "two\nlines"}));
    if (c.have_python) {
      EXPECT_FALSE(fs::exists(fs::path(fakes_.calls("python3").back().argv[3]).parent_path()));
    }
  }
  EXPECT_TRUE(fakes_.calls("afplay").empty());
}

TEST_F(Speech, StartFailures) {
  auto r = speak("hi", std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Speech error: ", 0), 0u) << r.error();

  fakes_.add_script("python3", "printf 'x' > \"$4\"; printf 'ok\\n'");
  r = speak("hi", std::nullopt, std::string("natural"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Audio playback error: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(fs::path(fakes_.calls("python3").at(0).argv[3]).parent_path()));

  auto voices = speak_voices();
  ASSERT_FALSE(voices);
  EXPECT_NE(voices.error().find("No such file or directory"), std::string::npos) << voices.error();
}

// ---------------------------------------------------------------------------------------------
// speak_voices

TEST_F(Speech, VoicesAreTheFirstWordsOfAtMostThirtyLines) {
  std::string listing;
  V expected;
  for (int i = 0; i < 40; ++i) {
    listing += "Voice" + std::to_string(i) + " Extra   en_US    # Hello, my name is Voice.\r\n";
    if (i % 5 == 0) listing += "   \n\n";
    if (i < 30) expected.push_back("Voice" + std::to_string(i));
  }
  fakes_.add("say", reply(listing));
  EXPECT_EQ(*speak_voices(), expected);
  EXPECT_EQ(fakes_.calls("say").at(0).argv, (V{"-v", "?"}));
  fakes_.add("say", reply("Bad News  en_US\nAlex en_US"));
  EXPECT_EQ(*speak_voices(), (V{"Bad", "Alex"}));
}

// ---------------------------------------------------------------------------------------------
// voice_dictate

TEST_F(Speech, DictationRecordsItsOwnFileAndAnswersTheTranscript) {
  fakes_.add_script("rec", "printf 'RIFF' > \"$8\"");
  fakes_.add("python3", reply("  hello world \n"));
  EXPECT_EQ(*voice_dictate(std::nullopt), "hello world");
  EXPECT_EQ(*voice_dictate(3), "hello world");
  auto recs = fakes_.calls("rec");
  ASSERT_EQ(recs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& a = recs[i].argv;
    ASSERT_EQ(a.size(), 11u);
    EXPECT_EQ(V(a.begin(), a.begin() + 7), (V{"-q", "-r", "16000", "-c", "1", "-b", "16"}));
    EXPECT_EQ(V(a.begin() + 8, a.end()), (V{"trim", "0", i == 0 ? "10" : "3"}));
    EXPECT_EQ(fakes_.calls("python3").at(i).argv, (V{"-c", kTranscriptionScript, a[7]}));
    EXPECT_FALSE(fs::exists(fs::path(a[7]).parent_path())) << a[7];
  }
  EXPECT_NE(recs[0].argv[7], recs[1].argv[7]);
  EXPECT_TRUE(fakes_.calls("osascript").empty());
}

TEST_F(Speech, DictationFailuresRemoveTheRecording) {
  fakes_.add_script("rec", "printf 'RIFF' > \"$8\"");
  struct Case {
    std::optional<std::string> transcript;  // none: no python3
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "No speech detected. Try speaking louder or check your microphone."},
      {" \n", "No speech detected. Try speaking louder or check your microphone."},
      {"__NO_WHISPER__\n", "No speech-to-text engine found. Install: pip3 install faster-whisper"},
      {std::nullopt, "Transcription failed: No such file or directory (os error 2). Is python3 installed?"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].transcript) {
      fakes_.add("python3", reply(*cases[i].transcript));
    } else {
      fs::remove(fakes_.dir() / "python3");
    }
    auto r = voice_dictate(1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), cases[i].error);
    EXPECT_FALSE(fs::exists(fs::path(fakes_.calls("rec").at(i).argv[7]).parent_path()));
  }
}

TEST_F(Speech, DictationFallsBackToTheMacsOwnWithoutARecording) {
  const std::string fallback =
      "Dictation triggered \xE2\x80\x94 speak now, press Fn again to stop. (Install sox for better voice: brew install "
      "sox)";
  const std::string keys = "tell application \"System Events\"\nkey code 63\ndelay 0.5\nkey code 63\nend tell";
  fakes_.add("osascript", reply("", "not allowed", 1));
  fakes_.add("python3", reply("never"));
  struct Case {
    std::string name;
    std::optional<std::string> rec_body;  // none: no rec installed
  };
  const std::vector<Case> cases = {
      {"no recorder", std::nullopt},
      {"recorder failed", "printf 'RIFF' > \"$8\"; exit 2"},
      {"no file", "exit 0"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].rec_body) fakes_.add_script("rec", *cases[i].rec_body);
    EXPECT_EQ(*voice_dictate(std::nullopt), fallback) << cases[i].name;
    ASSERT_EQ(scripts().size(), i + 1);
    EXPECT_EQ(scripts().back(), keys);
  }
  for (const auto& call : fakes_.calls("rec")) EXPECT_FALSE(fs::exists(fs::path(call.argv[7]).parent_path()));
  EXPECT_TRUE(fakes_.calls("python3").empty());
}

// ---------------------------------------------------------------------------------------------
// The Python programs themselves, run by the system's interpreter against small stand-in
// packages (no site packages, so whatever is installed on the machine plays no part).

class PythonPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
  }
  // Runs `script` with `args`, the stand-in packages of `modules` (file name -> source) importable.
  core::ProcessOutput run(const char* script, const std::map<std::string, std::string>& modules, V args) {
    testkit::TempDir lib;
    for (const auto& [file, source] : modules) testkit::write_file(lib.path() / file, source);
    V argv{kPython, "-S", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = core::run_argv(argv, std::chrono::seconds(60), {{"PYTHONPATH", lib.path().string()}});
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    return out ? *out : core::ProcessOutput{};
  }
  static constexpr const char* kPython = "/usr/bin/python3";
  testkit::TempDir dir_;
};

TEST_F(PythonPrograms, SpeechScriptWritesTheFirstPieceToTheGivenFile) {
  const std::string kokoro =
      "class KPipeline:\n"
      "    def __init__(self, lang_code):\n"
      "        assert lang_code == 'a'\n"
      "    def __call__(self, text, voice, speed):\n"
      "        assert voice == 'af_heart' and speed == 1.0\n"
      "        if text == 'boom':\n"
      "            raise RuntimeError('boom happened')\n"
      "        yield ('g', 'p', 'first:' + text)\n"
      "        yield ('g', 'p', 'second')\n";
  const std::string soundfile =
      "def write(path, audio, rate):\n"
      "    with open(path, 'a') as f:\n"
      "        f.write('%s@%d;' % (audio, rate))\n";
  const auto wav = dir_.path() / "speech.wav";
  const std::string text = "it's \"quoted\" \\ $(id)";
  auto out = run(kSpeechScript, {{"kokoro.py", kokoro}, {"soundfile.py", soundfile}}, {text, wav.string()});
  EXPECT_EQ(out.stdout_trimmed(), "ok") << out.stderr_text();
  EXPECT_EQ(testkit::read_file(wav), "first:" + text + "@24000;");

  out = run(kSpeechScript, {{"kokoro.py", kokoro}, {"soundfile.py", soundfile}}, {"boom", wav.string()});
  EXPECT_EQ(out.stdout_trimmed(), "error:boom happened");
  out = run(kSpeechScript, {}, {"hi", wav.string()});
  EXPECT_EQ(out.stdout_trimmed(), "no_kokoro");
}

TEST_F(PythonPrograms, TranscriptionScriptPrefersFasterWhisper) {
  const std::string faster =
      "class S:\n"
      "    def __init__(self, t): self.text = t\n"
      "class WhisperModel:\n"
      "    def __init__(self, name, device, compute_type):\n"
      "        assert (name, device, compute_type) == ('base', 'cpu', 'int8')\n"
      "    def transcribe(self, path, beam_size):\n"
      "        assert beam_size == 5\n"
      "        return iter([S(' hello'), S('from ' + path.split('/')[-1] + ' ')]), None\n";
  const std::string whisper =
      "class M:\n"
      "    def transcribe(self, path): return {'text': '  plain whisper  '}\n"
      "def load_model(name):\n"
      "    assert name == 'base'\n"
      "    return M()\n";
  const std::string path = (dir_.path() / "voice.wav").string();
  EXPECT_EQ(run(kTranscriptionScript, {{"faster_whisper.py", faster}, {"whisper.py", whisper}}, {path}).stdout_text(),
            "hello from voice.wav\n");
  EXPECT_EQ(run(kTranscriptionScript, {{"whisper.py", whisper}}, {path}).stdout_text(), "plain whisper\n");
  EXPECT_EQ(run(kTranscriptionScript, {}, {path}).stdout_text(), "__NO_WHISPER__\n");
}

}  // namespace
}  // namespace quor::scripts
