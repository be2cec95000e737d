// The health checks and audits read a project through the door: links inside the project are
// followed and read, links that lead out, FIFOs and /proc files are never read (a link out
// counts as absent), and a folder swapped for a link while audits run never lets an outside
// file's text into a reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hostile_reads.h"
#include "support/swap_loop.h"
#include "support/test_env.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::kOutsideCanary;
using test::Reach;

class HealthHostileReads : public test::AppFixture {
 protected:
  // Every health reader's reply for the project, as one text.
  std::string audits(const fs::path& project, Json* activation = nullptr, Json* compatibility = nullptr,
                     Json* audit = nullptr) {
    const Json path = project.string();
    const Json a = ok("audit_project_context", {{"projectPath", path}});
    const Json r = ok("simulate_rule_activation", {{"projectPath", path}});
    const Json c = ok("check_provider_compatibility", {{"projectPath", path}});
    const Json h = ok("check_project_health", {{"projectPath", path}});
    if (activation) *activation = r;
    if (compatibility) *compatibility = c;
    if (audit) *audit = a;
    return dump_json(a) + dump_json(r) + dump_json(c) + dump_json(h);
  }
};

bool claude_check(const Json& compatibility, const std::string& label) {
  for (const auto& provider : compatibility)
    if (provider["provider"] == "claude")
      for (const auto& check : provider["checks"])
        if (check["label"] == label) return check["ok"].get<bool>();
  ADD_FAILURE() << "no claude check " << label;
  return false;
}

// Each layout through every health reader: what lies inside is found through its links (a
// skill's description, a context file), what leads out or is no regular file is never read.
TEST_F(HealthHostileReads, EachLayoutIsCheckedAndAuditedThroughTheDoor) {
  int n = 0;
  for (const test::HostileLayout& layout : test::hostile_layouts()) {
    SCOPED_TRACE(layout.name);
    const fs::path base = temp_.path() / "work" / std::to_string(n++);
    const fs::path project = base / "project";
    const fs::path outside = base / "outside";
    fs::create_directories(project);
    test::make_outside(outside);
    layout.make(project, outside);
    test::fill_probed_files(project, outside);
    const auto outside_before = test::tree_with_texts(outside);

    Json activation, compatibility, audit;
    const std::string replies = audits(project, &activation, &compatibility, &audit);

    const std::string skill = ".claude/skills/s/SKILL.md";
    Json skill_row;
    for (const auto& row : activation)
      if (row["path"] == skill) skill_row = row;
    if (test::expected_reach(project, skill) == Reach::Readable) {
      ASSERT_FALSE(skill_row.is_null()) << dump_json(activation);
      EXPECT_EQ(skill_row["trigger"], "inside " + skill);
    } else {
      EXPECT_TRUE(skill_row.is_null()) << dump_json(skill_row);
    }
    EXPECT_EQ(claude_check(compatibility, "Project context"), test::found_inside(project, "CLAUDE.md"));
    EXPECT_EQ(claude_check(compatibility, "Skills directory"), test::found_inside(project, ".claude/skills"));
    std::vector<std::string> listed;
    for (const auto& artifact : audit["artifacts"]) listed.push_back(artifact["path"]);
    for (const std::string rel : {"CLAUDE.md", "AGENTS.md"}) {
      const bool readable = test::expected_reach(project, rel) == Reach::Readable;
      EXPECT_EQ(std::find(listed.begin(), listed.end(), rel) != listed.end(), readable) << rel;
    }

    EXPECT_EQ(replies.find(kOutsideCanary), std::string::npos);
    EXPECT_FALSE(test::project_holds_canary(project));
    EXPECT_EQ(test::tree_with_texts(outside), outside_before);
    EXPECT_TRUE(test::links_kept(layout, project));
  }
}

// A project folder the rule refuses is refused by every health reader with the rule's words.
TEST_F(HealthHostileReads, AFolderTheRuleRefusesIsNotRead) {
  for (const char* command :
       {"audit_project_context", "simulate_rule_activation", "check_provider_compatibility", "check_project_health"}) {
    const std::string text = err(command, {{"projectPath", data_dir().string()}});
    EXPECT_TRUE(text.starts_with("Refused to use " + data_dir().string() + " as a project folder: ")) << text;
  }
}

// The project folder, its .claude folder and its CLAUDE.md are each exchanged with a link out
// in a loop while the audits run: whatever each pass found, no text from outside reaches a
// reply.
TEST_F(HealthHostileReads, NoSwapLetsAnOutsideTextIntoAnAudit) {
  const fs::path project = temp_.path() / "work" / "app";
  const fs::path outside = temp_.path() / "work" / "outside";
  for (const auto& rel : test::kProbedFiles) test::write_text_file(project / rel, test::inside_text(rel));
  // Where each link leads, files named like the project's hold the canary; the project folder's
  // link leads to the data folder, which the project-folder rule refuses.
  for (const auto& rel : test::kProbedFiles) test::write_text_file(data_dir() / rel, test::canary_text());
  test::write_text_file(outside / "skills" / "s" / "SKILL.md", test::canary_text());
  test::write_text_file(outside / "secret", test::canary_text());
  const std::vector<test::SwapCase> swaps = {
      {"the project folder", project, data_dir()},
      {"a folder in it", project / ".claude", outside},
      {"a context file", project / "CLAUDE.md", outside / "secret"},
  };
  for (const test::SwapCase& s : swaps) {
    SCOPED_TRACE(s.name);
    const std::string replies = test::replies_while_swapped(s, 10, [&] {
      std::string reply;
      for (const char* command : {"audit_project_context", "simulate_rule_activation", "check_project_health"}) {
        reply += dump_json(call(command, {{"projectPath", project.string()}}).value);
      }
      return reply;
    });
    EXPECT_EQ(replies.find(kOutsideCanary), std::string::npos);
  }
}

}  // namespace
}  // namespace dm
