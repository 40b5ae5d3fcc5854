#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "shell/app_context.hpp"
#include "shell/asset_pack.hpp"
#include "shell/assets.hpp"

namespace quor::shell {
const AssetTable& test_assets();
}

namespace {

using namespace quor::shell;

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(QUOR_FIXTURE_PAGES) / name, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(InlineScriptHashes, HashesTheExactTextOfScriptsWithoutSource) {
  // Hashes taken with an independent SHA-256 tool over the same bytes.
  EXPECT_EQ(inline_script_hashes("<script>x</script>"),
            std::vector<std::string>{"'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE='"});
  EXPECT_EQ(inline_script_hashes("<SCRIPT type=\"module\"></SCRIPT>"),
            std::vector<std::string>{"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"});
  EXPECT_EQ(inline_script_hashes(fixture("index.html")),
            std::vector<std::string>{"'sha256-nafuQPF4phif2l3G5HDA2/sPvyWpS2eFXxLDm0PHlN4='"});
}

TEST(InlineScriptHashes, SkipsScriptsWithSourceButNotLookAlikes) {
  std::string html =
      "<script src=\"/a.js\"></script>"
      "<script type=module crossorigin src=/b.js></script>"
      "<script data-src=\"/c.js\">x</script>"
      "<scripts>y</scripts>"
      "<noscript>z</noscript>";
  EXPECT_EQ(inline_script_hashes(html),
            std::vector<std::string>{"'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE='"});
  EXPECT_TRUE(inline_script_hashes("<script>unterminated").empty());
}

TEST(PackAsset, RefusesAPageWithoutAnyInlineScript) {
  auto packed = pack_asset("/bare.html", "<html><script src=\"/a.js\"></script></html>");
  ASSERT_FALSE(packed);
  EXPECT_NE(packed.error().find("/bare.html"), std::string::npos);
  auto script = pack_asset("/a.js", "console.log(1)");
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script->mime, "text/javascript");
  EXPECT_TRUE(script->script_hashes.empty());
  EXPECT_EQ(*brotli_decompress(script->brotli), "console.log(1)");
}

TEST(AssetTable, FallsBackInTheOrderOfThePathRules) {
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"/dating", "/dating.html"},         {"/login?x=1", "/login.html"},      {"/login?redirect=%2Fdating", "/login.html"},
      {"/nope", "/index.html"},            {"/", "/index.html"},               {"", "/index.html"},
      {"/sub", "/sub/index.html"},         {"/sub/", "/sub/index.html"},       {"/frame.js", "/frame.js"},
      {"/dating.html#top", "/dating.html"}, {"/%64ating", "/dating.html"},      {"/../etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    const Asset* asset = resolve_asset(test_assets(), c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
}

TEST(AssetTable, ServesTheDecompressedBytesWithTypeAndPolicy) {
  auto page = serve_asset(test_assets(), "/dating");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->path, "/dating.html");
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_EQ(page->body, fixture("dating.html"));
  ASSERT_TRUE(page->content_security_policy);
  const std::string dating_hash = inline_script_hashes(fixture("dating.html")).at(0);
  EXPECT_NE(page->content_security_policy->find("script-src 'self' 'unsafe-inline' " + dating_hash + ";"),
            std::string::npos)
      << *page->content_security_policy;

  auto script = serve_asset(test_assets(), "/frame.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime, "text/javascript");
  EXPECT_EQ(script->body, fixture("frame.js"));
  EXPECT_FALSE(script->content_security_policy);
}

TEST(AssetTable, EveryPackedPageCarriesAHash) {
  for (const auto& asset : test_assets().assets) {
    if (asset.mime == "text/html") {
      EXPECT_FALSE(asset.script_hashes.empty()) << asset.path;
    }
  }
}

