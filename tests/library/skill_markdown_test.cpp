/*
 * Tests the skill markdown format both ways. yaml_quote_skill_value and render_skill_markdown
 * write the frontmatter, parse_skill_text reads it back, and read_skill_file opens a file through
 * a ProjectFolder before parsing it. The round-trip test puts a hostile value into every field and
 * requires the parser to return it unchanged, which ties the quoting rules to the reader. Other
 * tests fix the defaults for missing or mistyped fields, the error texts for broken frontmatter,
 * and which files a folder refuses to open.
 */
#include "library/skill_markdown.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/test_env.h"
#include "util/errors.h"
#include "util/project_files.h"
#include "util/uuid.h"

namespace dm {
namespace {

// A value stays bare only when a YAML reader would read it back as the same plain string. Anything
// a YAML 1.1 or 1.2 reader would type as a number, boolean, null, date or time, and anything that
// starts or holds YAML syntax, is put in double quotes. Quotes and backslashes are escaped inside
// them, and tab, CR and LF become escapes.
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

// Pins every byte of the output. The nine arguments map to name, description, version, triggers,
// platforms, tags, author, license and body. An empty list renders as its key followed by a blank
// line, and list items are two-space dash lines. An empty license becomes a quoted empty string,
// and the body follows the closing --- directly.
TEST(SkillMarkdown, RendersTheTemplateExactly) {
  EXPECT_EQ(library::render_skill_markdown("Deploy: staging", "Ships it", "1.0.0", {}, {"claude", "cursor"}, {"ops"},
                                           "user", "", "# Body\n"),
            "---\nname: \"Deploy: staging\"\ndescription: Ships it\nversion: 1.0.0\ntriggers:\n\nplatforms:\n"
            "  - claude\n  - cursor\ntags:\n  - ops\nauthor: user\nlicense: \"\"\n---\n# Body\n");
}

// Each value goes into all eight fields, the three lists included, so quoting is tested both as a
// scalar and as a list item. The set covers YAML indicators, document markers, line and paragraph
// separators, control characters and YAML 1.1 types.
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
    // The path needs no file behind it, because the parser works on the text it is given. The
    // defaults test shows that the id is derived from this path.
    const library::Skill parsed = library::parse_skill_text(text, "/virtual/SKILL.md");
    EXPECT_EQ(parsed.name, value) << text;
    EXPECT_EQ(parsed.description, value);
    EXPECT_EQ(parsed.version, value);
    EXPECT_EQ(parsed.author, value);
    EXPECT_EQ(parsed.license, value);
    EXPECT_EQ(parsed.triggers, std::vector<std::string>{value});
    EXPECT_EQ(parsed.platforms, std::vector<std::string>{value});
    EXPECT_EQ(parsed.tags, std::vector<std::string>{value});
    // "body" has no surrounding whitespace, so the trimming shown in the defaults test leaves it
    // unchanged.
    EXPECT_EQ(parsed.body, "body");
  }
}

// Missing keys and keys of the wrong type fall back to fixed defaults, and unknown keys are
// ignored. A list as the name gives Unnamed Skill, and 2.0, which YAML types as a number, gives
// version 0.0.1. A tag list keeps only its string items, so [x, 3, y] gives x and y. The body
// loses its leading blank line and surrounding spaces.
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
  // The id is a name-based UUID of the path, so the same path always gives the same id.
  EXPECT_EQ(s.id, uuid_v5_url("/p/SKILL.md"));
}

// Text without a --- line opening and another closing the frontmatter is a format error.
// Frontmatter that closes but holds no mapping is Invalid YAML frontmatter. A syntax error passes
// the YAML reader's own message through, with its byte, line and column.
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
      // Reaching this line means nothing was thrown. Only CommandError is caught, so any other
      // exception type fails the test as uncaught.
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
}

// A skill file is read through the door of the folder it lies in: a link inside is followed, and
// what the door refuses (a link out, a folder, a FIFO, a missing file) fails with its words.
TEST(SkillMarkdown, ReadsFilesThroughTheDoorOfTheirFolder) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  // The expected error texts are built from this path, so it must already be in resolved form.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "proj");
  std::ofstream(root / "proj" / "SKILL.md") << "---\nname: From disk\n---\nBody\n";
  std::ofstream(root / "outside.md") << "---\nname: Outside\n---\nSecret\n";
  fs::create_symlink(root / "proj" / "SKILL.md", root / "proj" / "link.md");
  fs::create_symlink(root / "outside.md", root / "proj" / "out.md");
  // A FIFO ending in .md checks that the file type is refused before any read, since opening a
  // FIFO with no writer for reading can block.
  ASSERT_EQ(mkfifo((root / "proj" / "pipe.md").c_str(), 0600), 0);
  const ProjectFolder folder = ProjectFolder::open_resolved(root / "proj", false);

  // The third argument becomes file_path and decides the id. Reading the file directly and through
  // a link inside the folder therefore gives the same id.
  const library::Skill direct = library::read_skill_file(folder, "SKILL.md", "/key/SKILL.md");
  const library::Skill via_link = library::read_skill_file(folder, "link.md", "/key/SKILL.md");
  EXPECT_EQ(direct.name, "From disk");
  EXPECT_EQ(direct.file_path, "/key/SKILL.md");
  EXPECT_EQ(direct.id, via_link.id);
  // raw_content is the whole file text as read, frontmatter included.
  EXPECT_EQ(via_link.raw_content, "---\nname: From disk\n---\nBody\n");

  const struct {
    const char* rel;
    std::string error;
  } refused[] = {
      {"out.md", (root / "proj" / "out.md").string() + " is a link to " + (root / "outside.md").string() +
                     ", outside the project"},
      {"missing.md", (root / "proj" / "missing.md").string() + " does not exist"},
      {"pipe.md", (root / "proj" / "pipe.md").string() + " is not a regular file"},
  };
  for (const auto& r : refused) {
    try {
      library::read_skill_file(folder, r.rel, "/key");
      ADD_FAILURE() << "read " << r.rel;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), r.error) << r.rel;
    }
  }
  std::ofstream(root / "proj" / "latin1.md") << "---\nname: caf\xE9\n---\n";
  // A byte that is not valid UTF-8 makes the read fail. Only the exception type is checked here.
  EXPECT_THROW(library::read_skill_file(folder, "latin1.md", "/key"), CommandError);
}

}  // namespace
}  // namespace dm
