// The embedded interface: every stored file decompresses to its recorded size, and requests
// reach nothing but the table's own paths.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/app_context.h"
#include "shell/assets.h"
#include "support/test_env.h"

namespace dm::shell {
namespace {

// Walks the whole table: adjacent paths must strictly increase, each stream must decompress to
// exactly its recorded size, and each entry needs a content type.
TEST(EmbeddedAssets, EveryFileDecompressesAndHasAType) {
  const auto assets = embedded_assets();
  ASSERT_FALSE(assets.empty());
  ASSERT_NE(find_embedded_asset("/index.html"), nullptr);
  for (size_t i = 0; i < assets.size(); ++i) {
    const auto& a = assets[i];
    if (i > 0) {
      EXPECT_LT(assets[i - 1].path, a.path);  // sorted: the lookup relies on it
    }
    const auto body = decompress_asset(a);
    ASSERT_TRUE(body) << a.path;
    EXPECT_EQ(body->size(), a.size) << a.path;
    EXPECT_FALSE(a.content_type.empty()) << a.path;
  }
  // "/" is served as the index page, with its HTML type and body.
  const auto index = serve_asset_path("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("Dunmarrow"), std::string::npos);
}

TEST(EmbeddedAssets, ADamagedStreamIsNotServed) {
  const auto* index = find_embedded_asset("/index.html");
  ASSERT_NE(index, nullptr);
  // Only the first four compressed bytes are kept while the recorded size stays the same, so
  // decompression must report failure instead of returning a short body.
  EmbeddedAsset short_stream{index->path, index->content_type, index->compressed.substr(0, 4), index->size};
  EXPECT_FALSE(decompress_asset(short_stream));
}

// A table path gives 200, after the query and fragment are dropped and percent escapes are
// decoded. A relative path, a dot segment, an encoded slash or NUL, a backslash, an empty segment
// or a malformed escape such as %zz or %4 gives 400. A well-formed path missing from the table
// gives 404, and matching is case-sensitive.
TEST(EmbeddedAssets, PathsOutsideTheTableAreRefused) {
  struct Case {
    const char* path;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"/", 200},
           {"/index.html", 200},
           {"/index.html?v=3#top", 200},
           {"/%69ndex.html", 200},  // an escaped letter is still the same path
           {"/../index.html", 400},
           {"/assets/../index.html", 400},
           {"/./index.html", 400},
           {"/%2e%2e/etc/passwd", 400},
           {"/..%2f..%2fetc%2fpasswd", 400},
           {"/assets%2findex.html", 400},
           {"/..\\..\\etc\\passwd", 400},
           {"/index.html%00.png", 400},
           {"//etc/passwd", 400},
           {"/%zz", 400},
           {"/%4", 400},
           {"index.html", 400},
           {"", 400},
           {"/etc/passwd", 404},
           {"/index.htm", 404},
           {"/INDEX.HTML", 404},
           {"/assets/", 400},
       }) {
    EXPECT_EQ(serve_asset_path(c.path).status, c.status) << c.path;
  }
}

TEST(EmbeddedAssets, TheSchemeAnswersOnlyItsOwnOrigin) {
  // Only URIs whose origin equals this text exactly reach path handling, and the bare origin is
  // served like "/". A longer host, userinfo, another host, another scheme or an empty string
  // gives 403.
  const std::string origin = "dunmarrow://app";
  struct Case {
    std::string uri;
    int status;
  };
  for (const Case& c : std::vector<Case>{{origin + "/index.html", 200},
                                         {origin, 200},
                                         {origin + "/", 200},
                                         {origin + "/../../etc/passwd", 400},
                                         {origin + "/%2e%2e/%2e%2e/etc/passwd", 400},
                                         {origin + "/nope.js", 404},
                                         {"dunmarrow://application/index.html", 403},
                                         {"dunmarrow://app@elsewhere/index.html", 403},
                                         {"dunmarrow://other/index.html", 403},
                                         {"file:///etc/passwd", 403},
                                         {"", 403}}) {
    EXPECT_EQ(serve_scheme_uri(c.uri, origin).status, c.status) << c.uri;
  }
}

// The generator run on a small folder: nested files are embedded under their paths with types
// by extension, links are not followed, and a missing folder gives the placeholder page.
TEST(EmbedGenerator, EmbedsRegularFilesAndFallsBackToAPlaceholder) {
  test::TempDir dir;
  const auto dist = dir.path() / "dist";
  // dist holds three regular files, two of them nested, plus a symlink to a file outside dist.
  std::filesystem::create_directories(dist / "assets");
  std::ofstream(dist / "index.html") << "<!doctype html><title>x</title>";
  std::ofstream(dist / "assets" / "app-1a2b.js") << "console.log(1)";
  std::ofstream(dist / "assets" / "font.woff2") << "wOF2";
  std::ofstream(dir.path() / "secret.txt") << "outside";
  std::filesystem::create_symlink(dir.path() / "secret.txt", dist / "linked.txt");

  // Runs the generator with the input folder and output file, each single-quoted, and discards its
  // stdout. The result is system()'s status, which is 0 on success.
  auto run = [&](const std::filesystem::path& from, const std::filesystem::path& out) {
    const std::string command =
        std::string("'") + DUNMARROW_EMBED_TOOL_PATH + "' '" + from.string() + "' '" + out.string() + "' >/dev/null";
    return std::system(command.c_str());
  };
  // Reads the whole generated file into one string.
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  ASSERT_EQ(run(dist, dir.path() / "table.cpp"), 0);
  const std::string table = slurp(dir.path() / "table.cpp");
  // Each entry starts with its path under "/", then the type chosen from the extension.
  EXPECT_NE(table.find(R"({"/assets/app-1a2b.js", "text/javascript; charset=utf-8",)"), std::string::npos);
  EXPECT_NE(table.find(R"({"/assets/font.woff2", "font/woff2",)"), std::string::npos);
  EXPECT_NE(table.find(R"({"/index.html", "text/html; charset=utf-8",)"), std::string::npos);
  // The symlink is skipped, so the count is the three regular files.
  EXPECT_EQ(table.find("linked.txt"), std::string::npos);
  EXPECT_NE(table.find("kAssetCount = 3;"), std::string::npos);
  EXPECT_NE(table.find("kPlaceholderOnly = false;"), std::string::npos);

  // A missing input folder still succeeds and writes a one-entry table flagged as a placeholder.
  ASSERT_EQ(run(dir.path() / "no-such-dist", dir.path() / "placeholder.cpp"), 0);
  const std::string placeholder = slurp(dir.path() / "placeholder.cpp");
  EXPECT_NE(placeholder.find("kAssetCount = 1;"), std::string::npos);
  EXPECT_NE(placeholder.find("kPlaceholderOnly = true;"), std::string::npos);
}

}  // namespace
}  // namespace dm::shell
