// Changelogs: selection and grouping, and the four export formats as goldens (HTML with
// hostile text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_table.h"
#include "git/changelog.h"
#include "support/test_env.h"

namespace dm::git {
namespace {

// Every commit made here has the same author and date. short_hash is the first seven characters of
// hash, and that is what changelog entries carry as commit_hash.
CommitNode node(std::string hash, std::string message, CommitType type, std::optional<std::string> scope = {}) {
  CommitNode n;
  n.hash = hash;
  n.short_hash = hash.substr(0, 7);
  n.message = std::move(message);
  n.author_name = "Ada";
  n.author_email = "ada@example.org";
  n.date = "2024-03-01T10:00:00+01:00";
  n.commit_type = type;
  n.scope = std::move(scope);
  return n;
}

// Each hash has 40 characters and a distinct seven-character prefix, so the short hashes stay
// apart.
const std::string kH1 = "1111111aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kH2 = "2222222bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kH3 = "3333333ccccccccccccccccccccccccccccccccc";
const std::string kH4 = "abc1234ddddddddddddddddddddddddddddddddd";

TEST(GitChangelog, SelectsAndGroupsInTableOrder) {
  const std::vector<CommitNode> commits{
      node(kH1, "fix: one", CommitType::Fix), node(kH2, "feat: two", CommitType::Feat),
      node(kH3, "fix: three", CommitType::Fix), node(kH4, "other", CommitType::Other)};
  // "feedbeef" matches no commit and is ignored. Features comes before Bug Fixes even though a fix
  // is listed first, so group order follows the type, not the input.
  const Changelog c = build_changelog(commits, {kH3, kH1, kH2, "feedbeef"}, "v2.0.0", "2024-03-02");
  EXPECT_EQ(c.version, "v2.0.0");
  EXPECT_EQ(c.date, "2024-03-02");
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.groups[0].label, "Features");
  EXPECT_EQ(c.groups[1].label, "Bug Fixes");
  // Selection order is the order of the commits, not of the hashes.
  ASSERT_EQ(c.groups[1].entries.size(), 2u);
  // Entries hold the short hash, not the full one that selected them.
  EXPECT_EQ(c.groups[1].entries[0].commit_hash, "1111111");
  EXPECT_EQ(c.groups[1].entries[1].commit_hash, "3333333");
  EXPECT_EQ(c.groups[1].entries[0].author, "Ada");
  EXPECT_EQ(c.groups[1].entries[0].date, "2024-03-01T10:00:00+01:00");

  // A commit of type Other still gets a group, labelled "Other Changes".
  const Changelog only_other = build_changelog(commits, {kH4}, "1", "d");
  ASSERT_EQ(only_other.groups.size(), 1u);
  EXPECT_EQ(only_other.groups[0].label, "Other Changes");

  // A commit listed twice is selected twice.
  const Changelog twice = build_changelog({commits[0], commits[0]}, {kH1}, "1", "d");
  // Each commit is checked against the hash list, so a commit that appears twice in the input
  // gives two entries from a single hash.
  EXPECT_EQ(twice.groups[0].entries.size(), 2u);
}

TEST(GitChangelog, NothingSelected) {
  const std::vector<CommitNode> commits{node(kH1, "fix: one", CommitType::Fix)};
  // Both cases fail with the same text: an empty list, and a list holding only the seven-character
  // prefix of kH1. So a short hash does not select its commit.
  for (const std::vector<std::string>& hashes : {std::vector<std::string>{}, std::vector<std::string>{"1111111"}}) {
    try {
      build_changelog(commits, hashes, "v1", "d");
      ADD_FAILURE() << "no failure";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "No commits selected");
    }
  }
}

// The commits are given as Feat, Fix, Breaking, but the goldens below render Breaking, Features,
// Bug Fixes.
Changelog sample() {
  const std::vector<CommitNode> commits{
      node(kH4, "add dialog", CommitType::Feat, "ui"),
      node(kH2, "fix crash", CommitType::Fix),
      node(kH1, "drop v1 API", CommitType::Breaking),
  };
  return build_changelog(commits, {kH1, kH2, kH4}, "v1.2.0", "2024-03-02");
}

