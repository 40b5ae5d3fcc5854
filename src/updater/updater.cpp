#include "updater/updater.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "core/json_read.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "shell/app_context.hpp"
#include "updater/minisign.hpp"
#include "updater/tar_gz.hpp"

namespace quor::updater {

namespace fs = std::filesystem;

UpdaterSettings default_updater_settings() {
  const auto& ctx = shell::app_context();
  UpdaterSettings s;
  s.endpoint = std::string(ctx.updater_endpoint);
  s.pubkey = std::string(ctx.updater_pubkey);
  s.current_version = std::string(ctx.version);
  s.install_path = fs::path("/Applications") / (std::string(ctx.product_name) + ".app");
  return s;
}

namespace {

std::optional<unsigned long long> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (~0ull - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<unsigned long long>(c - '0');
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool identifier_ok(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    for (auto id : split(v.pre, '.')) {
      if (!identifier_ok(id)) return std::nullopt;
      bool numeric = id.find_first_not_of("0123456789") == std::string_view::npos;
      if (numeric && id.size() > 1 && id.front() == '0') return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  auto core_parts = split(text, '.');
  if (core_parts.size() != 3) return std::nullopt;
  auto a = parse_number(core_parts[0]), b = parse_number(core_parts[1]), c = parse_number(core_parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  auto x = split(a.pre, '.'), y = split(b.pre, '.');
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    auto nx = parse_number(x[i]), ny = parse_number(y[i]);
    if (nx && ny) {
      if (auto c = *nx <=> *ny; c != 0) return c;
    } else if (nx || ny) {
      return nx ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers rank lower
    } else if (auto c = x[i].compare(y[i]) <=> 0; c != 0) {
      return c;
    }
  }
  return x.size() <=> y.size();
}

core::Status validate_settings(const UpdaterSettings& settings) {
  if (settings.endpoint.empty()) return core::fail("no update endpoint is configured");
  if (settings.pubkey.empty()) return core::fail("no update public key is configured");
  QUOR_TRY(parse_public_key(settings.pubkey));
  if (!parse_semver(settings.current_version))
    return core::fail("the running version is not a semantic version: " + settings.current_version);
  return {};
}

core::Result<std::optional<Update>> check_for_update(const UpdaterSettings& settings) {
  QUOR_TRY(validate_settings(settings));
  const auto response = QUOR_TRY_PREFIX("Could not fetch the update manifest: ",
                                        core::http_get(settings.endpoint, settings.manifest_timeout));
  if (response.status < 200 || response.status >= 300)
    return core::fail("The update manifest request failed with status " + std::to_string(response.status));
  json manifest = core::json_depth_within(response.body) ? json::parse(response.body, nullptr, false) : json();
  if (manifest.is_discarded() || !manifest.is_object()) return core::fail("The update manifest could not be read");
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    return core::fail("The update manifest could not be read: no version");
  Update update;
  update.version = version->get<std::string>();
  auto remote = parse_semver(update.version);
  if (!remote) return core::fail("The update manifest's version is not a semantic version: " + update.version);
  if (compare(*remote, *parse_semver(settings.current_version)) != std::strong_ordering::greater)
    return std::optional<Update>();

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(settings.platform))
    return core::fail("The update manifest has no entry for platform " + settings.platform);
  const json& entry = (*platforms)[settings.platform];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string())
    return core::fail("The update manifest's entry for " + settings.platform + " lacks its url or signature");
  update.url = entry["url"].get<std::string>();
  update.signature = entry["signature"].get<std::string>();
  if (manifest.contains("notes") && manifest["notes"].is_string()) update.notes = manifest["notes"].get<std::string>();
  if (manifest.contains("pub_date") && manifest["pub_date"].is_string())
    update.pub_date = manifest["pub_date"].get<std::string>();
  return std::optional<Update>(std::move(update));
}

namespace {

// The staging folder sits beside the installed bundle, so the swap is two renames on one file
// system. It goes away with everything in it, whatever happens.
class Staging {
 public:
  explicit Staging(const fs::path& install_path) {
    std::string pattern = (install_path.parent_path() / ("." + install_path.filename().string() + ".update-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

core::Status download(const std::string& url, const fs::path& dest, std::chrono::milliseconds timeout) {
  if (!(url.starts_with("https://") || url.starts_with("http://")))
    return core::fail("The update address is not an http address: " + url);
  std::string address = url;
  for (int hop = 0; hop < 6; ++hop) {
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) return core::fail("Cannot write the update download to " + dest.string());
    bool write_failed = false;
    core::HttpRequest request;
    request.url = address;
    request.timeout = timeout;
    request.connect_timeout = std::chrono::seconds(30);
    request.on_chunk = [&](std::string_view chunk) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      write_failed = !out;
      return !write_failed;
    };
    auto response = core::http_send(request);
    out.close();
    if (write_failed) return core::fail("Cannot write the update download to " + dest.string());
    if (!response) return core::fail("The update download failed: " + response.error().message);
    if (response->status >= 300 && response->status < 400 && response->headers.count("location")) {
      address = response->headers.at("location");
      if (!(address.starts_with("https://") || address.starts_with("http://")))
        return core::fail("The update download was redirected to an unsupported address");
      continue;
    }
    if (response->status < 200 || response->status >= 300)
      return core::fail("The update download failed with status " + std::to_string(response->status));
    return {};
  }
  return core::fail("The update download was redirected too often");
}

// The new bundle in the unpacked archive: the entry named like the installed one, else the
// archive's only top-level folder.
std::optional<fs::path> find_bundle(const fs::path& unpacked, const fs::path& install_path) {
  std::error_code ec;
  fs::path same = unpacked / install_path.filename();
  if (fs::symlink_status(same, ec).type() == fs::file_type::directory) return same;
  std::vector<fs::path> top;
  for (const auto& e : fs::directory_iterator(unpacked, ec)) top.push_back(e.path());
  if (top.size() == 1 && fs::symlink_status(top[0], ec).type() == fs::file_type::directory) return top[0];
  return std::nullopt;
}

}  // namespace

core::Status download_and_install(const UpdaterSettings& settings, const Update& update) {
  const auto key = QUOR_TRY(parse_public_key(settings.pubkey));
  const auto signature = QUOR_TRY(parse_signature(update.signature));

  Staging staging(settings.install_path);
  if (staging.path().empty())
    return core::fail("Cannot prepare the update beside " + settings.install_path.string());
  const fs::path archive = staging.path() / "update.tar.gz";
  QUOR_TRY(download(update.url, archive, settings.download_timeout));

  // Nothing of the download is opened before its signature holds.
  QUOR_TRY(verify_file(archive, signature, key));

  const fs::path unpacked = staging.path() / "unpacked";
  std::error_code ec;
  fs::create_directory(unpacked, ec);
  if (ec) return core::fail("Cannot prepare the update: " + ec.message());
  QUOR_TRY(extract_tar_gz(archive, unpacked));
  auto bundle = find_bundle(unpacked, settings.install_path);
  if (!bundle) return core::fail("The update archive holds no application bundle");

  const fs::path previous = staging.path() / "previous";
  bool had_previous = fs::symlink_status(settings.install_path, ec).type() != fs::file_type::not_found;
  if (had_previous) {
    fs::rename(settings.install_path, previous, ec);
    if (ec) return core::fail("Cannot replace the installed application: " + ec.message());
  }
  fs::rename(*bundle, settings.install_path, ec);
  if (ec) {
    std::error_code back;
    if (had_previous) fs::rename(previous, settings.install_path, back);
    return core::fail("Cannot install the new application: " + ec.message());
  }
  return {};
}

namespace {

void run_update_check(core::AppHandle& app, const UpdaterSettings& settings) {
  if (auto ok = validate_settings(settings); !ok) {
    core::log_err("[Quor] Failed to get updater: " + ok.error());
    return;
  }
  auto update = check_for_update(settings);
  if (!update) {
    core::log_err("[Quor] Update check failed: " + update.error());
    return;
  }
  if (!*update) {
    core::log_out("[Quor] App is up to date");
    return;
  }
  core::log_out("[Quor] Update available: v" + (*update)->version);
  try {
    core::emit(app.events(), kUpdateAvailableEvent, (*update)->version);
  } catch (...) {
    // A page that cannot be told misses the offer of this start; the next start checks again.
  }
}

}  // namespace

void startup_update_check(core::AppHandle& app, const UpdaterSettings& settings) {
  std::this_thread::sleep_for(settings.check_delay);
  run_update_check(app, settings);
}

void start_update_check(core::AppHandle& app, core::Runtime& rt, UpdaterSettings settings) {
  auto delay = settings.check_delay;
  // The check waits on the network: it runs on the blocking pool, after the delay.
  rt.run_after(delay, [&app, &rt, settings = std::move(settings)] {
    rt.spawn_blocking([&app, settings] { run_update_check(app, settings); });
  });
}

core::Result<std::string> install_update(core::AppHandle& app, const UpdaterSettings& settings) {
  const std::optional<Update> update = QUOR_TRY(check_for_update(settings));
  if (!update) return core::fail("No update available");
  QUOR_TRY(download_and_install(settings, *update));
  app.restart();
  return "Restarting to install v" + update->version;
}

}  // namespace quor::updater
