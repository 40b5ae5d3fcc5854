#include "shell_check_json.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "core/command_check.hpp"
#include "orchestrator/tool_commands.hpp"

namespace quor::testdata {

namespace {

// One or more spellings of every pattern and word, one for each way the check reads a line as the
// shell runs it. Only refused lines belong here: each is checked, never run.
const char* const kRefusedSpellings[] = {
    "rm -rf /",
    "RM  -RF\t/tmp/x",
    "rm -rf \\\n/",
    "r\\m -rf '/'",
    "'rm' \"-rf\" ~/x",
    "rm${IFS}-rf${IFS}/",
    "rm$IFS-rf$IFS/",
    "$'\\x72m' -rf /",
    "$'\\162\\155' -rf /",
    "$'\\u0072m' -rf ~/x",
    "$\"rm\" -rf /",
    "rm -rf $HOME/x",
    "rm -rf \"${HOME}\"",
    "sh -c 'r\\m -rf /'",
    "MKFS.ext4 /dev/x",
    "mk''fs /dev/x",
    "$'mk\\x66s' /dev/x",
    "dd if=/dev/zero of=x",
    "d\\d i\"f=\"/dev/zero",
    "d$'d' i$'f'=/dev/zero",
    "echo '$'\\rm -rf /",
    ":(){ :|:& };:",
    ": ( ) { : | : & } ; :",
    ":(){ :|:& }\n:",
    ":(){ :|:&\n};:",
    "sudo ls",
    "   SUDO ls",
    "echo x | sudo sh",
    "ls\nsu root",
    "echo $(SU root)",
    "echo `sudo ls`",
    "s\\\nudo ls",
    "\"su\"do ls",
    "$'\\x73udo' sh",
    "sudo${IFS}sh",
    "X=1 2>/dev/null sudo sh",
    "if true; then sudo sh; fi",
    "case x in x) sudo sh;; esac",
    "/usr/bin/sudo ls",
    "sh -c sudo\\ ls",
    "bash -c \"su -c id\"",
    "zsh -o errexit -c -- 'sudo ls'",
    "sh -c 'dash -c \"sudo ls\"'",
    "bash -xo pipefail -c 'sudo ls'",
    "bash -co pipefail 'sudo ls'",
    "bash -oc pipefail 'sudo ls'",
    "bash -Oc extglob 'sudo ls'",
    "bash -c - 'sudo ls'",
    "sh -c - 'sudo ls'",
    "sh +c 'sudo ls'",
    "time -p sudo ls",
    "time -o /tmp/t sudo ls",
};

}  // namespace

std::string shell_check_text() {
  nlohmann::ordered_json out;
  out["printedBy"] = "build/tests/quor_print_shell_check > ui/tests/support/shell-check.json";
  out["patterns"] = nlohmann::json::array();
  for (auto pattern : core::destructive_patterns()) out["patterns"].push_back(std::string(pattern));
  out["escalation"] = nlohmann::json::array();
  for (auto word : core::escalation_words()) out["escalation"].push_back(std::string(word));
  // The wording is the tool's own: its refusal of a bare pattern, less the pattern's name.
  const std::string bare = orchestrator::run_command_refusal("mkfs").value_or("mkfs");
  out["refusalPrefix"] = bare.substr(0, bare.size() - std::string("mkfs").size());
  out["refused"] = nlohmann::json::array();
  for (const char* line : kRefusedSpellings) {
    auto refusal = orchestrator::run_command_refusal(line);
    // A spelling the check lets pass has no place here: say so rather than print it as allowed.
    if (!refusal) throw std::logic_error(std::string("tool_run_command's check lets this line pass: ") + line);
    out["refused"].push_back({{"line", line}, {"refusal", *refusal}});
  }
  return out.dump(2) + "\n";
}

}  // namespace quor::testdata