TEST(GitChangelog, MarkdownAndReleaseGoldens) {
  const Changelog c = sample();
  const std::string groups =
      "## Breaking Changes\n\n- drop v1 API (1111111)\n\n"
      "## Features\n\n- **ui**: add dialog (abc1234)\n\n"
      "## Bug Fixes\n\n- fix crash (2222222)\n\n";
  // The Markdown form is the release body with a "# version" heading and the date in italics in
  // front. A scope shows in bold before the message.
  EXPECT_EQ(render_changelog(c, ChangelogFormat::Markdown), "# v1.2.0\n\n*2024-03-02*\n\n" + groups);
  EXPECT_EQ(render_changelog(c, ChangelogFormat::GithubRelease), groups);

  const Changelog empty{"v0", "2024-01-01", {}};
  // With no groups, Markdown keeps only its heading and date, and the release form is empty.
  EXPECT_EQ(render_changelog(empty, ChangelogFormat::Markdown), "# v0\n\n*2024-01-01*\n\n");
  EXPECT_EQ(render_changelog(empty, ChangelogFormat::GithubRelease), "");
}

// VERSION appears twice in this template (title and h1) and DATE once. head() fills them in.
constexpr const char* kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Changelog VERSION</title>
<style>
body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif; max-width: 700px; margin: 40px auto; padding: 0 20px; color: #333; }
h1 { color: #4F46E5; border-bottom: 2px solid #4F46E5; padding-bottom: 8px; }
h2 { color: #6366F1; margin-top: 24px; }
ul { padding-left: 20px; }
li { margin: 6px 0; line-height: 1.5; }
.hash { color: #6B7280; font-family: monospace; font-size: 0.875em; }
.scope { font-weight: 600; }
.date { color: #9CA3AF; font-style: italic; }
</style>
</head>
<body>
<h1>VERSION</h1>
<p class="date">DATE</p>
)";

std::string head(const std::string& version, const std::string& date) {
  std::string h = kHead;
  // Replaces every "VERSION" (7 characters), then the single "DATE" (4 characters).
  for (size_t at; (at = h.find("VERSION")) != std::string::npos;) h.replace(at, 7, version);
  h.replace(h.find("DATE"), 4, date);
  return h;
}

TEST(GitChangelog, HtmlGoldenEscapesEveryText) {
  Changelog c = sample();
  EXPECT_EQ(render_changelog(c, ChangelogFormat::Html),
            head("v1.2.0", "2024-03-02") +
                "<h2>Breaking Changes</h2>\n<ul>\n"
                "<li>drop v1 API <span class=\"hash\">(1111111)</span></li>\n"
                "</ul>\n"
                "<h2>Features</h2>\n<ul>\n"
                "<li><span class=\"scope\">ui:</span> add dialog <span class=\"hash\">(abc1234)</span></li>\n"
                "</ul>\n"
                "<h2>Bug Fixes</h2>\n<ul>\n"
                "<li>fix crash <span class=\"hash\">(2222222)</span></li>\n"
                "</ul>\n"
                "</body>\n</html>");

  // Hostile text in every field the interface can send back.
  const Changelog hostile{"v1</title><script>alert(1)</script>",
                          "<img src=x onerror=alert(2)>",
                          {ChangelogGroup{CommitType::Feat,
                                          "<b>Features</b>",
                                          {ChangelogEntry{"\"><i>", "<script>alert('x')</script> & more",
                                                          CommitType::Feat, "a\"b<c>", "Eve", "d"}}}}};
  // The expected text shows the five characters & < > " ' becoming &amp; &lt; &gt; &quot; &#39;.
  // This covers the title, heading, date, label, scope, message and hash. Author and entry date do
  // not appear in the HTML at all.
  EXPECT_EQ(render_changelog(hostile, ChangelogFormat::Html),
            head("v1&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;img src=x onerror=alert(2)&gt;") +
                "<h2>&lt;b&gt;Features&lt;/b&gt;</h2>\n<ul>\n"
                "<li><span class=\"scope\">a&quot;b&lt;c&gt;:</span> &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; "
                "&amp; more <span class=\"hash\">(&quot;&gt;&lt;i&gt;)</span></li>\n"
                "</ul>\n"
                "</body>\n</html>");

  const Changelog empty{"v0", "2024-01-01", {}};
  // An empty changelog still gets the full head and the closing tags.
  EXPECT_EQ(render_changelog(empty, ChangelogFormat::Html), head("v0", "2024-01-01") + "</body>\n</html>");
}

TEST(GitChangelog, JsonGoldenReadsBack) {
  const Changelog c = build_changelog({node(kH4, "add dialog", CommitType::Feat, "ui")}, {kH4}, "v1", "2024-03-02");
  // The in-app form is JSON indented by two spaces, with keys in a fixed order and enumerations
  // written in lower case, such as "feat".
  const std::string text = render_changelog(c, ChangelogFormat::InAppTimeline);
  EXPECT_EQ(text, R"({
  "version": "v1",
  "date": "2024-03-02",
  "groups": [
    {
      "commit_type": "feat",
      "label": "Features",
      "entries": [
        {
          "commit_hash": "abc1234",
          "message": "add dialog",
          "commit_type": "feat",
          "scope": "ui",
          "author": "Ada",
          "date": "2024-03-01T10:00:00+01:00"
        }
      ]
    }
  ]
})");
  // Parsing the text back into a Changelog and serialising it again must give the same JSON as the
  // original.
  EXPECT_EQ(Json(Json::parse(text).get<Changelog>()), Json(c));
}

// Through the dispatcher: records and enumerations are decoded strictly.
class GitChangelogCommands : public test::AppFixture {};

TEST_F(GitChangelogCommands, GenerateExportAndDecodingErrors) {
  const Json commits = Json::array(
      {Json(node(kH1, "feat(ui): add", CommitType::Feat, "ui")), Json(node(kH2, "fix: crash", CommitType::Fix))});
  const Json changelog =
      ok("generate_changelog", {{"commits", commits}, {"commitHashes", {kH2}}, {"version", "v1.0.0"}});
  EXPECT_EQ(changelog["version"], "v1.0.0");
  // Given no date, generate_changelog fills in one 10 characters long, the length of a YYYY-MM-DD
  // date.
  EXPECT_EQ(changelog["date"].get<std::string>().size(), 10u);
  EXPECT_EQ(changelog["groups"][0]["label"], "Bug Fixes");
  // The entry shows the whole subject "fix: crash", because node stores the message as given and
  // nothing strips the type prefix.
  EXPECT_EQ(ok("export_changelog", {{"changelog", changelog}, {"format", "github_release"}}),
            "## Bug Fixes\n\n- fix: crash (2222222)\n\n");
  EXPECT_EQ(err("generate_changelog", {{"commits", commits}, {"commitHashes", Json::array()}, {"version", "v1"}}),
            "No commits selected");

  // An unknown format or type, and a record without a field, fail before anything runs.
  EXPECT_NE(err("export_changelog", {{"changelog", changelog}, {"format", "pdf"}}).find("unknown variant `pdf`"),
            std::string::npos);
  Json bad_type = commits;
  // "feature" is not one of the commit type names, so decoding the commits fails.
  bad_type[0]["commit_type"] = "feature";
  EXPECT_NE(
      err("suggest_version", {{"commits", bad_type}, {"currentVersion", "1.0.0"}}).find("unknown variant `feature`"),
      std::string::npos);
  Json missing = commits;
  // Without "hash" the record cannot be decoded at all.
  missing[0].erase("hash");
  EXPECT_NE(err("generate_changelog", {{"commits", missing}, {"commitHashes", {kH1}}, {"version", "v1"}})
                .find("missing field `hash`"),
            std::string::npos);
  // Optional texts may be left out or null, as the interface sends them back.
  Json lean = commits;
  // With body removed and scope null, the commits still decode. The Feat commit lifts 0.0.0 to
  // 0.1.0.
  lean[0].erase("body");
  lean[0]["scope"] = nullptr;
  EXPECT_EQ(ok("suggest_version", {{"commits", lean}, {"currentVersion", "0.0.0"}}), "0.1.0");
}

}  // namespace
}  // namespace dm::git
