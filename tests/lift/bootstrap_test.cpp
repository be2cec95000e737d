// Project bootstrap: counts on an empty folder and again, exact context files, hostile layouts
// and swaps, the path guard, and the stack presets.
#include "lift/bootstrap.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "deploy/deploy_fixture.h"
#include "support/layout_checks.h"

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

// Every hostile layout in a registered folder, bootstrapped for four assistants: folders and
// files are made where the links inside lead and the links stay links, an existing file (or
// the file a link names, or a FIFO) is left alone unread, a link leading out stops the command
// in the door's words, and nothing outside is read or written.
TEST_F(Bootstrap, HostileLayouts) {
  const fs::path outside = temp_.path() / "outside";
  const auto layouts = test::hostile_layouts();
  for (size_t i = 0; i < layouts.size(); ++i) {
    const test::HostileLayout& layout = layouts[i];
    SCOPED_TRACE(layout.name);
    test::make_outside(outside);
    const fs::path folder = temp_.path() / fmt::format("hostile-{}", i);
    fs::create_directories(folder);
    layout.make(folder, outside);
    ok("add_project", {{"name", fmt::format("hostile {}", i)}, {"path", folder.string()}, {"platform", "claude"}});
    const bool had_claude_md = fs::exists(fs::symlink_status(folder / "CLAUDE.md"));
    // Read only where it is a plain file: a FIFO or a /proc file is never opened here either.
    const bool plain_agents = fs::symlink_status(folder / "AGENTS.md").type() == fs::file_type::regular;
    const std::string agents_before = plain_agents ? read_file(folder / "AGENTS.md") : "";

    Json c = config({"claude", "cursor", "copilot", "windsurf"});
    c["config"]["project_path"] = folder.string();
    const Outcome o = call("bootstrap_project", c);
    const std::string reply = o.ok ? o.value.dump() : o.value.get<std::string>();
    EXPECT_EQ(reply.find(test::kOutsideCanary), std::string::npos);
    if (layout.leads_out) {
      EXPECT_FALSE(o.ok);
      EXPECT_TRUE(reply.starts_with("Failed to create ")) << reply;
      EXPECT_TRUE(test::refuses_link_out(reply)) << reply;
    } else {
      ASSERT_TRUE(o.ok) << reply;
      for (const char* sub : {".claude/skills", ".cursor/rules", ".github", ".windsurf/rules"})
        EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
      const Json& made = o.value["files_created"];
      EXPECT_EQ(std::find(made.begin(), made.end(), "CLAUDE.md") != made.end(), !had_claude_md);
      if (!had_claude_md) {
        EXPECT_TRUE(read_file(folder / "CLAUDE.md").starts_with("# Demo\n"));
      }
    }
    if (plain_agents) {
      EXPECT_EQ(read_file(folder / "AGENTS.md"), agents_before) << "left alone";
    }
    for (const auto& link : layout.links) EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
    EXPECT_TRUE(test::outside_untouched(outside));
    EXPECT_FALSE(test::holds_canary(folder));
  }
  // Where the links inside led.
  EXPECT_TRUE(fs::is_directory(temp_.path() / "hostile-0" / "config/claude/skills"));
  EXPECT_TRUE(fs::is_directory(temp_.path() / "hostile-1" / "rules"));
  EXPECT_TRUE(fs::is_directory(temp_.path() / "hostile-2" / "skills"));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(temp_.path() / "hostile-6" / "CLAUDE.md")));
}

// The project folder (for a link to the data folder), a folder in it and a file name (for
// links out), each exchanged in a loop with a link while bootstraps run: nothing is made in
// the data folder or outside.
TEST_F(Bootstrap, SwapsNeverLeadOut) {
  const fs::path outside = temp_.path() / "outside";
  test::make_outside(outside);
  ok("bootstrap_project", config({"claude"}));
  const struct {
    const char* what;
    fs::path real, link, target;
  } cases[] = {
      {"the project folder, for the data folder", folder_, temp_.path() / "data-link", data_dir()},
      {"a folder, for one outside", folder_ / ".claude", folder_ / "claude-out", outside},
      {"a file name, for the canary outside", folder_ / "CLAUDE.md", folder_ / "claude-md-out", outside / "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_symlink(c.target, c.link);
    size_t done = 0;
    {
      const test::SwapLoop swap(c.real, c.link);
      for (int i = 0; i < 100; ++i) done += call("bootstrap_project", config({"claude", "cursor"})).ok;
      EXPECT_GT(swap.swaps(), 0u);
    }
    EXPECT_GT(done, 0u);
    EXPECT_TRUE(test::outside_untouched(outside));
    std::error_code ec;
    for (const char* name : {".claude", ".cursor", "CLAUDE.md", ".cursorrules"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir() / name, ec))) << name;
  }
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
