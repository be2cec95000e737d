// Fix planner: plans as golden file changes, and applying them through the path guard and the
// door to project files with exclusive creation, links inside followed and links out refused,
// hostile layouts and swaps, and the re-plan checks.
#include "health/fix_planner.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "health/health_fixture.h"
#include "support/layout_checks.h"
#include "support/swap_loop.h"
#include "support/test_env.h"

namespace dm::test {
namespace {

using health::FileChange;

std::string plan_error(const fs::path& dir, const std::string& rule) {
  try {
    health::plan_health_fix(dir, rule);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(planned)";
}

TEST(FixPlanner, TemplatePlans) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "shop-api";
  fs::create_directories(dir);
  auto p = health::plan_health_fix(dir, "no-project-context");
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_EQ(p.changes[0].path, "CLAUDE.md");
  EXPECT_EQ(p.changes[0].action, "create");
  EXPECT_FALSE(p.changes[0].before);
  EXPECT_EQ(p.changes[0].after,
            "# shop-api\n\n## Project Overview\nDescribe your project here.\n\n## Architecture\nDescribe the "
            "architecture.\n\n## Coding Conventions\n- Follow existing patterns\n- Write tests for new features\n");
  // The title comes from the last path component; only a path without one falls back.
  EXPECT_TRUE(
      health::plan_health_fix(fs::path("/"), "no-project-context").changes[0].after.starts_with("# My Project\n"));
  EXPECT_TRUE(health::plan_health_fix(dir / "..", "no-project-context").changes[0].after.starts_with("# My Project\n"));

  p = health::plan_health_fix(dir, "no-claude-dir");
  std::vector<std::string> paths;
  for (const auto& c : p.changes) paths.push_back(c.path + "|" + c.after);
  EXPECT_EQ(paths, (std::vector<std::string>{".claude/skills/|", ".claude/agents/|", ".claude/commands/|"}));

  p = health::plan_health_fix(dir, "no-conventional-commits");
  EXPECT_EQ(p.post_apply_notes, (std::vector<std::string>{"Run this command in the project to use the template:",
                                                          "git config commit.template .gitmessage"}));

  put(dir / "CLAUDE.md", "Be brief.\n");
  p = health::plan_health_fix(dir, "no-copilot-instructions");
  EXPECT_EQ(p.changes[0].after, "# Copilot Instructions\n\nDerived from CLAUDE.md.\n\nBe brief.\n");
}

TEST(FixPlanner, GitignoreIsAppendedOrCreated) {
  TempDir dir;
  auto p = health::plan_health_fix(dir.path(), "no-gitignore-ai");
  EXPECT_EQ(p.changes[0].action, "create");
  EXPECT_EQ(p.changes[0].after, "# AI tool caches\n.claude/cache/\n.cursor/cache/\n");
  put(dir.path() / ".gitignore", "node_modules\n.env");
  p = health::plan_health_fix(dir.path(), "no-gitignore-ai");
  EXPECT_EQ(p.changes[0].action, "append");
  EXPECT_EQ(p.changes[0].before, "node_modules\n.env");
  EXPECT_EQ(p.changes[0].after, "node_modules\n.env\n# AI tool caches\n.claude/cache/\n.cursor/cache/\n");
}

// A skill's body follows the second "---" found anywhere after the opening one.
// The skill's frontmatter ends at a line that is exactly "---": dashes inside a value or a
// fence with more dashes or text do not end it, and a text without both fence lines is all body.
TEST(FixPlanner, SkillBodiesFollowTheClosingFenceLine) {
  const struct {
    const char* skill;
    const char* body;
  } cases[] = {
      {"---\nname: r\n---\n\n  Check.\n", "Check.\n"},
      {"---\nname: r\ndescription: split---lines\n---\nCheck.\n", "Check.\n"},
      {"---\nname: a---b\n---\nCheck.\n", "Check.\n"},
      {"---\r\nname: r\r\n---\r\nCheck.\r\n", "Check.\r\n"},
      {"----\nname: r\n---\nCheck.\n", "----\nname: r\n---\nCheck.\n"},
      {"---\nname: r\n---x\nCheck.\n", "---\nname: r\n---x\nCheck.\n"},
      {"\n---\nname: r\n---\nCheck.\n", "\n---\nname: r\n---\nCheck.\n"},
      {"---\nname: r\nCheck.\n", "---\nname: r\nCheck.\n"},
  };
  const std::string head =
      "---\ndescription: Synced from .claude/skills/r/SKILL.md\nglobs: \nalwaysApply: false\n---\n\n";
  for (const auto& c : cases) {
    TempDir dir;
    put(dir.path() / ".claude/skills/r/SKILL.md", c.skill);
    const auto p = health::plan_health_fix(dir.path(), "cross-provider-gap-cursor");
    ASSERT_EQ(p.changes.size(), 1u);
    EXPECT_EQ(p.changes[0].after, head + c.body) << c.skill;
  }
}

TEST(FixPlanner, SkillsBecomeCursorRules) {
  TempDir dir;
  const fs::path r = dir.path();
  EXPECT_EQ(plan_error(r, "cross-provider-gap-cursor"), "no .claude/skills/ directory — nothing to convert");
  put(r / ".claude/skills/stray.md", "x");
  EXPECT_EQ(plan_error(r, "cross-provider-gap-cursor"), "no skill directories found under .claude/skills/");
  put(r / ".claude/skills/review/SKILL.md", "---\nname: review\n---\n\n  Check the diff.\n");
  fs::create_directories(r / ".claude/skills/empty");
  put(r / ".cursor/rules/review.mdc", "  \n");
  const auto p = health::plan_health_fix(r, "cross-provider-gap-cursor");
  EXPECT_EQ(p.description, "Generate 2 Cursor rule file(s) from your existing Claude skills.");
  ASSERT_EQ(p.changes.size(), 2u);
  EXPECT_EQ(p.changes[0].path, ".cursor/rules/empty.mdc");
  EXPECT_EQ(p.changes[0].action, "create");
  EXPECT_EQ(p.changes[0].after,
            "---\ndescription: Synced from .claude/skills/empty/SKILL.md\nglobs: \nalwaysApply: false\n---\n\n");
  EXPECT_EQ(p.changes[1].action, "overwrite");
  EXPECT_EQ(p.changes[1].before, "  \n");
  EXPECT_EQ(p.changes[1].after,
            "---\ndescription: Synced from .claude/skills/review/SKILL.md\nglobs: \nalwaysApply: false\n---\n\nCheck "
            "the diff.\n");
  put(r / ".cursor/rules/review.mdc", "mine");
  EXPECT_EQ(plan_error(r, "cross-provider-gap-cursor"),
            "refusing to overwrite non-empty .cursor/rules/review.mdc — move or delete it first");
}

TEST(FixPlanner, CursorrulesSplitByHeadingWithUniqueSlugs) {
  TempDir dir;
  const fs::path r = dir.path();
  EXPECT_TRUE(plan_error(r, "oversized-cursorrules").starts_with("read .cursorrules: "));
  put(r / ".cursorrules", "intro text\nno headings\n");
  EXPECT_EQ(plan_error(r, "oversized-cursorrules"), ".cursorrules has no `## ` sections to split on");
  put(r / ".cursorrules",
      "dropped preface\n## Testing & QA\n\nWrite tests.\n\n## API/Style\nREST only.\n## Testing: QA\nAgain.\n## "
      "!!!\nodd\n");
  const auto p = health::plan_health_fix(r, "oversized-cursorrules");
  std::vector<std::string> paths;
  for (const auto& c : p.changes) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{".cursor/rules/testing-qa.mdc", ".cursor/rules/api-style.mdc",
                                             ".cursor/rules/testing-qa-2.mdc", ".cursor/rules/section-4.mdc"}));
  EXPECT_EQ(p.changes[0].after,
            "---\ndescription: Testing & QA split out from .cursorrules\nglobs: \nalwaysApply: true\n---\n\nWrite "
            "tests.\n");
  EXPECT_TRUE(p.description.starts_with("Split your .cursorrules (4 sections)"));
}

