// Which repository files become import candidates, their scores, kinds and names, and how a
// picked file is read into a record.
#include <gtest/gtest.h>

#include "github/candidates.h"
#include "github/import.h"

namespace dm::github {
namespace {

// Each row runs one path through the exclusion check, the scorer and the name derivation; for
// example "SKILL.md" scores 1.0, "rules/.cursorrules" 0.9 and "skills/lint.md" 0.6.
TEST(GitHubCandidates, ExclusionScoreAndName) {
  struct Case {
    const char* path;
    // A nullopt here covers two different outcomes: "node_modules/pkg/SKILL.md" is excluded before
    // scoring, while "docs/guide.md" and "README.md" pass exclusion but get no score.
    std::optional<float> score;  // after exclusion
    // The rows pin the naming rules. A bare SKILL.md takes its folder's name, as "review" does, or
    // the fallback when it has none. A ".skill.md" suffix is stripped only in lower case, so
    // "Deploy.SKILL.md" keeps "Deploy.SKILL".
    const char* name;            // derived with the fallback "tools"
  } cases[] = {
      {"SKILL.md", 1.0f, "tools"},
      {"skills/review/SKILL.md", 1.0f, "review"},
      {"skills/lint.md", 0.6f, "lint"},
      {"prompts/Plan.md", 0.6f, "Plan"},
      {"rules/.cursorrules", 0.9f, "tools"},
      {".cursorrules", 0.9f, "tools"},
      {"docs/guide.md", std::nullopt, "docs"},
      {"deploy.skill.md", 1.0f, "deploy"},
      {"Skills/Deploy.SKILL.md", 1.0f, "Deploy.SKILL"},
      {".claude/skills/fmt/SKILL.md", 1.0f, "fmt"},
      {".cursor/rules/x.md", 0.6f, "x"},
      {"node_modules/pkg/SKILL.md", std::nullopt, "pkg"},
      {"dist/skills/a.md", std::nullopt, "a"},
      {".github/skills/a.md", std::nullopt, "a"},
      {".vscode/SKILL.md", std::nullopt, ".vscode"},
      {"a/venv/b/SKILL.md", std::nullopt, "b"},
      {"README.md", std::nullopt, "README"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Exclusion is checked first, so an excluded path never gets a score even when its file name
    // alone would score 1.0.
    const auto score = is_excluded_repo_path(c.path) ? std::nullopt : score_skill_candidate(c.path);
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(derive_skill_name(c.path, "tools"), c.name);
  }
  // A bare "node_modules" with no file under it is not excluded; exclusion applies only to a file
  // inside such a folder.
  EXPECT_FALSE(is_excluded_repo_path("node_modules"));  // a single segment never is
  // A given name is trimmed and wins over the path. One that is only spaces is ignored, and the
  // name comes from the file instead.
  EXPECT_EQ(derive_skill_name("skills/x.md", "tools", std::string("  Given  ")), "Given");
  EXPECT_EQ(derive_skill_name("skills/x.md", "tools", std::string("   ")), "x");
}

// The path decides first: ".cursorrules" by its name, and any folder containing "Skills" in any
// case, even "my-Skills", means skill_md. Otherwise a front-matter triggers key makes skill_md,
// while a name key alone does not.
TEST(GitHubCandidates, DetectedType) {
  EXPECT_EQ(detected_type("rules/.cursorrules", ""), "cursorrules");
  EXPECT_EQ(detected_type("my-Skills/a.md", "plain"), "skill_md");
  EXPECT_EQ(detected_type("prompts/a.md", "---\ntriggers:\n  - x\n---\nbody"), "skill_md");
  EXPECT_EQ(detected_type("prompts/a.md", "---\nname: x\n---\nbody"), "generic_md");
  EXPECT_EQ(detected_type("prompts/a.md", "# Plain"), "generic_md");
}

TEST(GitHubCandidates, ReadsPickedFilesIntoRecords) {
  const auto with_name = parse_imported_content("skills/review/SKILL.md", "tools",
                                                "---\nname: Code review\ndescription: Reviews code\nplatforms: "
                                                "[cursor, 7]\ntriggers:\n  - review\ntags: x\n---\n\n"
                                                "# Review\n");
  EXPECT_EQ(with_name.name, "Code review");
  EXPECT_EQ(with_name.description, "Reviews code");
  // The non-string entry 7 is dropped from platforms, and the scalar "tags: x" yields no tags at
  // all.
  EXPECT_EQ(with_name.platforms, std::vector<std::string>{"cursor"});
  EXPECT_EQ(with_name.triggers, std::vector<std::string>{"review"});
  EXPECT_TRUE(with_name.tags.empty());
  // The blank line after the front matter and the trailing newline are trimmed from the body.
  EXPECT_EQ(with_name.body, "# Review");

  // An empty description counts as absent and gets the default "Imported skill". With no platforms
  // given, the list defaults to "claude".
  const auto derived = parse_imported_content("skills/review/SKILL.md", "tools", "---\ndescription: ''\n---\nBody\n");
  EXPECT_EQ(derived.name, "review");
  EXPECT_EQ(derived.description, "Imported skill");
  EXPECT_EQ(derived.platforms, std::vector<std::string>{"claude"});

  // The content does not open with front matter, so the whole text, including its trailing "---",
  // is kept as the body unchanged.
  const auto plain = parse_imported_content("skills/lint.md", "tools", "# Lint\n\n| a | b |\n---\n");
  EXPECT_EQ(plain.name, "lint");
  EXPECT_EQ(plain.description, "Imported from GitHub");
  EXPECT_EQ(plain.body, "# Lint\n\n| a | b |\n---\n");

  // The catch checks the message and rethrows, so EXPECT_THROW still sees the runtime_error.
  EXPECT_THROW(
      {
        try {
          parse_imported_content("SKILL.md", "tools", "---\n---\nbody");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Empty YAML");
          throw;
        }
      },
      std::runtime_error);
  // Front matter that fails to parse as YAML throws as well, not only front matter that is empty.
  EXPECT_THROW(parse_imported_content("SKILL.md", "tools", "---\nname: [unclosed\n---\nbody"), std::runtime_error);
}

}  // namespace
}  // namespace dm::github