TEST(ContentSecurityPolicy, HasTheSevenDirectivesInOrder) {
  std::vector<std::string> hashes{"'sha256-a'", "'sha256-b'"};
  std::string policy = content_security_policy(hashes);
  std::vector<std::string> names;
  std::stringstream in(policy);
  std::string directive;
  while (std::getline(in, directive, ';')) {
    directive.erase(0, directive.find_first_not_of(' '));
    names.push_back(directive.substr(0, directive.find(' ')));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "connect-src", "style-src", "font-src", "img-src",
                                             "script-src", "media-src"}));
  EXPECT_NE(policy.find("default-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("connect-src 'self' ipc://localhost http://localhost:* ws://localhost:* wss://localhost:* https://"),
            std::string::npos);
  EXPECT_NE(policy.find("img-src 'self' data: blob:;"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self' 'unsafe-inline' 'sha256-a' 'sha256-b';"), std::string::npos);
  EXPECT_TRUE(policy.ends_with("media-src 'self' blob:"));
  // The numeric loopback address is not a source of any directive.
  EXPECT_EQ(policy.find("127.0.0.1"), std::string::npos);
}

// The directives of a policy text, by name.
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::stringstream in(policy);
  std::string directive;
  while (std::getline(in, directive, ';')) {
    directive.erase(0, directive.find_first_not_of(' '));
    auto space = directive.find(' ');
    out[directive.substr(0, space)] = space == std::string::npos ? "" : directive.substr(space + 1);
  }
  return out;
}

TEST(AssetTable, TheCanvasIsServedWithItsOwnPolicyAndEveryOtherPageWithThePages) {
  for (const char* request : {"/canvas.html", "/canvas"}) {
    auto canvas = serve_asset(test_assets(), request);
    ASSERT_TRUE(canvas) << canvas.error();
    EXPECT_EQ(canvas->path, "/canvas.html");
    ASSERT_TRUE(canvas->content_security_policy) << request;
    EXPECT_EQ(*canvas->content_security_policy, canvas_content_security_policy()) << request;
  }
  for (const char* request : {"/index.html", "/dating", "/frame.html", "/sub/"}) {
    auto page = serve_asset(test_assets(), request);
    ASSERT_TRUE(page) << page.error();
    std::vector<std::string> hashes = inline_script_hashes(page->body);
    ASSERT_TRUE(page->content_security_policy) << request;
    EXPECT_EQ(*page->content_security_policy, content_security_policy(hashes)) << request;
  }
}

TEST(ContentSecurityPolicy, TheCanvasRunsItsInlineScriptsAndReachesNothing) {
  auto policy = directives(canvas_content_security_policy());
  // Inline scripts only: no hash (it would switch 'unsafe-inline' off), no 'self', no address.
  EXPECT_EQ(policy["script-src"], "'unsafe-inline'");
  EXPECT_EQ(policy["default-src"], "'none'");
  EXPECT_EQ(policy["connect-src"], "'none'");
  EXPECT_EQ(policy["object-src"], "'none'");
  EXPECT_EQ(policy["form-action"], "'none'");
  EXPECT_EQ(policy["base-uri"], "'none'");
  for (const auto& [name, sources] : policy) {
    for (const char* network : {"'self'", "http", "ws:", "wss:", "ipc:", "*"}) {
      EXPECT_EQ(sources.find(network), std::string::npos) << name << " " << sources;
    }
  }
}

TEST(AppContext, DescribesTheOneWindow) {
  const auto& context = app_context();
  EXPECT_EQ(context.product_name, "Quor");
  EXPECT_EQ(context.version, "0.5.1");
  EXPECT_EQ(context.identifier, "com.varnikodusel.quor");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Quor");
  EXPECT_EQ(context.window.width, 1200);
  EXPECT_EQ(context.window.height, 800);
  EXPECT_EQ(context.window.min_width, 800);
  EXPECT_EQ(context.window.min_height, 600);
  EXPECT_TRUE(plugin_permitted("shell|open"));
  EXPECT_TRUE(plugin_permitted("event|listen"));
  EXPECT_FALSE(plugin_permitted("fs|read"));
}

}  // namespace