TEST(FixPlanner, UnknownRulesHaveNoPlanner) {
  TempDir dir;
  EXPECT_EQ(plan_error(dir.path(), "no-mcp-config"), "no planner for rule_id 'no-mcp-config'");
  EXPECT_EQ(plan_error(dir.path(), "../etc"), "no planner for rule_id '../etc'");
}

TEST(FixPlanner, ApplyWritesInOrderAndRefusesToOverwrite) {
  TempDir dir;
  const fs::path r = dir.path();
  auto apply = [&](const std::string& rule) { return health::apply_fix_changes(r, health::plan_health_fix(r, rule)); };
  EXPECT_EQ(apply("no-project-context"), "Applied 1 change(s): CLAUDE.md");
  const std::string first = slurp(r / "CLAUDE.md");
  // A plan made before the file appeared still refuses to replace it.
  put(r / "CLAUDE.md", first);
  const auto stale = health::FixPreview{"no-project-context", "", {FileChange{"CLAUDE.md", "create", {}, "new"}}, {}};
  EXPECT_THROW(
      {
        try {
          health::apply_fix_changes(r, stale);
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "CLAUDE.md already exists — refusing to overwrite");
          throw;
        }
      },
      std::exception);
  EXPECT_EQ(slurp(r / "CLAUDE.md"), first);

  fs::create_directories(r / ".claude/skills");
  EXPECT_EQ(apply("no-claude-dir"), "Applied 3 change(s): .claude/skills/, .claude/agents/, .claude/commands/");
  EXPECT_TRUE(fs::is_directory(r / ".claude/commands"));

  put(r / ".gitignore", "node_modules");
  EXPECT_EQ(apply("no-gitignore-ai"), "Applied 1 change(s): .gitignore");
  EXPECT_EQ(slurp(r / ".gitignore"), "node_modules\n# AI tool caches\n.claude/cache/\n.cursor/cache/\n");
}

