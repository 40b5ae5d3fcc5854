#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <memory>

#include "app_test_support.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "testkit.hpp"
#include "updater/commands.hpp"
#include "updater/minisign.hpp"
#include "updater/tar_gz.hpp"

namespace quor::updater {
namespace {

namespace fs = std::filesystem;
using testkit::HttpReply;
using testkit::HttpRequestSeen;
using testkit::LoopbackHttpServer;

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair made here, writing files in minisign's own layout.
struct TestKey {
  TestKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  std::string public_file() const {
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) + std::string(reinterpret_cast<const char*>(pk), 32);
    return "untrusted comment: minisign public key\n" + b64(raw) + "\n";
  }
  std::string setting() const { return b64(public_file()); }  // as the build setting holds it
  std::string sign(std::string_view message, bool prehash = true) const {
    unsigned char digest[64];
    std::string_view signed_part = message;
    if (prehash) {
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         nullptr, 0);
      signed_part = std::string_view(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), sk);
    std::string sig_s(reinterpret_cast<const char*>(sig), 64);
    std::string trusted = "timestamp:1700000000\tfile:Quor.app.tar.gz";
    std::string global_msg = sig_s + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(), sk);
    std::string line = std::string(prehash ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(id), 8) + sig_s;
    std::string file = "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
                       trusted + "\n" + b64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
    return b64(file);  // as the manifest holds it
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];
};

