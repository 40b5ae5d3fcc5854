// The other readers of JSON text from outside the process: the last line of the training log
// (~/.quor/training_data/interactions.jsonl, read back to pair a correction with its prompt), the
// model's task decomposition and the inference server's chat answer. The fuzz input is fed to
// each in turn.
//
// Besides the sanitizers, each must answer (a value or an error) and never let an exception out:
// an escaping exception ends the fuzzer, which counts as a crash.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/home.hpp"
#include "fuzz_kit.hpp"
#include "orchestrator/chat.hpp"
#include "orchestrator/orchestrator.hpp"
#include "stores/training_log.hpp"

namespace {

using namespace quor;
namespace fs = std::filesystem;

fuzz::PrivateHome* g_home = nullptr;
stores::TrainingData* g_training = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_home = new fuzz::PrivateHome("outside-json");
  g_training = new stores::TrainingData(g_home->path(), core::data_dir_in(g_home->path()));
  fs::create_directories(g_training->training_dir());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(g_training->training_dir() / "interactions.jsonl", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  (void)stores::last_logged_prompt(*g_training);
  (void)orchestrator::parse_decomposition(text);
  (void)orchestrator::parse_chat_response(text);
  return 0;
}