TEST(FixPlanner, AppendRefusesAFileChangedSincePreview) {
  TempDir dir;
  put(dir.path() / ".gitignore", "a\n");
  const auto plan = health::plan_health_fix(dir.path(), "no-gitignore-ai");
  put(dir.path() / ".gitignore", "a\nb\n");
  try {
    health::apply_fix_changes(dir.path(), plan);
    FAIL() << "applied";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), ".gitignore changed since preview — re-open the fix to re-plan");
  }
  EXPECT_EQ(slurp(dir.path() / ".gitignore"), "a\nb\n");
}

TEST(FixPlanner, LinksInsideAreWrittenThroughLinksOutNever) {
  TempDir dir;
  const fs::path r = dir.path() / "proj";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(r);
  fs::create_directories(outside);
  // A dangling link out where a new file would go: the write refuses it instead of following it.
  fs::create_symlink(outside / "CLAUDE.md", r / "CLAUDE.md");
  EXPECT_THROW(health::apply_fix_changes(r, health::plan_health_fix(r, "no-project-context")), std::exception);
  EXPECT_FALSE(fs::exists(outside / "CLAUDE.md"));
  // A linked folder that leads out of the project: the folder is refused in the door's words.
  fs::create_directory_symlink(outside, r / ".github");
  try {
    health::apply_fix_changes(r, health::plan_health_fix(r, "no-copilot-instructions"));
    ADD_FAILURE() << "written through a link out";
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("mkdir .github: ")) << e.what();
    EXPECT_TRUE(refuses_link_out(e.what())) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // A link inside the project at a file that is appended to: the text lands in its target and
  // the link stays a link, so both names show it.
  put(r / "shared" / "ignore", "keep\n");
  fs::create_symlink(r / "shared" / "ignore", r / ".gitignore");
  health::apply_fix_changes(r, health::plan_health_fix(r, "no-gitignore-ai"));
  EXPECT_TRUE(fs::is_symlink(r / ".gitignore"));
  EXPECT_EQ(slurp(r / "shared" / "ignore"), "keep\n\n# AI tool caches\n.claude/cache/\n.cursor/cache/\n");
}

