#include "deploy/deploy_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "deploy/deploy.h"
#include "deploy/deploy_fixture.h"
#include "util/json.h"

namespace dm {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

struct Stamp {
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Every file below `dir`, by its path relative to it.
std::map<std::string, Stamp> stamps(const fs::path& dir) {
  std::map<std::string, Stamp> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = stamp_of(e.path());
  }
  return out;
}

class DeployRewrites : public test::DeployFixture {};

// A re-deploy writes exactly the files whose bytes change: every other file keeps its inode and
// its modification time, so editors, git and the drift watcher see nothing.
TEST_F(DeployRewrites, OnlyChangedFilesAreWritten) {
  const std::string a = skill("Alpha", "Alpha rules.", {"style"})["id"];
  const std::string b = skill("Bravo", "Bravo rules.")["id"];
  std::vector<std::string> projects;
  for (const char* p : {"claude", "cursor", "windsurf", "copilot", "codex", "gemini", "opencode"}) {
    const std::string pid = add(p);
    projects.push_back(pid);
    deploy(a, pid);
    deploy(b, pid);
  }
  const std::set<std::string> shared = {"AGENTS.md", "GEMINI.md", ".github/copilot-instructions.md"};
  const std::set<std::string> alpha = {".claude/skills/Alpha/SKILL.md", ".cursor/rules/alpha.mdc",
                                       ".windsurf/rules/alpha.md"};
  const std::set<std::string> bravo = {".claude/skills/Bravo/SKILL.md", ".cursor/rules/bravo.mdc",
                                       ".windsurf/rules/bravo.md"};
  auto both = [](std::set<std::string> x, const std::set<std::string>& y) {
    x.insert(y.begin(), y.end());
    return x;
  };

  const struct {
    const char* what;
    std::function<void()> change;
    std::set<std::string> rewritten;
  } cases[] = {
      {"nothing changed", [] {}, {}},
      {"body changed",
       [&] {
         ok("update_skill", {{"id", a}, {"updates", {{"body", "Alpha, second take."}}}});
       },
       both(alpha, shared)},
      {"frontmatter changed",
       [&] {
         ok("update_skill", {{"id", b}, {"updates", {{"description", "Use for bravo work."}}}});
       },
       both(bravo, shared)},
      // A hand edit inside a deployed file is put back; one outside the blocks of a shared
      // file is the user's and leaves that file as it is.
      {"files edited by hand since",
       [&] {
         write_file(project_ / ".cursor/rules/bravo.mdc", "edited by hand\n");
         const std::string agents = read_file(project_ / "AGENTS.md");
         write_file(project_ / "AGENTS.md", "# Shop API, edited\n" + agents.substr(agents.find('\n') + 1));
         const std::string gemini = read_file(project_ / "GEMINI.md");
         const std::string marker = "Bravo rules.";
         write_file(project_ / "GEMINI.md", gemini.substr(0, gemini.find(marker)) + "Bravo rules, edited." +
                                                gemini.substr(gemini.find(marker) + marker.size()));
       },
       {".cursor/rules/bravo.mdc", "GEMINI.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Times set to a fixed moment in the past, so an untouched file shows its old time exactly.
    for (const auto& [rel, s] : stamps(project_)) test::set_mtime(project_ / rel, -3600);
    const auto before = stamps(project_);
    const std::string agents_before = read_file(project_ / "AGENTS.md");
    const int64_t logged = count("SELECT COUNT(*) FROM sync_log");
    const int64_t history = count("SELECT COUNT(*) FROM deployment_log");

    const Json report = ok("sync_all_projects");
    EXPECT_EQ(report["total_synced"], 14);
    EXPECT_EQ(report["total_failed"], 0);
    // Every deploy is reported; only those whose file was written leave log rows: one for a
    // skill's own file, one per block of a shared file (AGENTS.md holds codex's and opencode's).
    int64_t rows = 0;
    for (const auto& rel : c.rewritten) rows += rel == "AGENTS.md" ? 4 : shared.contains(rel) ? 2 : 1;
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_log"), logged + rows);
    EXPECT_EQ(count("SELECT COUNT(*) FROM deployment_log"), history + rows);

    const auto after = stamps(project_);
    ASSERT_EQ(before.size(), after.size());  // no temporary left, nothing else made
    for (const auto& [rel, s] : before) {
      if (c.rewritten.contains(rel)) {
        EXPECT_NE(after.at(rel).inode, s.inode) << rel << " was not rewritten";
      } else {
        EXPECT_EQ(after.at(rel), s) << rel << " was touched";
      }
    }
    if (!c.rewritten.contains("AGENTS.md")) {
      EXPECT_EQ(read_file(project_ / "AGENTS.md"), agents_before);
    }
  }
  EXPECT_TRUE(read_file(project_ / "AGENTS.md").starts_with("# Shop API, edited\n"));
  EXPECT_NE(read_file(project_ / ".cursor/rules/bravo.mdc"), "edited by hand\n");
  EXPECT_EQ(read_file(project_ / "GEMINI.md").find("Bravo rules, edited."), std::string::npos);

  // A single deploy of an unchanged skill leaves its file alone too.
  const Stamp skill_file = stamp_of(project_ / ".claude/skills/Bravo/SKILL.md");
  deploy(b, projects[0]);
  EXPECT_EQ(stamp_of(project_ / ".claude/skills/Bravo/SKILL.md"), skill_file);
}

// The reply written as text is the JSON of the records, byte for byte.
TEST_F(DeployRewrites, RepliesEqualTheRecordsJson) {
  const std::string a = skill("Alpha", "a")["id"];
  const std::string b = skill("Bravo", "b")["id"];
  const std::string claude = add("claude");
  const std::string codex = add("codex");
  for (const auto& pid : {claude, codex}) {
    deploy(a, pid);
    deploy(b, pid);
  }
  fs::remove_all(project_ / ".claude/skills/Bravo");
  write_file(project_ / ".claude/skills/Bravo", "not a folder");  // one failed result

  const std::string records = dump_json(Json(deploy::sync_all_projects(state())));
  const Outcome sync = call("sync_all_projects");
  ASSERT_TRUE(sync.ok);
  EXPECT_EQ(sync.text, records);
  EXPECT_NE(records.find("\"success\":false"), std::string::npos);

  const std::string all = dump_json(Json(deploy::deploy_all(state(), claude)));
  const Outcome each = call("deploy_all", {{"projectId", claude}});
  ASSERT_TRUE(each.ok);
  EXPECT_EQ(each.text, all);
}

// Enough files for several writers: each one lands once with its compiled bytes, and a second
// run over them changes none.
TEST_F(DeployRewrites, SeveralWritersWriteEachFileOnce) {
  const std::string pid = add("cursor");
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    const std::string id = skill("Rule " + std::to_string(i), "Rule " + std::to_string(i) + ".")["id"];
    ids.push_back(id);
    auto db = state().lock_db();
    deploy::record_assignment(*db, pid, id, "1.0.0");
  }
  ASSERT_GT(deploy::tree_writer_threads(ids.size()), 1u);
  const Json results = ok("deploy_all", {{"projectId", pid}});
  ASSERT_EQ(results.size(), ids.size());
  // Results come in the order the project lists its assignments; each names its skill.
  std::set<std::string> reported;
  for (const auto& result : results) {
    ASSERT_EQ(result["success"], true) << result;
    const std::string id = result["skill_id"];
    const size_t i = std::find(ids.begin(), ids.end(), id) - ids.begin();
    ASSERT_LT(i, ids.size()) << result;
    reported.insert(id);
    const fs::path file = project_ / ".cursor/rules" / ("rule-" + std::to_string(i) + ".mdc");
    EXPECT_EQ(result["message"], "Deployed to " + file.string());
    EXPECT_EQ(read_file(file), compiled(ids[i], "cursor"));
  }
  EXPECT_EQ(reported.size(), ids.size());
  const auto before = stamps(project_);
  EXPECT_EQ(before.size(), ids.size() + 4);  // the rules and the fixture's own files, no temporary
  ok("deploy_all", {{"projectId", pid}});
  EXPECT_EQ(stamps(project_), before);
}

// The folders below a project are opened relative to the folder the run opened, never through a
// link: a folder swapped for a link after the run's check cannot lead a write outside.
TEST_F(DeployRewrites, SwappedFolderNeverLeadsTheWriteOutside) {
  const fs::path outside = temp_.path() / "outside";
  const struct {
    const char* what;
    std::function<void(const fs::path& project)> swap;
    fs::path lands_in;  // where the file is written, relative to the test folder; empty: refused
  } cases[] = {
      {"a deployment folder becomes a link to outside",
       [&](const fs::path& p) {
         fs::rename(p / ".claude", p / ".claude-moved");
         fs::create_symlink(outside, p / ".claude");
       },
       {}},
      {"the project folder itself becomes a link to outside",
       [&](const fs::path& p) {
         fs::rename(p, fs::path(p.string() + "-moved"));
         fs::create_symlink(outside, p);
       },
       "two-moved/.claude/skills/Style/SKILL.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    fs::create_directories(outside / "skills");
    const std::string name = c.lands_in.empty() ? "one" : "two";
    const fs::path project = temp_.path() / name;
    fs::create_directories(project / ".claude" / "skills");

    const deploy::DeployTree tree(project);  // the run's check: resolved and opened once
    ASSERT_FALSE(tree.failure()) << *tree.failure();
    c.swap(project);

    std::vector<deploy::TreeFile> files(1);
    deploy::TreeFile& f = files[0];
    f.tree = &tree;
    f.root = ".claude/skills";
    f.rel = "Style/SKILL.md";
    f.target = project / f.root / f.rel;
    deploy::place_tree_file(f);
    f.pieces.push_back({false, "claude", "id", "---\nname: Style\n---\n\nTwo spaces.\n"});
    deploy::write_tree_files(files, 1);

    EXPECT_TRUE(fs::is_empty(outside / "skills")) << "written through the link";
    if (c.lands_in.empty()) {
      ASSERT_TRUE(f.error);
      try {
        std::rethrow_exception(f.error);
      } catch (const std::exception& e) {
        EXPECT_NE(
            std::string(e.what()).find(" is a link to " + fs::canonical(outside).string() + ", outside the project"),
            std::string::npos)
            << e.what();
      }
    } else {
      EXPECT_FALSE(f.error);
      EXPECT_EQ(read_file(temp_.path() / c.lands_in), "---\nname: Style\n---\n\nTwo spaces.\n");
    }
  }
}

}  // namespace
}  // namespace dm
