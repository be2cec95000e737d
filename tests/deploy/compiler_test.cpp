#include "deploy/compiler.h"

#include <gtest/gtest.h>

#include "library/skill_markdown.h"
#include "util/frontmatter.h"
#include "util/yaml.h"

namespace dm {
namespace {

Skill review_skill() {
  Skill s;
  s.id = "5b0c8d2e-7f31-4c55-9a57-1d2e3f4a5b6c";
  s.name = "Review Pull Requests";
  s.description = "Use when reviewing a pull request, checks tests and naming.";
  s.version = "1.2.0";
  s.triggers = {"review", "pull request"};
  s.platforms = {"claude", "cursor"};
  s.tags = {"code-review", "quality"};
  s.author = "Ana Ortiz";
  s.license = "MIT";
  s.body = "# Review checklist\n\n- Run the tests.\n- Read the diff twice.";
  return s;
}

// A skill with no triggers and no tags.
Skill plain_skill() {
  Skill s = review_skill();
  s.name = "Commit Style";
  s.description = "Conventional commits for this repo.";
  s.triggers.clear();
  s.tags.clear();
  s.depends = {"git-basics"};
  s.body = "Write commit subjects in the imperative.";
  return s;
}

TEST(Compiler, ClaudeGolden) {
  const auto c = compile_skill(review_skill(), "claude");
  EXPECT_EQ(c.rel_path, "Review-Pull-Requests/SKILL.md");
  EXPECT_EQ(c.file_name, "SKILL.md");
  EXPECT_EQ(c.content,
            "---\n"
            "name: Review Pull Requests\n"
            "description: Use when reviewing a pull request, checks tests and naming.\n"
            "version: 1.2.0\n"
            "triggers:\n  - review\n  - pull request\n"
            "platforms:\n  - claude\n  - cursor\n"
            "depends: []\n"
            "tags:\n  - code-review\n  - quality\n"
            "author: Ana Ortiz\n"
            "license: MIT\n"
            "---\n"
            "\n"
            "# Review checklist\n\n- Run the tests.\n- Read the diff twice.");

  const auto p = compile_skill(plain_skill(), "claude");
  EXPECT_NE(p.content.find("triggers: []\nplatforms:\n  - claude\n  - cursor\ndepends:\n  - git-basics\ntags: []\n"),
            std::string::npos)
      << p.content;
}

TEST(Compiler, CursorGolden) {
  const auto c = compile_skill(review_skill(), "cursor");
  EXPECT_EQ(c.rel_path, "review-pull-requests.mdc");
  EXPECT_EQ(c.file_name, "review-pull-requests.mdc");
  EXPECT_EQ(c.content,
            "---\n"
            "description: Use when reviewing a pull request, checks tests and naming.\n"
            "globs: \n"
            "alwaysApply: false\n"
            "---\n"
            "\n"
            "# Review checklist\n\n- Run the tests.\n- Read the diff twice."
            "\n\n<!-- Dunmarrow metadata\n"
            "triggers: review, pull request\n"
            "tags: code-review, quality\n"
            "version: 1.2.0\n"
            "author: Ana Ortiz\n"
            "-->\n");

  // Without triggers and tags there is no metadata comment, version and author notwithstanding.
  const auto p = compile_skill(plain_skill(), "cursor");
  EXPECT_EQ(p.content,
            "---\ndescription: Conventional commits for this repo.\nglobs: \nalwaysApply: false\n---\n\n"
            "Write commit subjects in the imperative.");
}

TEST(Compiler, WindsurfGolden) {
  const auto c = compile_skill(review_skill(), "windsurf");
  EXPECT_EQ(c.rel_path, "review-pull-requests.md");
  EXPECT_EQ(c.content,
            "---\n"
            "trigger: model_decision\n"
            "description: Use when reviewing a pull request, checks tests and naming.\n"
            "globs: []\n"
            "---\n\n"
            "# Review Pull Requests\n\n"
            "Use when reviewing a pull request, checks tests and naming.\n\n"
            "## Triggers\n\n- review\n- pull request\n\n"
            "## Tags\n\n- code-review\n- quality\n\n"
            "## Rules\n\n"
            "# Review checklist\n\n- Run the tests.\n- Read the diff twice."
            "\n\n---\n\nVersion: 1.2.0\n"
            "Author: Ana Ortiz\n");

  Skill bare = plain_skill();
  bare.version.clear();
  bare.author.clear();
  EXPECT_EQ(
      compile_skill(bare, "windsurf").content,
      "---\ntrigger: model_decision\ndescription: Conventional commits for this repo.\nglobs: []\n---\n\n"
      "# Commit Style\n\nConventional commits for this repo.\n\n## Rules\n\nWrite commit subjects in the imperative.");
}

TEST(Compiler, SectionedInstructionFilesGolden) {
  const std::string tail = "\n\n---\n\nVersion: 1.2.0\nAuthor: Ana Ortiz\nLicense: MIT\n";
  const std::string body = "# Review checklist\n\n- Run the tests.\n- Read the diff twice.";
  const std::string head = "## Review Pull Requests\n\nUse when reviewing a pull request, checks tests and naming.\n\n";
  const struct {
    const char* platform;
    const char* file;
    std::string content;
  } cases[] = {
      {"copilot", "copilot-instructions.md",
       "# GitHub Copilot Instructions\n\n" + head + "## When to Use\n\n- review\n- pull request\n\n" +
           "## Instructions\n\n" + body + "\n\n## Related Tags\n\n- code-review\n- quality\n" + tail},
      {"codex", "AGENTS.md",
       "# Codex Project Instructions\n\n" + head + "## When to Use\n\n- review\n- pull request\n\n" +
           "## Instructions\n\n" + body + "\n\n## Tags\n\n- code-review\n- quality\n" + tail},
      {"gemini", "GEMINI.md",
       "# Gemini Project Context\n\n" + head + "## Apply When\n\n- review\n- pull request\n\n" + "## Instructions\n\n" +
           body + "\n\n## Tags\n\n- code-review\n- quality\n" + tail},
      {"opencode", "AGENTS.md",
       "# OpenCode Project Rules\n\n" + head + "## When to Use\n\n- review\n- pull request\n\n" + "## Rules\n\n" +
           body + "\n\n## Tags\n\n- code-review\n- quality\n" + tail},
  };
  for (const auto& c : cases) {
    const auto out = compile_skill(review_skill(), c.platform);
    EXPECT_EQ(out.rel_path, c.file) << c.platform;
    EXPECT_EQ(out.file_name, c.file) << c.platform;
    EXPECT_EQ(out.content, c.content) << c.platform;
  }
  // No triggers, no tags: no trigger section and nothing between body and footer.
  EXPECT_EQ(compile_skill(plain_skill(), "gemini").content,
            "# Gemini Project Context\n\n## Commit Style\n\nConventional commits for this repo.\n\n"
            "## Instructions\n\nWrite commit subjects in the imperative."
            "\n\n---\n\nVersion: 1.2.0\nAuthor: Ana Ortiz\nLicense: MIT\n");
}

TEST(Compiler, PlatformMatchingAndFileNames) {
  EXPECT_EQ(compile_skill(review_skill(), "Claude").content, compile_skill(review_skill(), "claude").content);
  EXPECT_EQ(compile_skill(review_skill(), "CODEX").rel_path, "AGENTS.md");
  for (const char* bad : {"continue", "aider", "", " claude", "claude "}) {
    try {
      compile_skill(review_skill(), bad);
      ADD_FAILURE() << "compiled for " << bad;
    } catch (const CompileError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unsupported platform: ") + bad);
    }
  }

  Skill s = review_skill();
  s.name = "My Skill!";
  EXPECT_EQ(compile_skill(s, "claude").rel_path, "My-Skill/SKILL.md");
  EXPECT_EQ(compile_skill(s, "cursor").rel_path, "my-skill.mdc");
  EXPECT_EQ(compile_skill(s, "windsurf").rel_path, "my-skill.md");
  s.name = "!!! ???";
  EXPECT_EQ(compile_skill(s, "claude").rel_path, "unnamed/SKILL.md");
  s.name = "../../etc/passwd";
  EXPECT_EQ(compile_skill(s, "claude").rel_path, "etc-passwd/SKILL.md");
}

TEST(Compiler, ScalarQuoting) {
  const struct {
    const char* value;
    const char* quoted;
  } cases[] = {
      {"plain words", "plain words"},
      {"a: b", "\"a: b\""},
      {"", "\"\""},
      {" leading", "\" leading\""},
      {"two\nlines", "\"two\\nlines\""},
      {"back\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\""},
      {"true", "\"true\""},
      {"2.0", "\"2.0\""},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_quote_scalar(c.value), c.quoted) << c.value;

  EXPECT_EQ(rule_frontmatter_description("Letters, digits 42 and - . / _"), "Letters, digits 42 and - . / _");
  EXPECT_EQ(rule_frontmatter_description("say \"hi\"\tnow"), "\"say \\\"hi\\\"\\tnow\"");
  EXPECT_EQ(rule_frontmatter_description("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(rule_frontmatter_description(std::string("nul\0bell\x07", 9)), "\"nul\\0bell\\x07\"");
  // In the plain set but not read back as itself by YAML: quoted.
  EXPECT_EQ(rule_frontmatter_description("a: b"), "\"a: b\"");
  EXPECT_EQ(rule_frontmatter_description("- item"), "\"- item\"");
  EXPECT_EQ(rule_frontmatter_description("123"), "\"123\"");
}

// Values a user can type into a skill that YAML would misread if written bare.
const char* const kHostile[] = {
    "a: b",
    "\"quoted\" start",
    "'single",
    "- dash",
    "[list]",
    "{map: 1}",
    "true",
    "null",
    "~",
    "2.0",
    "0x1F",
    "#hash",
    " leading",
    "trailing ",
    "multi\nline",
    "tab\there",
    "back\\",
    "@at",
    "`tick",
    "%pct",
    "*star",
    "&anchor",
    "!tag",
    "|pipe",
    ">folded",
    "?q",
    "",
    "---",
    "...",
    "k: v # c",
    "a #b",
    "\xC3\xBCn\xC3\xAF",
    "rocket \xF0\x9F\x9A\x80",
    "\r\nCRLF",
    "ctl\x01x",
    "del\x7F",
    "ls\xE2\x80\xA8x",
    "bom\xEF\xBB\xBFx",
    ",comma",
    ": colon",
    "yes",
};

const yaml::Node& parse_frontmatter(const std::string& content, std::shared_ptr<const yaml::Node>& keep) {
  const auto pieces = frontmatter_splitn(content);
  EXPECT_EQ(pieces.size(), 3u) << content;
  auto doc = yaml::parse_first_document(pieces.size() == 3 ? pieces[1] : "");
  EXPECT_TRUE(doc.has_value());
  keep = doc.value_or(std::make_shared<yaml::Node>());
  return *keep;
}

std::string scalar(const yaml::Node& doc, std::string_view key) {
  const yaml::Node* n = doc.get(key);
  if (!n) return "<absent>";
  if (!n->is_string()) return "<not a string>";
  return n->value;
}

std::vector<std::string> list(const yaml::Node& doc, std::string_view key) {
  std::vector<std::string> out;
  const yaml::Node* n = doc.get(key);
  if (!n || n->kind != yaml::Node::Kind::Sequence) return {"<not a list>"};
  for (const auto& item : n->items) out.push_back(item->is_string() ? item->value : "<not a string>");
  return out;
}

TEST(Compiler, FrontmatterReadsBackForHostileValues) {
  for (const char* value : kHostile) {
    Skill s = review_skill();
    s.name = value;
    s.description = value;
    s.version = value;
    s.author = value;
    s.license = value;
    s.triggers = {value, "plain"};
    s.tags = {value};
    s.depends = {value};
    s.platforms = {value};
    SCOPED_TRACE(::testing::Message() << "value: \"" << value << "\"");

    std::shared_ptr<const yaml::Node> keep;
    try {
      const yaml::Node& claude = parse_frontmatter(compile_skill(s, "claude").content, keep);
      for (const char* key : {"name", "description", "version", "author", "license"})
        EXPECT_EQ(scalar(claude, key), value) << key;
      EXPECT_EQ(list(claude, "triggers"), (std::vector<std::string>{value, "plain"}));
      for (const char* key : {"tags", "depends", "platforms"})
        EXPECT_EQ(list(claude, key), std::vector<std::string>{value}) << key;

      const yaml::Node& cursor = parse_frontmatter(compile_skill(s, "cursor").content, keep);
      EXPECT_EQ(scalar(cursor, "description"), value);
      EXPECT_EQ(cursor.get("alwaysApply")->value, "false");

      const yaml::Node& windsurf = parse_frontmatter(compile_skill(s, "windsurf").content, keep);
      EXPECT_EQ(scalar(windsurf, "description"), value);
      EXPECT_EQ(scalar(windsurf, "trigger"), "model_decision");
    } catch (const yaml::ParseError& e) {
      ADD_FAILURE() << "invalid YAML: " << e.what();
    }
  }
}

TEST(Compiler, MarkerSlugs) {
  EXPECT_EQ(marker_slug("Codex"), "codex");
  EXPECT_EQ(marker_slug("5B0C-x_y.z"), "5b0c-x_y.z");
  EXPECT_EQ(marker_slug("a b--"), "a-b");
  EXPECT_EQ(marker_slug("--> evil <!--"), "evil");
  EXPECT_EQ(marker_slug("\xC3\xA9t\xC3\xA9"), "t");  // one "-" per character, then trimmed
  EXPECT_EQ(marker_slug("a\xC3\xA9\xC3\xA9z"), "a--z");
  EXPECT_EQ(marker_slug("***"), "unnamed");
  EXPECT_EQ(marker_start("Gemini", "ID 1"), "<!-- dunmarrow:start platform=gemini skill=id-1 -->");
  EXPECT_EQ(marker_end("gemini", "id-1"), "<!-- dunmarrow:end platform=gemini skill=id-1 -->");
}

// ---- Merge blocks ----

const std::string kX = "x-skill";
const std::string kY = "y-skill";

std::string block(const std::string& platform, const std::string& id, const std::string& content) {
  return marker_start(platform, id) + "\n" + content + "\n" + marker_end(platform, id);
}

TEST(MergeBlocks, FirstBlockInMissingOrBlankFile) {
  const std::string b = block("codex", kX, "body");
  EXPECT_EQ(merge_marker_block(std::nullopt, "codex", kX, "body"), b + "\n");
  EXPECT_EQ(merge_marker_block(std::string(""), "codex", kX, "body"), b + "\n");
  EXPECT_EQ(merge_marker_block(std::string(" \n\r\n\t"), "codex", kX, "body"), b + "\n");
  // The content is trimmed inside the block.
  EXPECT_EQ(merge_marker_block(std::nullopt, "codex", kX, "\n\n  body  \n\n"), block("codex", kX, "body") + "\n");
}

TEST(MergeBlocks, AppendSecondAndReplaceInPlace) {
  const std::string user = "# Team notes\n\nWe use tabs.";
  std::string text = merge_marker_block(user + "\n", "codex", kX, "x1");
  EXPECT_EQ(text, user + "\n\n" + block("codex", kX, "x1") + "\n");
  text = merge_marker_block(text, "codex", kY, "y1");
  EXPECT_EQ(text, user + "\n\n" + block("codex", kX, "x1") + "\n\n" + block("codex", kY, "y1") + "\n");
  text = merge_marker_block(text, "codex", kX, "x2\nmore");
  EXPECT_EQ(text, user + "\n\n" + block("codex", kX, "x2\nmore") + "\n\n" + block("codex", kY, "y1") + "\n");
  // Redeploying the same content changes nothing.
  EXPECT_EQ(merge_marker_block(text, "codex", kX, "x2\nmore"), text);
  // Another platform's block for the same skill is a different block (codex and opencode share AGENTS.md).
  const std::string both = merge_marker_block(text, "opencode", kX, "o1");
  EXPECT_EQ(both, text + "\n" + block("opencode", kX, "o1") + "\n");
  EXPECT_EQ(merge_marker_block(both, "codex", kX, "x3"), user + "\n\n" + block("codex", kX, "x3") + "\n\n" +
                                                             block("codex", kY, "y1") + "\n\n" +
                                                             block("opencode", kX, "o1") + "\n");
}

TEST(MergeBlocks, UserTextAroundBlocksSurvivesByteForByte) {
  const std::string start = marker_start("gemini", kX);
  // Each case: the prior file, and the pieces of user text that must come through every
  // deploy unchanged (the blank lines where text meets a block are the only thing normalised).
  const struct {
    const char* label;
    std::string prior;
    std::vector<std::string> kept;
  } cases[] = {
      {"no trailing newline", "# Context\nUse pnpm, never npm.", {"# Context\nUse pnpm, never npm."}},
      {"CRLF",
       "# Context\r\nUse pnpm.\r\n\r\n- item one\r\n- item two\r\n",
       {"# Context\r\nUse pnpm.\r\n\r\n- item one\r\n- item two"}},
      {"trailing blanks", "Intro paragraph.   \n\n\n\n", {"Intro paragraph."}},
      {"unmatched start marker",
       "Intro.\n" + start + "\nhand-written notes after a stray marker\n",
       {"Intro.\n" + start + "\nhand-written notes after a stray marker"}},
      {"other skills' blocks",
       "Top text.\n\n" + block("gemini", kY, "y body") + "\n\nBottom text\r\n",
       {"Top text.", block("gemini", kY, "y body"), "Bottom text"}},
      {"indented after",
       "Before.\n\n" + block("gemini", "z", "z") + "\n    code stays indented\n",
       {"Before.", "\n    code stays indented"}},
      {"unicode",
       "Zusammenfassung: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x80\x94 \xF0\x9F\x93\x9D",
       {"\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x80\x94 \xF0\x9F\x93\x9D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = c.prior;
    const std::vector<std::pair<std::string, std::string>> deploys = {
        {kX, "first"}, {kY + "2", "other skill"}, {kX, "second\n\nversion"}, {kX, "third"}};
    for (const auto& [id, content] : deploys) {
      text = merge_marker_block(text, "gemini", id, content);
      for (const auto& piece : c.kept)
        EXPECT_NE(text.find(piece), std::string::npos) << "lost: " << piece << "\nin:\n" << text;
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
      EXPECT_FALSE(text.ends_with("\n\n"));
    }
    // Exactly one X block, holding the latest content.
    const std::string xb = block("gemini", kX, "third");
    const size_t at = text.find(xb);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(marker_end("gemini", kX), at + xb.size()), std::string::npos) << text;
    EXPECT_EQ(text.find("second"), std::string::npos);
    // Text that led the file still leads it.
    if (c.prior.starts_with(c.kept.front())) {
      EXPECT_TRUE(text.starts_with(c.kept.front())) << text;
    }
  }
}

TEST(MergeBlocks, StrayStartMarkerNeverSwallowsUserText) {
  const std::string start = marker_start("codex", kX);
  const std::string end = marker_end("codex", kX);
  // A stray start marker above the real block: the block is the part from the nearest start
  // before the end marker; the notes between stay.
  const std::string prior = "Head\n\n" + start + "\nnotes the user wrote\n\n" + start + "\nold\n" + end + "\n\nTail\n";
  EXPECT_EQ(merge_marker_block(prior, "codex", kX, "new"),
            "Head\n\n" + start + "\nnotes the user wrote\n\n" + start + "\nnew\n" + end + "\n\nTail\n");

  // A start without any end: the block is appended and the stray marker stays.
  const std::string orphan = "Head\n" + start + "\nkeep this\n";
  const std::string once = merge_marker_block(orphan, "codex", kX, "v1");
  EXPECT_EQ(once, "Head\n" + start + "\nkeep this\n\n" + start + "\nv1\n" + end + "\n");
  EXPECT_EQ(merge_marker_block(once, "codex", kX, "v2"),
            "Head\n" + start + "\nkeep this\n\n" + start + "\nv2\n" + end + "\n");

  // An end marker before any start is user text too.
  const std::string early_end = end + "\nstray end above\n";
  EXPECT_EQ(merge_marker_block(early_end, "codex", kX, "v1"),
            end + "\nstray end above\n\n" + start + "\nv1\n" + end + "\n");
}

TEST(MergeBlocks, CrlfFileKeepsItsLinesAndGainsOneLineFeedAtTheEnd) {
  const std::string prior = "# Rules\r\n\r\nAlways run make check.\r\n";
  const std::string out = merge_marker_block(prior, "copilot", kX, "c1");
  EXPECT_EQ(out, "# Rules\r\n\r\nAlways run make check.\n\n" + block("copilot", kX, "c1") + "\n");
  const std::string again = merge_marker_block(out, "copilot", kX, "c2");
  EXPECT_EQ(again, "# Rules\r\n\r\nAlways run make check.\n\n" + block("copilot", kX, "c2") + "\n");
  // Text after the block written with CRLF keeps its own line ends.
  const std::string with_after = again + "After one\r\nAfter two\r\n";
  EXPECT_EQ(merge_marker_block(with_after, "copilot", kX, "c3"),
            "# Rules\r\n\r\nAlways run make check.\n\n" + block("copilot", kX, "c3") + "\n\nAfter one\r\nAfter two\n");
}

// Merging many blocks in one go gives the very bytes of merging them one after another, for
// files with and without blocks, user text around them, and markers that do not pair up.
TEST(MergeBlocks, ManyAtOnceEqualsOneAfterAnother) {
  const std::string a1 = marker_start("codex", "a") + "\nold a\n" + marker_end("codex", "a");
  const std::string b1 = marker_start("codex", "b") + "\nold b\n" + marker_end("codex", "b");
  const std::optional<std::string> files[] = {
      std::nullopt,
      std::string(),
      std::string(" \n\t\n"),
      std::string("# Team rules\r\n\r\nBe kind.\r\n"),
      "# Head\n\n" + a1 + "\n\n" + b1 + "\n",
      "# Head  \n\n\n" + a1 + "\r\n\r\nbetween\n" + b1 + "\n\n## Tail by hand\n\n\n",
      a1 + b1,
      "\n\n" + b1 + "   \n",
      "intro\n" + marker_start("codex", "a") + "\nstray start, no end\n",
      "dup\n" + a1 + "\n\n" + a1 + "\n",
      std::string("<!-- dunmarrow:start platform=codex skill=Z -->\nnot a slug\n<!-- dunmarrow:end platform=codex "
                  "skill=Z -->\n"),
  };
  struct Merge {
    std::string platform, skill_id, content;
  };
  const std::vector<std::vector<Merge>> runs = {
      {{"codex", "a", "new a"}},
      {{"codex", "a", "new a\r\n"}, {"codex", "b", "  new b  "}, {"codex", "c", "c\n\nwith lines"}},
      {{"codex", "c", "c"}, {"codex", "a", "a2"}, {"codex", "c", "c again"}, {"opencode", "a", "oc"}},
      {{"codex", "A", "upper"}, {"codex", "a", "lower"}, {"codex", "b", "ünïcode\u2003"}},
      {{"codex", "b", "body quoting " + marker_start("codex", "a")}, {"codex", "a", "a"}},
      {{"codex", "a", "ends with an end marker\n" + marker_end("codex", "a")}, {"codex", "b", "b"}},
  };
  for (size_t f = 0; f < std::size(files); ++f) {
    for (size_t r = 0; r < runs.size(); ++r) {
      std::optional<std::string> one_by_one = files[f];
      std::vector<MarkerMerge> at_once;
      for (const auto& m : runs[r]) {
        one_by_one = merge_marker_block(one_by_one, m.platform, m.skill_id, m.content);
        at_once.push_back({m.platform, m.skill_id, m.content});
      }
      EXPECT_EQ(merge_marker_blocks(files[f], at_once), *one_by_one) << "file " << f << ", run " << r;
    }
  }
}

TEST(CompilerYaml, ValuesYaml11ReadersWouldTypeAreQuotedInEveryFrontmatter) {
  for (const char* value : {"yes", "No", "on", "OFF", "y", "2024-01-01", "1:20", "=", "<<", "tab\there"}) {
    Skill s;
    s.name = value;
    s.description = value;
    s.version = "1.0.0";
    s.tags = {value};
    s.body = "Body.";
    const std::string claude = compile_skill(s, "claude").content;
    const std::string quoted = yaml_quote_skill_value(value);
    ASSERT_EQ(quoted.front(), '"') << value;
    EXPECT_NE(claude.find("name: " + quoted + "\n"), std::string::npos) << value << "\n" << claude;
    EXPECT_NE(claude.find("  - " + quoted + "\n"), std::string::npos) << value;
    for (const char* platform : {"cursor", "windsurf"}) {
      const std::string rule = compile_skill(s, platform).content;
      EXPECT_EQ(rule.find("description: " + std::string(value) + "\n"), std::string::npos) << platform << ": " << rule;
    }
  }
}

TEST(CompilerMarkers, DeployedBlocksAreLeftOutOfCollectedText) {
  const std::string a = marker_start("codex", "a") + "\n# A\n" + marker_end("codex", "a");
  const std::string b = marker_start("codex", "b") + "\nB\n" + marker_end("codex", "b");
  const struct {
    std::string in, out;
  } cases[] = {
      {"# Mine\n\nKeep this.\n\n" + a + "\n\n" + b + "\n", "# Mine\n\nKeep this.\n"},
      {a + "\n\n# Mine\n\n" + b + "\n\nTail.\n", "# Mine\n\nTail.\n"},
      {a + "\n" + b + "\n", ""},
      // A start without its end keeps everything after it; ends of another skill do not close it.
      {"Top\n" + marker_start("codex", "a") + "\nmine\n" + marker_end("codex", "b") + "\n",
       "Top\n" + marker_start("codex", "a") + "\nmine\n" + marker_end("codex", "b") + "\n"},
      {"x\r\n" + marker_start("codex", "a") + "\r\nA\r\n" + marker_end("codex", "a") + "\r\n", "x\r\n"},
      {"No markers at all", "No markers at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_deployed_blocks(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dm
