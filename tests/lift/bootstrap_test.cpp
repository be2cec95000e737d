// Project bootstrap: counts on an empty folder and again, exact context files, links never
// followed, the path guard, and the stack presets.
#include "lift/bootstrap.h"

#include <gtest/gtest.h>

#include "deploy/deploy_fixture.h"

namespace dm::lift {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class Bootstrap : public test::DeployFixture {
 protected:
  void SetUp() override {
    DeployFixture::SetUp();
    folder_ = temp_.path() / "fresh";
    fs::create_directories(folder_);
    ok("add_project", {{"name", "fresh"}, {"path", folder_.string()}, {"platform", "claude"}});
  }
  Json config(Json providers) {
    return {{"config",
             {{"project_path", folder_.string()},
              {"project_name", "Demo"},
              {"project_description", "A demo app"},
              {"providers", providers},
              {"stack_preset", nullptr},
              {"skill_ids", Json::array()},
              {"conventions", "- Be nice"}}}};
  }
  fs::path folder_;
};

TEST_F(Bootstrap, CountsOnAnEmptyFolderAndAgain) {
  const Json first = ok("bootstrap_project", config({"claude", "cursor"}));
  EXPECT_EQ(first, Json({{"directories_created", {".claude", ".cursor"}},
                         {"files_created", {"CLAUDE.md", ".cursorrules"}},
                         {"skills_deployed", 0},
                         {"success", true},
                         {"message", "Project bootstrapped: 4 directories, 2 files created"}}));
  for (const char* sub : {".claude/skills", ".claude/agents", ".claude/commands", ".cursor/rules", ".cursor/prompts"})
    EXPECT_TRUE(fs::is_directory(folder_ / sub)) << sub;
  EXPECT_EQ(read_file(folder_ / "CLAUDE.md"),
            "# Demo\n\n## Description\nA demo app\n\n## Coding Conventions\n- Be nice\n");

  write_file(folder_ / "CLAUDE.md", "edited by hand\n");
  const Json again = ok("bootstrap_project", config({"claude", "cursor"}));
  EXPECT_EQ(again["directories_created"], Json::array());
  EXPECT_EQ(again["files_created"], Json::array());
  EXPECT_EQ(again["message"], "Project bootstrapped: 2 directories, 0 files created");
  EXPECT_EQ(read_file(folder_ / "CLAUDE.md"), "edited by hand\n");

  EXPECT_EQ(ok("bootstrap_project", config({"clade"}))["message"],
            "Project bootstrapped: 1 directories, 0 files created");
  EXPECT_EQ(ok("bootstrap_project", config(Json::array()))["message"],
            "Project bootstrapped: 0 directories, 0 files created");

  const Json more = ok("bootstrap_project", config({"copilot", "windsurf"}));
  EXPECT_EQ(more["directories_created"],
            Json::array({".github", ".github/instructions", ".windsurf", ".windsurf/rules"}));
  EXPECT_EQ(more["files_created"], Json::array({".github/copilot-instructions.md", ".windsurf/rules/project.md"}));
  EXPECT_EQ(read_file(folder_ / ".windsurf/rules/project.md"),
            "---\ntrigger: model_decision\ndescription: Project rules for Demo\nglobs: []\n---\n\n# Demo - Windsurf "
            "Rules\n\nA demo app\n\n## Conventions\n- Be nice\n");
}

TEST_F(Bootstrap, LinksAreNeverFollowed) {
  const fs::path outside = temp_.path() / "outside";
  write_file(outside / "notes.md", "outside\n");
  fs::create_symlink(outside / "notes.md", folder_ / "CLAUDE.md");
  fs::create_directory_symlink(outside, folder_ / ".cursor");

  const std::string text = err("bootstrap_project", config({"claude", "cursor"}));
  EXPECT_TRUE(text.starts_with("Failed to create .cursor/rules: resolved path escapes base: ")) << text;
  EXPECT_EQ(read_file(outside / "notes.md"), "outside\n");
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "notes.md");
  EXPECT_FALSE(fs::exists(outside / "rules"));
}

TEST_F(Bootstrap, TheFolderPassesTheGuard) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  Json c = config({"claude"});
  c["config"]["project_path"] = elsewhere.string();
  EXPECT_TRUE(err("bootstrap_project", c).starts_with("Refused to access a path outside any registered project"));
  EXPECT_FALSE(fs::exists(elsewhere));
  // A folder below a project that does not exist yet is made with the first folder it needs.
  c["config"]["project_path"] = (folder_ / "pkg" / "app").string();
  ok("bootstrap_project", c);
  EXPECT_TRUE(fs::exists(folder_ / "pkg" / "app" / "CLAUDE.md"));
}

TEST(StackPresets, EightInOrder) {
  const Json presets = get_stack_presets_cmd();
  ASSERT_EQ(presets.size(), 8u);
  std::vector<std::string> ids;
  for (const auto& p : presets) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"react-ts", "nextjs", "python-fastapi", "cpp-webkitgtk", "go",
                                           "node-express", "flutter", "custom"}));
  EXPECT_EQ(presets[4]["detection_keywords"], Json::array());
  EXPECT_EQ(presets[7], Json({{"id", "custom"},
                              {"name", "Custom"},
                              {"icon", "settings"},
                              {"description", "Pick your own skills manually"},
                              {"detection_files", Json::array()},
                              {"detection_keywords", Json::array()},
                              {"suggested_skills", Json::array()}}));
  EXPECT_EQ(presets[3]["icon"], "cog");
  EXPECT_EQ(presets[3]["suggested_skills"][2], "error-handling");
}

}  // namespace
}  // namespace dm::lift