// A file reached through a link that leads out of the project is never read into a plan: the
// plan stops in the door's words, so its text never lands in a new file of the project; a link
// inside the project still counts.
TEST(FixPlanner, TextBehindLinksOutOfTheProjectIsNeverCopied) {
  const std::string secret = "root:x:0:0:SECRET-LINE\n## Section\nSECRET-BODY\n";
  const struct {
    const char* label;
    const char* rule;
    std::function<void(const fs::path& r, const fs::path& outside)> plant;
    std::string error;  // how the refusal starts
  } cases[] = {
      {"CLAUDE.md links out", "no-copilot-instructions",
       [](const fs::path& r, const fs::path& o) { fs::create_symlink(o / "passwd", r / "CLAUDE.md"); },
       "read CLAUDE.md: "},
      {"a skill's SKILL.md links out", "cross-provider-gap-cursor",
       [](const fs::path& r, const fs::path& o) {
         fs::create_directories(r / ".claude/skills/review");
         fs::create_symlink(o / "passwd", r / ".claude/skills/review/SKILL.md");
       },
       "read .claude/skills/review/SKILL.md: "},
      {"a skill folder links out", "cross-provider-gap-cursor",
       [](const fs::path& r, const fs::path& o) {
         put(o / "skill" / "SKILL.md", "---\nname: x\n---\nSECRET-BODY\n");
         fs::create_directories(r / ".claude/skills");
         fs::create_directory_symlink(o / "skill", r / ".claude/skills/review");
       },
       "read skills: "},
      {".cursorrules links out", "oversized-cursorrules",
       [](const fs::path& r, const fs::path& o) { fs::create_symlink(o / "passwd", r / ".cursorrules"); },
       "read .cursorrules: "},
      {".gitignore links out", "no-gitignore-ai",
       [](const fs::path& r, const fs::path& o) { fs::create_symlink(o / "passwd", r / ".gitignore"); },
       "read .gitignore: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path r = dir.path() / "proj";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(r);
    put(outside / "passwd", secret);
    c.plant(r, outside);
    std::string error;
    try {
      const auto plan = health::plan_health_fix(r, c.rule);
      for (const auto& change : plan.changes) EXPECT_EQ(change.after.find("SECRET"), std::string::npos) << change.path;
      health::apply_fix_changes(r, plan);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_TRUE(refuses_link_out(error)) << error;
    EXPECT_EQ(error.find("SECRET"), std::string::npos);
    for (auto it = fs::recursive_directory_iterator(r); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink() || !it->is_regular_file()) continue;
      EXPECT_EQ(slurp(it->path()).find("SECRET"), std::string::npos) << it->path();
    }
    EXPECT_EQ(slurp(outside / "passwd"), secret);
  }
  // The same text behind a link inside the project is used.
  TempDir dir;
  const fs::path r = dir.path() / "proj";
  put(r / "docs" / "context.md", "# Inside\n");
  fs::create_symlink(r / "docs" / "context.md", r / "CLAUDE.md");
  const auto plan = health::plan_health_fix(r, "no-copilot-instructions");
  EXPECT_EQ(plan.changes[0].after, "# Copilot Instructions\n\nDerived from CLAUDE.md.\n\n# Inside\n");
}

class FixCommands : public AppFixture {};

TEST_F(FixCommands, ApplyNeedsAFolderUnderAnAllowedRoot) {
  const fs::path dir = temp_.path() / "work" / "site";
  fs::create_directories(dir);
  const Json args = {{"projectPath", dir.string()}, {"ruleId", "no-agents"}};
  const Json preview = ok("preview_health_fix", args);
  EXPECT_EQ(preview["changes"][0]["path"], ".claude/agents/code-reviewer.md");
  EXPECT_TRUE(err("apply_health_fix", args).find("site") != std::string::npos);
  EXPECT_FALSE(fs::exists(dir / ".claude"));
  ok("add_project", {{"name", "site"}, {"path", dir.string()}, {"platform", "claude"}});
  EXPECT_EQ(ok("apply_health_fix", args), "Applied 1 change(s): .claude/agents/code-reviewer.md");
  EXPECT_TRUE(slurp(dir / ".claude/agents/code-reviewer.md").starts_with("---\nname: code-reviewer\n"));
  EXPECT_EQ(err("apply_health_fix", {{"projectPath", "/"}, {"ruleId", "no-project-context"}}).empty(), false);
  EXPECT_FALSE(fs::exists("/CLAUDE.md"));
}

// Every hostile layout in a registered project, previewed and fixed by the commands for five
// rules in turn: files are read and written where the links inside lead and the links stay
// links, a FIFO or a /proc file is never read, a link leading out stops the fix in the door's
// words, and nothing outside is read or written.
TEST_F(FixCommands, HostileLayouts) {
  const fs::path outside = temp_.path() / "outside";
  const std::string rules[] = {"no-project-context", "no-skills", "cross-provider-gap-cursor",
                               "no-copilot-instructions", "no-gitignore-ai"};
  const std::string exists = "CLAUDE.md already exists — refusing to overwrite";
  // How each fix that does not apply answers, by layout (in the order of hostile_layouts()).
  const std::vector<std::map<std::string, std::string>> refused = {
      {},
      {},
      {},
      {{"no-project-context", exists}},
      {{"no-skills", "mkdir .claude/skills/example: "}, {"cross-provider-gap-cursor", "read skills: "}},
      {{"no-project-context", "write CLAUDE.md: "}, {"no-copilot-instructions", "read CLAUDE.md: "}},
      {{"no-project-context", exists}, {"no-copilot-instructions", "read CLAUDE.md: "}},
      {{"no-project-context", "write CLAUDE.md: "}, {"no-copilot-instructions", "read CLAUDE.md: "}},
  };
  const auto layouts = hostile_layouts();
  ASSERT_EQ(layouts.size(), refused.size());
  for (size_t i = 0; i < layouts.size(); ++i) {
    const HostileLayout& layout = layouts[i];
    SCOPED_TRACE(layout.name);
    make_outside(outside);
    const fs::path dir = temp_.path() / "work" / fmt::format("hostile-{}", i);
    fs::create_directories(dir);
    layout.make(dir, outside);
    ok("add_project", {{"name", fmt::format("hostile {}", i)}, {"path", dir.string()}, {"platform", "claude"}});
    for (const std::string& rule : rules) {
      SCOPED_TRACE(rule);
      const Json args = {{"projectPath", dir.string()}, {"ruleId", rule}};
      const Outcome preview = call("preview_health_fix", args);
      const Outcome applied = call("apply_health_fix", args);
      for (const Outcome* o : {&preview, &applied}) {
        const std::string reply = o->value.dump();
        EXPECT_EQ(reply.find(kOutsideCanary), std::string::npos);
        EXPECT_EQ(reply.find("(os error"), std::string::npos) << reply;
      }
      const auto it = refused[i].find(rule);
      if (it == refused[i].end()) {
        ASSERT_TRUE(applied.ok) << applied.value;
        ASSERT_TRUE(preview.ok) << preview.value;
        for (const auto& change : preview.value["changes"]) {
          const fs::path target = dir / change["path"].get<std::string>();
          if (change["path"].get<std::string>().ends_with('/')) {
            EXPECT_TRUE(fs::is_directory(target)) << target;
            continue;
          }
          ASSERT_TRUE(fs::is_regular_file(target)) << target;   // a FIFO left in place is never opened here
          EXPECT_EQ(slurp(target), change["after"]) << target;  // through the links inside
        }
        continue;
      }
      ASSERT_FALSE(applied.ok);
      const std::string error = applied.value;
      EXPECT_TRUE(error.starts_with(it->second)) << error;
      if (it->second != exists) {
        EXPECT_TRUE(refuses_link_out(error) || error.ends_with(" is not a regular file")) << error;
      }
    }
    for (const auto& link : layout.links) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    EXPECT_TRUE(outside_untouched(outside));
    EXPECT_FALSE(holds_canary(dir));
  }
  // Where the links inside led.
  const fs::path work = temp_.path() / "work";
  EXPECT_TRUE(fs::is_regular_file(work / "hostile-0" / "config/claude/skills/example/SKILL.md"));
  EXPECT_TRUE(fs::is_regular_file(work / "hostile-1" / "rules/example.mdc"));
  EXPECT_TRUE(fs::is_regular_file(work / "hostile-2" / "skills/example/SKILL.md"));
  EXPECT_NE(slurp(work / "hostile-3" / ".github/copilot-instructions.md").find("One text for every assistant."),
            std::string::npos);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(work / "hostile-6" / "CLAUDE.md")));
}