TEST(SemVer, Order) {
  auto lt = [](const char* a, const char* b) { return compare(*parse_semver(a), *parse_semver(b)) < 0; };
  EXPECT_TRUE(lt("0.5.1", "0.6.0"));
  EXPECT_TRUE(lt("0.5.1", "0.5.10"));
  EXPECT_TRUE(lt("0.9.9", "1.0.0"));
  EXPECT_TRUE(lt("1.0.0-rc.1", "1.0.0"));
  EXPECT_TRUE(lt("1.0.0-alpha", "1.0.0-alpha.1"));
  EXPECT_TRUE(lt("1.0.0-alpha.2", "1.0.0-alpha.10"));
  EXPECT_TRUE(lt("1.0.0-2", "1.0.0-alpha"));
  EXPECT_EQ(compare(*parse_semver("v0.5.1"), *parse_semver("0.5.1+build.7")), std::strong_ordering::equal);
  for (const char* bad : {"0.5", "0.5.1.2", "05.1.0", "x.y.z", "", "1.0.0-", "1.0.0-01"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

TEST(Minisign, VerifiesOnlyTheSignedBytesWithTheRightKey) {
  TestKey key, other;
  const std::string message = "the update archive";
  auto pub = parse_public_key(key.setting());
  ASSERT_TRUE(pub.has_value()) << pub.error();
  for (bool prehash : {true, false}) {
    auto sig = parse_signature(key.sign(message, prehash));
    ASSERT_TRUE(sig.has_value()) << sig.error();
    EXPECT_TRUE(verify(message, *sig, *pub).has_value());
    EXPECT_FALSE(verify("the update archivE", *sig, *pub).has_value());
    auto foreign = parse_signature(other.sign(message, prehash));
    EXPECT_FALSE(verify(message, *foreign, *pub).has_value());
  }
  // The trusted comment is covered by the global signature.
  auto sig = parse_signature(key.sign(message));
  sig->trusted_comment += "x";
  EXPECT_FALSE(verify(message, *sig, *pub).has_value());
  // The same key id with a different key is still refused.
  TestKey impostor;
  std::memcpy(impostor.id, key.id, 8);
  auto forged = parse_signature(impostor.sign(message));
  EXPECT_FALSE(verify(message, *forged, *pub).has_value());
  EXPECT_FALSE(parse_public_key("not a key").has_value());
  EXPECT_FALSE(parse_signature(b64("untrusted comment: x\nAAAA\n")).has_value());
}

TEST(Minisign, AcceptsSignaturesOfTheMinisignProgram) {
  if (!core::program_on_path("minisign")) GTEST_SKIP() << "minisign is not installed";
  testkit::TempDir dir;
  auto run = [&](std::vector<std::string> argv) {
    core::ProcessOptions options;
    options.argv = std::move(argv);
    options.cwd = dir.path().string();
    auto out = core::run_process(options);
    ASSERT_TRUE(out && out->success()) << (out ? out->stderr_text() : out.error().message);
  };
  run({"minisign", "-G", "-W", "-p", "k.pub", "-s", "k.key"});
  testkit::write_file(dir.path() / "payload", std::string(200000, 'q'));
  run({"minisign", "-S", "-s", "k.key", "-m", "payload"});
  run({"minisign", "-S", "-l", "-s", "k.key", "-m", "payload", "-x", "legacy.minisig"});
  auto pub = parse_public_key(b64(testkit::read_file(dir.path() / "k.pub")));
  ASSERT_TRUE(pub.has_value()) << pub.error();
  for (const char* sigfile : {"payload.minisig", "legacy.minisig"}) {
    auto sig = parse_signature(testkit::read_file(dir.path() / sigfile));
    ASSERT_TRUE(sig.has_value()) << sig.error();
    EXPECT_TRUE(verify_file(dir.path() / "payload", *sig, *pub).has_value()) << sigfile;
  }
  testkit::write_file(dir.path() / "payload", std::string(199999, 'q') + "Q");
  auto sig = parse_signature(testkit::read_file(dir.path() / "payload.minisig"));
  EXPECT_FALSE(verify_file(dir.path() / "payload", *sig, *pub).has_value());
}

// Crafts tar.gz files with Python's tarfile, all in one run: for each output path, its entries
// as a Python list of (name, kind, data or link target).
void craft_archives(const std::vector<std::pair<fs::path, std::string>>& archives) {
  testkit::TempDir dir;
  fs::path script = dir.path() / "craft.py";
  std::string jobs = "[";
  for (const auto& [path, entries] : archives) jobs += "(" + json(path.string()).dump() + ", " + entries + "),";
  jobs += "]";
  testkit::write_file(script,
                      "import io, tarfile\n"
                      "for out, entries in " + jobs + ":\n"
                      "  with tarfile.open(out, 'w:gz') as t:\n"
                      "    for name, kind, target in entries:\n"
                      "        info = tarfile.TarInfo(name)\n"
                      "        data = b''\n"
                      "        if kind == 'file':\n"
                      "            data = target.encode(); info.size = len(data); info.mode = 0o755\n"
                      "        elif kind == 'dir':\n"
                      "            info.type = tarfile.DIRTYPE; info.mode = 0o755\n"
                      "        elif kind == 'sym':\n"
                      "            info.type = tarfile.SYMTYPE; info.linkname = target\n"
                      "        elif kind == 'hard':\n"
                      "            info.type = tarfile.LNKTYPE; info.linkname = target\n"
                      "        elif kind == 'fifo':\n"
                      "            info.type = tarfile.FIFOTYPE\n"
                      "        t.addfile(info, io.BytesIO(data))\n");
  core::ProcessOptions options;
  options.argv = {"python3", script.string()};
  auto r = core::run_process(options);
  ASSERT_TRUE(r && r->success()) << (r ? r->stderr_text() : r.error().message);
}

void craft_archive(const fs::path& out, const std::string& entries_py) { craft_archives({{out, entries_py}}); }

TEST(TarGz, UnpacksFilesFoldersAndInsideLinks) {
  testkit::TempDir dir;
  fs::path archive = dir.path() / "a.tar.gz";
  std::string long_name = "Quor.app/Contents/" + std::string(150, 'n') + "/deep";
  craft_archive(archive, "[('Quor.app', 'dir', ''), ('Quor.app/Contents/MacOS/hey-quor', 'file', 'v2'),"
                         " ('Quor.app/Contents/Current', 'sym', 'MacOS'), ('Quor.app/Contents/Same', 'hard',"
                         " 'Quor.app/Contents/MacOS/hey-quor'), ('" + long_name + "', 'file', 'long')]");
  fs::path target = dir.path() / "out";
  fs::create_directory(target);
  auto ok = extract_tar_gz(archive, target);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(testkit::read_file(target / "Quor.app/Contents/MacOS/hey-quor"), "v2");
  EXPECT_TRUE((fs::status(target / "Quor.app/Contents/MacOS/hey-quor").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(fs::read_symlink(target / "Quor.app/Contents/Current"), "MacOS");
  EXPECT_EQ(testkit::read_file(target / "Quor.app/Contents/Same"), "v2");
  EXPECT_EQ(testkit::read_file(target / long_name), "long");
}

TEST(TarGz, RefusesEntriesThatEscape) {
  const std::vector<std::string> cases = {
      "[('../evil', 'file', 'x')]",
      "[('a/../../evil', 'file', 'x')]",
      "[('/tmp/quor-evil-absolute', 'file', 'x')]",
      "[('a/link', 'sym', '../../outside')]",
      "[('link', 'sym', '/etc')]",
      "[('link', 'sym', '.'), ('link/../evil', 'file', 'x')]",
      "[('sub', 'dir', ''), ('link', 'sym', 'sub'), ('link/evil', 'file', 'x')]",
      "[('hard', 'hard', '../outside')]",
      "[('pipe', 'fifo', '')]",
  };
  testkit::TempDir dir;
  std::vector<std::pair<fs::path, std::string>> archives;
  for (std::size_t i = 0; i < cases.size(); ++i)
    archives.emplace_back(dir.path() / (std::to_string(i) + ".tar.gz"), cases[i]);
  craft_archives(archives);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::path box = dir.path() / ("box" + std::to_string(i));
    fs::create_directories(box / "a/out");
    auto ok = extract_tar_gz(archives[i].first, box / "a/out");
    EXPECT_FALSE(ok.has_value()) << cases[i];
    EXPECT_FALSE(fs::exists(box / "a/evil")) << cases[i];
    EXPECT_FALSE(fs::exists(box / "evil")) << cases[i];
    EXPECT_FALSE(fs::exists("/tmp/quor-evil-absolute")) << cases[i];
  }
}

TEST(TarGz, DamagedArchiveFails) {
  testkit::TempDir dir;
  fs::path archive = dir.path() / "a.tar.gz";
  craft_archive(archive, "[('Quor.app/x', 'file', '" + std::string(3000, 'z') + "')]");
  std::string bytes = testkit::read_file(archive);
  testkit::write_file(archive, bytes.substr(0, bytes.size() / 2));
  fs::create_directory(dir.path() / "out");
  EXPECT_FALSE(extract_tar_gz(archive, dir.path() / "out").has_value());
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    apps = home.path() / "Applications";
    fs::create_directories(apps / "Quor.app/Contents/MacOS");
    testkit::write_file(apps / "Quor.app/Contents/MacOS/hey-quor", "v0.5.1");
    // The new bundle, packed with the real tar.
    fs::path src = home.path() / "release";
    fs::create_directories(src / "Quor.app/Contents/MacOS");
    testkit::write_file(src / "Quor.app/Contents/MacOS/hey-quor", "v0.6.0");
    core::ProcessOptions options;
    options.argv = {"tar", "-czf", (home.path() / "Quor.app.tar.gz").string(), "-C", src.string(), "Quor.app"};
    auto out = core::run_process(options);
    ASSERT_TRUE(out && out->success());
    archive = testkit::read_file(home.path() / "Quor.app.tar.gz");
    signature = key.sign(archive);

    server = std::make_unique<LoopbackHttpServer>([this](const HttpRequestSeen& req) {
      HttpReply reply;
      if (req.target == "/latest.json") {
        reply.status = manifest_status;
        reply.body = json{{"version", version},
                          {"notes", "Fixes"},
                          {"pub_date", "2025-01-01T00:00:00Z"},
                          {"platforms", {{"darwin-aarch64", {{"url", server->base_url() + "/Quor.app.tar.gz"},
                                                             {"signature", signature}}}}}}
                         .dump();
      } else if (req.target == "/Quor.app.tar.gz") {
        reply.body = archive;
      } else {
        reply.status = 404;
      }
      return reply;
    });
    settings.endpoint = server->base_url() + "/latest.json";
    settings.pubkey = key.setting();
    settings.current_version = "0.5.1";
    settings.install_path = apps / "Quor.app";
    settings.check_delay = std::chrono::milliseconds(20);
  }
  std::string installed() const { return testkit::read_file(apps / "Quor.app/Contents/MacOS/hey-quor"); }
  std::size_t entries_in_apps() const {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(apps)) n += (void(e), 1);
    return n;
  }

  testkit::TempHome home;
  TestKey key;
  fs::path apps;
  std::string archive, signature, version = "0.6.0";
  int manifest_status = 200;
  std::unique_ptr<LoopbackHttpServer> server;
  UpdaterSettings settings;
  apptest::FakeApp app;
};

TEST_F(Update, StartupCheckAnnouncesANewerVersionOnce) {
  core::Runtime runtime(1, 1);
  testing::internal::CaptureStdout();
  start_update_check(app, runtime, settings);
  EXPECT_TRUE(apptest::wait_until([&] { return !app.sink.events().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string out = testing::internal::GetCapturedStdout();
  auto events = app.sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "update-available");
  EXPECT_EQ(events[0].second, json("0.6.0"));
  EXPECT_NE(out.find("[Quor] Update available: v0.6.0\n"), std::string::npos) << out;
}

TEST_F(Update, StartupCheckOutcomes) {
  struct Case {
    std::string version;
    int status;
    bool key;
    std::string line;
    bool on_stderr;
  };
  for (const Case& c : {Case{"0.5.1", 200, true, "[Quor] App is up to date\n", false},
                        Case{"0.5.0", 200, true, "[Quor] App is up to date\n", false},
                        Case{"0.6.0", 500, true, "[Quor] Update check failed: ", true},
                        Case{"0.6.0", 200, false, "[Quor] Failed to get updater: ", true}}) {
    version = c.version;
    manifest_status = c.status;
    UpdaterSettings s = settings;
    if (!c.key) s.pubkey.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    startup_update_check(app, s);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE((c.on_stderr ? err : out).find(c.line), std::string::npos) << c.version << out << err;
  }
  EXPECT_TRUE(app.sink.events().empty());
}

TEST_F(Update, InstallSwapsInTheVerifiedBundleAndRestarts) {
  auto rows = updater_commands(settings);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "install_update");
  ASSERT_EQ(rows[0].params.size(), 1u);
  EXPECT_EQ(rows[0].params[0].type, core::ParamType::App);
  core::StateRegistry states;
  auto answer = testkit::call_row(rows[0], json::object(), states, nullptr, &app);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(app.restarts, 1);
  EXPECT_EQ(installed(), "v0.6.0");
  EXPECT_EQ(entries_in_apps(), 1u) << "staging left behind";
}

TEST_F(Update, BadSignaturesLeaveTheInstalledCopy) {
  TestKey other;
  std::string good_archive = archive;
  std::string flipped = archive;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  struct Case {
    std::string archive;
    std::string signature;
  };
  for (const Case& c : {Case{good_archive, other.sign(good_archive)}, Case{flipped, signature}}) {
    archive = c.archive;
    signature = c.signature;
    auto done = install_update(app, settings);
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().find("signature"), std::string::npos) << done.error();
    EXPECT_EQ(installed(), "v0.5.1");
    EXPECT_EQ(app.restarts, 0);
    EXPECT_EQ(entries_in_apps(), 1u);
  }
}

TEST_F(Update, InstallWithoutNewerVersionOrDownload) {
  version = "0.5.1";
  EXPECT_EQ(install_update(app, settings).error(), "No update available");
  version = "0.6.0";
  archive.clear();
  server = nullptr;  // nothing answers any more
  EXPECT_FALSE(install_update(app, settings).has_value());
  EXPECT_EQ(installed(), "v0.5.1");
  EXPECT_EQ(app.restarts, 0);
}

}  // namespace
}  // namespace quor::updater
