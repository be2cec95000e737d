#include "library/skill_markdown.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.h"
#include "util/errors.h"
#include "util/uuid.h"

namespace dm {
namespace {

TEST(SkillMarkdown, QuotesOnlyWhatNeedsIt) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"word", "word"},
      {"Deploy: staging", "\"Deploy: staging\""},
      {"-leading", "\"-leading\""},
      {"", "\"\""},
      {"a \"quote\" and \\ slash", "\"a \\\"quote\\\" and \\\\ slash\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"has # hash", "\"has # hash\""},
      {"it's", "\"it's\""},
      {" padded", "\" padded\""},
      {"tab\tinside", "\"tab\\tinside\""},
      {"@mention", "\"@mention\""},
      // Plain words YAML would type as something other than a string.
      {"2.0", "\"2.0\""},
      {"true", "\"true\""},
      {"null", "\"null\""},
      {"123", "\"123\""},
      {"~", "\"~\""},
      {"0x1F", "\"0x1F\""},
      {"%directive", "\"%directive\""},
      {"cr\rinside", "\"cr\\rinside\""},
      {"1.0.0", "1.0.0"},
      // Plain scalars that YAML 1.1 readers type: booleans, dates, sexagesimal and other
      // numbers, the merge and value keys.
      {"yes", "\"yes\""},
      {"No", "\"No\""},
      {"on", "\"on\""},
      {"OFF", "\"OFF\""},
      {"y", "\"y\""},
      {"N", "\"N\""},
      {"2024-01-01", "\"2024-01-01\""},
      {"2024-1-5 10:00:00", "\"2024-1-5 10:00:00\""},
      {"1:20", "\"1:20\""},
      {"190:20:30.15", "\"190:20:30.15\""},
      {"1_000", "\"1_000\""},
      {"0b1010", "\"0b1010\""},
      {"0777", "\"0777\""},
      {"=", "\"=\""},
      {"<<", "\"<<\""},
      {".5", "\".5\""},
      // Words that only look close stay bare.
      {"yesterday", "yesterday"},
      {"online", "online"},
      {"v1.2", "v1.2"},
      {"2.1-beta", "2.1-beta"},
      {"==", "=="},
      {"1:70", "\"1:70\""},
  };
  for (const auto& c : cases) EXPECT_EQ(library::yaml_quote_skill_value(c.in), c.out) << c.in;
}

TEST(SkillMarkdown, RendersTheTemplateExactly) {
  EXPECT_EQ(library::render_skill_markdown("Deploy: staging", "Ships it", "1.0.0", {}, {"claude", "cursor"}, {"ops"},
                                           "user", "", "# Body\n"),
            "---\nname: \"Deploy: staging\"\ndescription: Ships it\nversion: 1.0.0\ntriggers:\n\nplatforms:\n"
            "  - claude\n  - cursor\ntags:\n  - ops\nauthor: user\nlicense: \"\"\n---\n# Body\n");
}

TEST(SkillMarkdown, HostileValuesReadBackIdentical) {
  const std::vector<std::string> hostile = {"Deploy: staging",
                                            "-dash",
                                            "\"quoted\"",
                                            "'single'",
                                            "2.0",
                                            "true",
                                            "null",
                                            "line\nbreak",
                                            "emoji \xF0\x9F\x9A\x80",
                                            "[bracket",
                                            "{brace",
                                            "* star",
                                            "& amp",
                                            "!bang",
                                            "|pipe",
                                            ">fold",
                                            "%pct",
                                            "`tick",
                                            "? q",
                                            "trailing ",
                                            "back\\slash",
                                            "cr\r\nlf",
                                            "ctrl\x01"
                                            "char",
                                            "nel\xC2\x85"
                                            "x",
                                            "ls\xE2\x80\xA8"
                                            "x",
                                            "x: y # z",
                                            "---",
                                            "...",
                                            "a --- b",
                                            "0o17",
                                            "-1",
                                            ".inf",
                                            "1e5",
                                            "yes"};
  for (const auto& value : hostile) {
    const std::string text =
        library::render_skill_markdown(value, value, value, {value}, {value}, {value}, value, value, "body");
    const library::Skill parsed = library::parse_skill_text(text, "/virtual/SKILL.md");
    EXPECT_EQ(parsed.name, value) << text;
    EXPECT_EQ(parsed.description, value);
    EXPECT_EQ(parsed.version, value);
    EXPECT_EQ(parsed.author, value);
    EXPECT_EQ(parsed.license, value);
    EXPECT_EQ(parsed.triggers, std::vector<std::string>{value});
    EXPECT_EQ(parsed.platforms, std::vector<std::string>{value});
    EXPECT_EQ(parsed.tags, std::vector<std::string>{value});
    EXPECT_EQ(parsed.body, "body");
  }
}

TEST(SkillMarkdown, ParsingFallsBackToDefaults) {
  const library::Skill s = library::parse_skill_text(
      "---\nunrelated: 1\nversion: 2.0\nname: [a, b]\ntags: [x, 3, y]\n---\n\n  Body  \n", "/p/SKILL.md");
  EXPECT_EQ(s.name, "Unnamed Skill");
  EXPECT_EQ(s.description, "No description");
  EXPECT_EQ(s.version, "0.0.1");
  EXPECT_EQ(s.author, "Unknown");
  EXPECT_EQ(s.license, "MIT");
  EXPECT_FALSE(s.source_url);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(s.triggers.empty());
  EXPECT_EQ(s.body, "Body");
  EXPECT_EQ(s.artifact_type, "skill");
  EXPECT_EQ(s.id, uuid_v5_url("/p/SKILL.md"));
}

TEST(SkillMarkdown, ParseErrors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"no frontmatter at all", "Invalid skill file format: missing frontmatter"},
      {"---\nname: a\n", "Invalid skill file format: missing frontmatter"},
      {"---\n---\nbody", "Invalid YAML frontmatter"},
      {"---\n# only a comment\n---\nbody", "Invalid YAML frontmatter"},
      {"---\nname: [unclosed\n---\n", "did not find expected ',' or ']' at byte 16 line 2 column 1"},
  };
  for (const auto& c : cases) {
    try {
      library::parse_skill_text(c.text, "/p");
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
}

TEST(SkillMarkdown, ParsesFilesByCanonicalPath) {
  test::TempDir dir;
  const auto file = dir.path() / "SKILL.md";
  std::ofstream(file) << "---\nname: From disk\n---\nBody\n";
  std::filesystem::create_symlink(file, dir.path() / "link.md");

  const library::Skill direct = library::parse_skill_markdown(file.string());
  const library::Skill via_link = library::parse_skill_markdown((dir.path() / "link.md").string());
  EXPECT_EQ(direct.name, "From disk");
  EXPECT_EQ(direct.file_path, std::filesystem::canonical(file).string());
  EXPECT_EQ(direct.id, via_link.id);
  EXPECT_EQ(direct.raw_content, "---\nname: From disk\n---\nBody\n");

  EXPECT_THROW(library::parse_skill_markdown((dir.path() / "missing.md").string()), CommandError);
  EXPECT_THROW(library::parse_skill_markdown(dir.path().string()), CommandError);
}

}  // namespace
}  // namespace dm