// A sparse gigabyte at CLAUDE.md is refused from its size, before a byte of it is read.
TEST_F(FixCommands, APreviewOfAHugeFileAnswersWithItsSize) {
  const fs::path dir = temp_.path() / "work" / "huge";
  fs::create_directories(dir);
  { std::ofstream(dir / "CLAUDE.md") << ""; }
  ASSERT_EQ(::truncate((dir / "CLAUDE.md").c_str(), 1ll << 30), 0);
  EXPECT_EQ(
      err("preview_health_fix", {{"projectPath", dir.string()}, {"ruleId", "no-copilot-instructions"}}),
      "read CLAUDE.md: " + (dir / "CLAUDE.md").string() + " is larger than the 16 MiB a file read whole may hold");
}

// The project folder (for a link to the data folder), a folder in it and a file name (for
// links out), each exchanged in a loop with a link while fixes are previewed and applied:
// nothing is read from or written to the data folder or outside.
TEST_F(FixCommands, SwapsNeverLeadOut) {
  const fs::path outside = temp_.path() / "outside";
  make_outside(outside);
  const fs::path dir = temp_.path() / "work" / "site";
  put(dir / "CLAUDE.md", "# Site\n");
  fs::create_directories(dir / ".claude");
  ok("add_project", {{"name", "site"}, {"path", dir.string()}, {"platform", "claude"}});
  const struct {
    const char* what;
    fs::path real, link, target;
    const char* rule;
  } cases[] = {
      {"the project folder, for the data folder", dir, temp_.path() / "work" / "data-link", data_dir(), "no-agents"},
      {"a folder, for one outside", dir / ".claude", dir / "claude-out", outside, "no-skills"},
      {"a file name, for the canary outside", dir / "CLAUDE.md", dir / "claude-md-out", outside / "secret",
       "no-copilot-instructions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_symlink(c.target, c.link);
    const Json args = {{"projectPath", dir.string()}, {"ruleId", c.rule}};
    size_t previewed = 0;
    {
      const SwapLoop swap(c.real, c.link);
      for (int i = 0; i < 50; ++i) {
        const Outcome preview = call("preview_health_fix", args);
        const Outcome applied = call("apply_health_fix", args);
        previewed += preview.ok;
        EXPECT_EQ(preview.value.dump().find(kOutsideCanary), std::string::npos);
        EXPECT_EQ(applied.value.dump().find(kOutsideCanary), std::string::npos);
      }
      EXPECT_GT(swap.swaps(), 0u);
    }
    EXPECT_GT(previewed, 0u);
    EXPECT_TRUE(outside_untouched(outside));
    EXPECT_FALSE(holds_canary(dir));
    std::error_code ec;
    for (const char* name : {".claude", ".github"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir() / name, ec))) << name;
  }
}

}  // namespace
}  // namespace dm::test
