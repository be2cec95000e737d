/*
 * Golden tests for deploy::compile_skill, which turns one library::Skill into a single output file
 * for a named platform and returns its rel_path, file_name and content. Two fixture skills drive
 * most cases: a fully populated one, and a sparse copy with no triggers or tags, which shows which
 * sections and footers disappear when empty. Later tests check the two YAML quoting helpers on
 * their own. They then parse the generated frontmatter back with util/yaml, to prove that awkward
 * user values survive unchanged in every platform's header.
 */
#include "deploy/compiler.h"

#include <gtest/gtest.h>

#include "library/skill_markdown.h"
#include "util/frontmatter.h"
#include "util/yaml.h"

namespace dm {
namespace {

// Fully populated fixture: two triggers, two platforms, two tags, no depends and all footer fields
// set, so every optional section of every format is emitted.
library::Skill review_skill() {
  library::Skill s;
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
library::Skill plain_skill() {
  // Starts from the full skill, so version, author and license stay set while triggers and tags
  // are emptied and one depends entry is added.
  library::Skill s = review_skill();
  s.name = "Commit Style";
  s.description = "Conventional commits for this repo.";
  s.triggers.clear();
  s.tags.clear();
  s.depends = {"git-basics"};
  s.body = "Write commit subjects in the imperative.";
  return s;
}

// The claude target keeps the name's case but puts hyphens for spaces, and writes a folder with
// SKILL.md inside. The frontmatter lists every field in a fixed order, followed by a blank line
// and the raw body.
TEST(Compiler, ClaudeGolden) {
  const auto c = deploy::compile_skill(review_skill(), "claude");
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

  // Empty lists come out as inline "[]", and non-empty ones as block sequences indented two
  // spaces. The key order stays the same whether or not a list is empty.
  const auto p = deploy::compile_skill(plain_skill(), "claude");
  EXPECT_NE(p.content.find("triggers: []\nplatforms:\n  - claude\n  - cursor\ndepends:\n  - git-basics\ntags: []\n"),
            std::string::npos)
      << p.content;
}

// The cursor target uses a lowercased slug with .mdc, and its frontmatter carries only the
// description, an empty globs and alwaysApply false. The other metadata goes in a trailing HTML
// comment: triggers and tags joined with ", ", then version and author, but no license.
TEST(Compiler, CursorGolden) {
  const auto c = deploy::compile_skill(review_skill(), "cursor");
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
  const auto p = deploy::compile_skill(plain_skill(), "cursor");
  // Version and author alone do not bring the metadata comment back; it appears only when there
  // are triggers or tags.
  EXPECT_EQ(p.content,
            "---\ndescription: Conventional commits for this repo.\nglobs: \nalwaysApply: false\n---\n\n"
            "Write commit subjects in the imperative.");
}

// The windsurf target uses a lowercased .md slug. The body is wrapped in a heading with the name,
// the description, Triggers and Tags sections and a Rules heading, and the footer lists Version
// and Author.
TEST(Compiler, WindsurfGolden) {
  const auto c = deploy::compile_skill(review_skill(), "windsurf");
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

  // With version and author also cleared, the whole "---" footer is dropped, and the content ends
  // right after the body with no trailing newline.
  library::Skill bare = plain_skill();
  bare.version.clear();
  bare.author.clear();
  EXPECT_EQ(
      deploy::compile_skill(bare, "windsurf").content,
      "---\ntrigger: model_decision\ndescription: Conventional commits for this repo.\nglobs: []\n---\n\n"
      "# Commit Style\n\nConventional commits for this repo.\n\n## Rules\n\nWrite commit subjects in the imperative.");
}

// These four targets write one shared instruction file whose name does not depend on the skill, so
// codex and opencode both land on AGENTS.md. They differ only in the title, the trigger heading,
// the body heading and the tag heading.
TEST(Compiler, SectionedInstructionFilesGolden) {
  // Unlike the windsurf footer, this footer also carries the license.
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
  // rel_path equals file_name here because no per-skill folder is created for these targets.
  for (const auto& c : cases) {
    const auto out = deploy::compile_skill(review_skill(), c.platform);
    EXPECT_EQ(out.rel_path, c.file) << c.platform;
    EXPECT_EQ(out.file_name, c.file) << c.platform;
    EXPECT_EQ(out.content, c.content) << c.platform;
  }
  // No triggers, no tags: no trigger section and nothing between body and footer.
  EXPECT_EQ(deploy::compile_skill(plain_skill(), "gemini").content,
            "# Gemini Project Context\n\n## Commit Style\n\nConventional commits for this repo.\n\n"
            "## Instructions\n\nWrite commit subjects in the imperative."
            "\n\n---\n\nVersion: 1.2.0\nAuthor: Ana Ortiz\nLicense: MIT\n");
}

// Platform names match case-insensitively but are not trimmed. The CompileError text repeats the
// exact input, so an empty name gives "Unsupported platform: ".
TEST(Compiler, PlatformMatchingAndFileNames) {
  EXPECT_EQ(deploy::compile_skill(review_skill(), "Claude").content,
            deploy::compile_skill(review_skill(), "claude").content);
  EXPECT_EQ(deploy::compile_skill(review_skill(), "CODEX").rel_path, "AGENTS.md");
  // Padding with a single space is enough to make a name unsupported.
  for (const char* bad : {"continue", "aider", "", " claude", "claude "}) {
    try {
      deploy::compile_skill(review_skill(), bad);
      ADD_FAILURE() << "compiled for " << bad;
    } catch (const deploy::CompileError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unsupported platform: ") + bad);
    }
  }

  // Characters other than letters and digits are dropped, and the trailing "!" leaves no hyphen
  // behind. Only the claude path keeps the original case.
  library::Skill s = review_skill();
  s.name = "My Skill!";
  EXPECT_EQ(deploy::compile_skill(s, "claude").rel_path, "My-Skill/SKILL.md");
  EXPECT_EQ(deploy::compile_skill(s, "cursor").rel_path, "my-skill.mdc");
  EXPECT_EQ(deploy::compile_skill(s, "windsurf").rel_path, "my-skill.md");
  // A name with nothing usable left falls back to "unnamed".
  s.name = "!!! ???";
  EXPECT_EQ(deploy::compile_skill(s, "claude").rel_path, "unnamed/SKILL.md");
  // Dots and slashes are removed, runs of them collapse to a single hyphen and leading separators
  // vanish, so the result stays one path segment: "../../etc/passwd" becomes "etc-passwd".
  s.name = "../../etc/passwd";
  EXPECT_EQ(deploy::compile_skill(s, "claude").rel_path, "etc-passwd/SKILL.md");
}

// yaml_quote_scalar leaves plain text bare. It double-quotes anything YAML would split or retype:
// a colon followed by a space, an empty value, leading space, newlines, booleans or numbers.
// Inside the quotes it escapes backslashes and double quotes.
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
  for (const auto& c : cases) EXPECT_EQ(deploy::yaml_quote_scalar(c.value), c.quoted) << c.value;

  // rule_frontmatter_description is stricter and keeps a value bare only when it uses ASCII
  // letters, digits, spaces and the punctuation shown here.
  EXPECT_EQ(deploy::rule_frontmatter_description("Letters, digits 42 and - . / _"), "Letters, digits 42 and - . / _");
  EXPECT_EQ(deploy::rule_frontmatter_description("say \"hi\"\tnow"), "\"say \\\"hi\\\"\\tnow\"");
  EXPECT_EQ(deploy::rule_frontmatter_description("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  // The explicit length 9 keeps the embedded NUL. NUL is written as \0, and other control bytes
  // use \x with two hex digits, so 0x07 becomes \x07.
  EXPECT_EQ(deploy::rule_frontmatter_description(std::string("nul\0bell\x07", 9)), "\"nul\\0bell\\x07\"");
  // In the plain set but not read back as itself by YAML: quoted.
  EXPECT_EQ(deploy::rule_frontmatter_description("a: b"), "\"a: b\"");
  // A leading "- " would read as a list item and "123" as an integer, so both are quoted even
  // though every character is allowed.
  EXPECT_EQ(deploy::rule_frontmatter_description("- item"), "\"- item\"");
  EXPECT_EQ(deploy::rule_frontmatter_description("123"), "\"123\"");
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

// Expects exactly three pieces from frontmatter_splitn, with the YAML between the fences. keep
// owns the parsed tree, so the returned reference lasts only until the next call reuses keep. On
// failure an empty node is returned, so the lookups that follow report mismatches instead of
// crashing.
const yaml::Node& parse_frontmatter(const std::string& content, std::shared_ptr<const yaml::Node>& keep) {
  const auto pieces = frontmatter_splitn(content);
  EXPECT_EQ(pieces.size(), 3u) << content;
  auto doc = yaml::parse_first_document(pieces.size() == 3 ? pieces[1] : "");
  EXPECT_TRUE(doc.has_value());
  keep = doc.value_or(std::make_shared<yaml::Node>());
  return *keep;
}

// Returns marker strings for a missing or non-string node, so a failed EXPECT_EQ shows what was
// found instead of dereferencing null.
std::string scalar(const yaml::Node& doc, std::string_view key) {
  const yaml::Node* n = doc.get(key);
  if (!n) return "<absent>";
  if (!n->is_string()) return "<not a string>";
  return n->value;
}

// Any non-sequence, including a missing key, gives a one-element marker list. Non-string items are
// marked individually.
std::vector<std::string> list(const yaml::Node& doc, std::string_view key) {
  std::vector<std::string> out;
  const yaml::Node* n = doc.get(key);
  if (!n || n->kind != yaml::Node::Kind::Sequence) return {"<not a list>"};
  for (const auto& item : n->items) out.push_back(item->is_string() ? item->value : "<not a string>");
  return out;
}

// Every hostile value goes into every field at once. The claude frontmatter must read back
// exactly, while cursor and windsurf are checked only on the fields they write. A ParseError is
// recorded as a failure so the loop still tries the remaining values.
TEST(Compiler, FrontmatterReadsBackForHostileValues) {
  for (const char* value : kHostile) {
    library::Skill s = review_skill();
    s.name = value;
    s.description = value;
    s.version = value;
    s.author = value;
    s.license = value;
    // The second, plain entry shows that a hostile item does not swallow or merge with its
    // neighbour.
    s.triggers = {value, "plain"};
    s.tags = {value};
    s.depends = {value};
    s.platforms = {value};
    SCOPED_TRACE(::testing::Message() << "value: \"" << value << "\"");

    // Reused for all three parses, so each platform's checks finish before the next parse replaces
    // the tree they point into.
    std::shared_ptr<const yaml::Node> keep;
    try {
      const yaml::Node& claude = parse_frontmatter(deploy::compile_skill(s, "claude").content, keep);
      for (const char* key : {"name", "description", "version", "author", "license"})
        EXPECT_EQ(scalar(claude, key), value) << key;
      EXPECT_EQ(list(claude, "triggers"), (std::vector<std::string>{value, "plain"}));
      for (const char* key : {"tags", "depends", "platforms"})
        EXPECT_EQ(list(claude, key), std::vector<std::string>{value}) << key;

      const yaml::Node& cursor = parse_frontmatter(deploy::compile_skill(s, "cursor").content, keep);
      EXPECT_EQ(scalar(cursor, "description"), value);
      // Confirms that a hostile description does not spill into the next key.
      EXPECT_EQ(cursor.get("alwaysApply")->value, "false");

      const yaml::Node& windsurf = parse_frontmatter(deploy::compile_skill(s, "windsurf").content, keep);
      EXPECT_EQ(scalar(windsurf, "description"), value);
      EXPECT_EQ(scalar(windsurf, "trigger"), "model_decision");
    } catch (const yaml::ParseError& e) {
      ADD_FAILURE() << "invalid YAML: " << e.what();
    }
  }
}

// These strings are booleans, dates, sexagesimal numbers or special keys to YAML 1.1 readers. A
// quoting rule that only follows YAML 1.2 would leave them bare, so every frontmatter must quote
// them.
TEST(CompilerYaml, ValuesYaml11ReadersWouldTypeAreQuotedInEveryFrontmatter) {
  for (const char* value : {"yes", "No", "on", "OFF", "y", "2024-01-01", "1:20", "=", "<<", "tab\there"}) {
    library::Skill s;
    s.name = value;
    s.description = value;
    s.version = "1.0.0";
    s.tags = {value};
    s.body = "Body.";
    const std::string claude = deploy::compile_skill(s, "claude").content;
    // The claude output must use library::yaml_quote_skill_value's exact form, both for the name
    // scalar and for the tag list item.
    const std::string quoted = library::yaml_quote_skill_value(value);
    ASSERT_EQ(quoted.front(), '"') << value;
    EXPECT_NE(claude.find("name: " + quoted + "\n"), std::string::npos) << value << "\n" << claude;
    EXPECT_NE(claude.find("  - " + quoted + "\n"), std::string::npos) << value;
    for (const char* platform : {"cursor", "windsurf"}) {
      const std::string rule = deploy::compile_skill(s, platform).content;
      // For the rule formats only the bare form is ruled out, so any quoting style passes.
      EXPECT_EQ(rule.find("description: " + std::string(value) + "\n"), std::string::npos) << platform << ": " << rule;
    }
  }
}

}  // namespace
}  // namespace dm
