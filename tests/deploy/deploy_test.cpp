#include "deploy/deploy.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "context/merge_blocks.h"
#include "deploy/deploy_fixture.h"
#include "settings/providers.h"
#include "util/atomic_write.h"
#include "util/frontmatter.h"
#include "util/io_faults.h"
#include "util/path_guard.h"
#include "util/time.h"

namespace dm {
namespace {

using test::kUserAgents;
using test::kUserCopilot;
using test::kUserGemini;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

std::string block(const std::string& platform, const std::string& id, const std::string& content) {
  return marker_start(platform, id) + "\n" + std::string(trim_unicode(content)) + "\n" + marker_end(platform, id);
}

std::string user_part(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text);
}

class DeployCommands : public test::DeployFixture {};

TEST_F(DeployCommands, EachTargetGetsItsFileAndLayout) {
  const Json s =
      skill("Review Pull Requests", "# Checklist\n\n- Run the tests.\n- Read the diff twice.", {"quality"}, {"review"});
  const std::string id = s["id"];
  const struct {
    const char* platform;
    fs::path file;
  } targets[] = {
      {"claude", ".claude/skills/Review-Pull-Requests/SKILL.md"},
      {"cursor", ".cursor/rules/review-pull-requests.mdc"},
      {"windsurf", ".windsurf/rules/review-pull-requests.md"},
      {"copilot", ".github/copilot-instructions.md"},
      {"codex", "AGENTS.md"},
      {"gemini", "GEMINI.md"},
      {"opencode", "AGENTS.md"},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.platform);
    const std::string pid = add(t.platform);
    const Json r = deploy(id, pid);
    const fs::path target = project_ / t.file;
    // The message names the file as it was joined: deployment folder, then the compiled path
    // (a folder of "." stays in it).
    const fs::path root = *settings::provider_platform_root(t.platform);
    const fs::path joined = project_ / root / target.lexically_relative(project_ / root);
    EXPECT_EQ(
        r,
        Json(
            {{"skill_id", id}, {"project_id", pid}, {"success", true}, {"message", "Deployed to " + joined.string()}}));
    ASSERT_TRUE(fs::is_regular_file(target));
    const std::string text = read_file(target);
    if (std::string_view(t.platform) == "claude" || std::string_view(t.platform) == "cursor" ||
        std::string_view(t.platform) == "windsurf") {
      EXPECT_EQ(text, compiled(id, t.platform));
    } else {
      EXPECT_NE(text.find(block(t.platform, id, compiled(id, t.platform))), std::string::npos) << text;
    }
  }
  // Codex and OpenCode share AGENTS.md, each with its own block after the user's text.
  EXPECT_EQ(read_file(project_ / "AGENTS.md"), user_part(kUserAgents) + "\n\n" +
                                                   block("codex", id, compiled(id, "codex")) + "\n\n" +
                                                   block("opencode", id, compiled(id, "opencode")) + "\n");
}

TEST_F(DeployCommands, UserTextSurvivesDeploysAndRedeploysByteForByte) {
  const std::string a = skill("Error Handling", "Wrap errors with context.\nNever swallow them.", {"go"})["id"];
  const std::string b = skill("Logging", "Use structured logs.\n\n| level | use |\n|---|---|\n| info | events |")["id"];
  const struct {
    const char* platform;
    fs::path file;
    std::string_view user;
  } shared[] = {
      {"codex", "AGENTS.md", kUserAgents},
      {"gemini", "GEMINI.md", kUserGemini},
      {"copilot", ".github/copilot-instructions.md", kUserCopilot},
  };
  for (const auto& sh : shared) {
    SCOPED_TRACE(sh.platform);
    const std::string pid = add(sh.platform);
    const fs::path file = project_ / sh.file;
    deploy(a, pid);
    deploy(b, pid);
    const std::string two = user_part(sh.user) + "\n\n" + block(sh.platform, a, compiled(a, sh.platform)) + "\n\n" +
                            block(sh.platform, b, compiled(b, sh.platform)) + "\n";
    EXPECT_EQ(read_file(file), two);

    // The user edits their own text below the blocks; the library skill changes; redeploy.
    write_file(file, read_file(file) + "\n## Added later by hand\r\nKeep this line.\n");
    ok("update_skill",
       {{"id", a}, {"updates", {{"body", std::string("Wrap errors; ") + sh.platform}, {"version", "1.1.0"}}}});
    deploy(a, pid);
    EXPECT_EQ(read_file(file), user_part(sh.user) + "\n\n" + block(sh.platform, a, compiled(a, sh.platform)) + "\n\n" +
                                   block(sh.platform, b, compiled(b, sh.platform)) +
                                   "\n\n## Added later by hand\r\nKeep this line.\n");
    // A second redeploy of the same text changes no byte.
    const std::string settled = read_file(file);
    deploy(a, pid);
    deploy(b, pid);
    EXPECT_EQ(read_file(file), settled);
  }
}

TEST_F(DeployCommands, DeployLogsAndRecordsTheAssignment) {
  const Json s = skill("Testing", "Write the test first.");
  const std::string id = s["id"];
  const std::string pid = add("codex");
  deploy(id, pid);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_log WHERE success = 1 AND message = 'deployed successfully'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deployment_log WHERE action = 'deploy' AND platform = 'codex'"), 1);

  const Json listed = ok("list_projects");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["skills"], Json::parse(R"([{"skill_id":")" + id + R"(","version":"1.0.0","pinned":false}])"));

  // A redeploy of a newer version moves the assignment to it.
  ok("update_skill", {{"id", id}, {"updates", {{"version", "2.0.0"}}}});
  deploy(id, pid);
  EXPECT_EQ(ok("list_projects")[0]["skills"][0]["version"], "2.0.0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_skills"), 1);

  const std::string other = skill("Unassigned", "x")["name"];
  const Json status = ok("get_project_status", {{"id", pid}});
  EXPECT_EQ(status, Json({{"project_id", pid},
                          {"project_name", "Shop API"},
                          {"synced_skills", {"Testing"}},
                          {"diverged_skills", Json::array()},
                          {"missing_skills", {other}}}));
}

TEST_F(DeployCommands, DeployAllAndSyncAllReportInOrder) {
  const std::string a = skill("Alpha", "a")["id"];
  const std::string b = skill("Bravo", "b")["id"];
  const std::string c = skill("Charlie", "c")["id"];
  const fs::path other = temp_.path() / "work" / "billing";
  const std::string claude = add("claude", other, "Billing");
  const std::string codex = add("codex");
  for (const auto& id : {a, b, c}) deploy(id, claude);
  deploy(b, codex);

  // Bravo's skill folder is blocked by a file, so its redeploy fails; the others go on.
  fs::remove_all(other / ".claude/skills/Bravo");
  write_file(other / ".claude/skills/Bravo", "not a folder");

  const Json projects = ok("list_projects");
  ASSERT_EQ(projects[1]["id"], claude);
  std::vector<std::string> order;
  for (const auto& s : projects[1]["skills"]) order.push_back(s["skill_id"]);

  const Json results = ok("deploy_all", {{"projectId", claude}});
  ASSERT_EQ(results.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i]["skill_id"], order[i]);
    EXPECT_EQ(results[i]["project_id"], claude);
    const bool bravo = order[i] == b;
    EXPECT_EQ(results[i]["success"], !bravo);
    if (bravo) {
      const std::string bravo_folder = (other / ".claude/skills/Bravo").string();
      EXPECT_EQ(results[i]["message"],
                "create_dir_all failed for " + bravo_folder + ": " + bravo_folder + " is not a folder");
    }
  }

  const Json report = ok("sync_all_projects");
  EXPECT_EQ(report["total_synced"], 3);
  EXPECT_EQ(report["total_failed"], 1);
  ASSERT_EQ(report["results"].size(), 4u);
  // Projects newest first: the codex project was registered last.
  EXPECT_EQ(report["results"][0]["project_id"], codex);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(report["results"][i + 1]["skill_id"], order[i]);

  const std::string empty = add("gemini", temp_.path() / "work" / "empty", "Empty");
  EXPECT_EQ(ok("deploy_all", {{"projectId", empty}}), Json::array());
}

// One run that deploys many skills to the shared files writes exactly the bytes that deploying
// them one at a time, in the run's order, writes: into files with only the user's text, and
// into files that already hold older blocks with the user's text around them.
TEST_F(DeployCommands, ManySkillsInOneRunEqualOneAtATime) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    std::string body = "Rule " + std::to_string(i) + ".\r\n\r\n- keep it short  \n";
    if (i % 3 == 0) body += "\n| a | b |\n|---|---|\n| ü | — |\n\n\n";
    ids.push_back(skill("Skill " + std::to_string(i), body, {"t" + std::to_string(i % 2)})["id"]);
  }
  const std::vector<fs::path> shared = {"AGENTS.md", "GEMINI.md", ".github/copilot-instructions.md"};
  std::vector<std::string> projects;
  for (const char* platform : {"codex", "opencode", "gemini", "copilot"}) projects.push_back(add(platform));
  for (const auto& pid : projects) {
    for (const auto& id : ids) deploy(id, pid);
  }
  auto snapshot = [&] {
    std::vector<std::string> out;
    for (const auto& f : shared) out.push_back(read_file(project_ / f));
    return out;
  };
  auto restore = [&](const std::vector<std::string>& files) {
    for (size_t i = 0; i < shared.size(); ++i) write_file(project_ / shared[i], files[i]);
  };

  std::vector<std::string> with_blocks = snapshot();
  for (auto& text : with_blocks) text += "\n## Notes by hand\r\nStay below the blocks.\n\n";
  const std::vector<std::vector<std::string>> starts = {
      {std::string(kUserAgents), std::string(kUserGemini), std::string(kUserCopilot)}, with_blocks};
  for (size_t s = 0; s < starts.size(); ++s) {
    SCOPED_TRACE(s);
    ok("update_skill", {{"id", ids[4]}, {"updates", {{"body", "Changed " + std::to_string(s)}}}});
    restore(starts[s]);
    const Json report = ok("sync_all_projects");
    ASSERT_EQ(report["total_failed"], 0);
    ASSERT_EQ(report["results"].size(), projects.size() * ids.size());
    const std::vector<std::string> in_one_run = snapshot();

    restore(starts[s]);
    for (const auto& r : report["results"]) deploy(r["skill_id"], r["project_id"]);
    EXPECT_EQ(in_one_run, snapshot());
  }
}

TEST_F(DeployCommands, NothingToSyncGivesZeroCounts) {
  EXPECT_EQ(ok("sync_all_projects"), Json::parse(R"({"total_synced":0,"total_failed":0,"results":[]})"));
  EXPECT_EQ(ok("list_projects"), Json::array());
}

TEST_F(DeployCommands, ErrorsOfProjectsAndPlatforms) {
  const std::string id = skill("Docs", "Write docs.")["id"];
  const std::string cont = add("continue");
  EXPECT_EQ(err("deploy_skill", {{"skillId", id}, {"projectId", cont}}), "Unsupported platform: continue");
  const Json results = ok("deploy_all", {{"projectId", cont}});
  EXPECT_EQ(results, Json::array());  // nothing assigned: a failed deploy records nothing

  EXPECT_EQ(err("deploy_skill", {{"skillId", id}, {"projectId", "nope"}}), "Not found");
  EXPECT_EQ(err("deploy_skill", {{"skillId", "nope"}, {"projectId", cont}}), "Not found");
  EXPECT_EQ(err("deploy_all", {{"projectId", "nope"}}), "Not found");
  EXPECT_EQ(err("get_project_status", {{"id", "nope"}}), "Not found");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_log"), 0);

  for (const char* path : {"/", "//", "relative/folder", "", "./here"}) {
    EXPECT_EQ(err("add_project", {{"name", "x"}, {"path", path}, {"platform", "codex"}}),
              deploy::refused_project_path_text(path))
        << path;
  }
  EXPECT_EQ(err("add_project", {{"name", "x"}, {"path", std::string("/tmp/a\0b", 8)}, {"platform", "codex"}}),
            "path contains a NUL byte: /tmp/a\\0b");
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
  // The same folder may be registered more than once.
  add("codex");
  add("codex");
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 3);
}

TEST_F(DeployCommands, OnlyFoldersOrMissingFoldersBecomeProjects) {
  write_file(project_ / "CLAUDE.md", "# mine\n");
  const fs::path fifo = temp_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refused = "as a project folder: it exists and is not a folder";
  for (const std::string& path : {(project_ / "CLAUDE.md").string(), (project_ / "CLAUDE.md").string() + "/",
                                  fifo.string(), std::string("/dev/zero"), std::string("/etc/shadow")}) {
    const std::string text = err("add_project", {{"name", "x"}, {"path", path}, {"platform", "codex"}});
    EXPECT_EQ(text, "Refused to use " + path + " " + refused) << path;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
  // Such a path never widens the guard, even when a row holds it.
  EXPECT_FALSE(can_widen_guard("/etc/shadow", std::nullopt, std::nullopt));
  EXPECT_FALSE(can_widen_guard((project_ / "CLAUDE.md").string() + "/", std::nullopt, std::nullopt));
  // A folder that does not exist yet is still allowed; so is a link to a folder.
  add("codex", temp_.path() / "work" / "not-yet");
  fs::create_directory_symlink(project_, temp_.path() / "work" / "linked");
  add("codex", temp_.path() / "work" / "linked");
  // Nothing below an application file in the data folder becomes a project.
  const std::string inside = (data_dir() / "config.json" / "p").string();
  EXPECT_EQ(err("add_project", {{"name", "x"}, {"path", inside}, {"platform", "codex"}}),
            "Refused to use " + inside + " as a project folder: it lies inside an application file");
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 2);
}

// Registration never opens the system: both registries refuse system folders, the home
// folder and what lies above it, and the data folder with what lies inside or above it. Only
// refusals are tried here; nothing is written to those folders.
TEST_F(DeployCommands, SystemHomeAndDataFoldersAreNeverRegistered) {
  fs::create_directories(temp_.path() / "work");
  fs::create_directory_symlink("/etc", temp_.path() / "work" / "etc-link");
  const std::string system = "it is a system folder";
  const std::string home = "it is the home folder or a folder above it";
  const std::string data = "it is the application's data folder, a folder inside it or above it";
  const std::pair<std::string, std::string> cases[] = {
      {"/etc", system},
      {"/etc/ssh", system},
      {"/usr", system},
      {"/bin", system},
      {"/var", system},
      {"/opt", system},
      {"/proc/self", system},
      {"/sys/kernel", system},
      {"/dev/shm", system},
      {"/boot/efi", system},
      {(temp_.path() / "work" / "etc-link").string(), system},
      {home_.string(), home},
      {temp_.path().string(), home},
      {data_dir().string(), data},
      {(data_dir() / "library").string(), data},
      {(temp_.path() / "data").string(), data},
  };
  const auto projects = count("SELECT COUNT(*) FROM projects");
  const auto portfolio = count("SELECT COUNT(*) FROM v2_projects");
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const std::string text = "Refused to use " + path + " as a project folder: " + reason;
    EXPECT_EQ(err("add_project", {{"name", "x"}, {"path", path}, {"platform", "claude"}}), text);
    EXPECT_EQ(err("save_scanned_project", {{"name", "x"},
                                           {"path", path},
                                           {"hasGit", false},
                                           {"providersJson", "[]"},
                                           {"totalArtifacts", 0},
                                           {"healthScore", nullptr}}),
              text);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), projects);
  EXPECT_EQ(count("SELECT COUNT(*) FROM v2_projects"), portfolio);
  // A folder inside the home folder is a project like any other.
  add("claude", home_ / "code" / "app");
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), projects + 1);
}

// A row stored before the rule opens nothing: deploying into it is refused.
TEST_F(DeployCommands, DeployingIntoAStoredSystemFolderRowIsRefused) {
  const std::string id = skill("Security", "Rotate keys.")["id"];
  {
    auto db = state().lock_db();
    db->prepare(
          "INSERT INTO projects (id, name, path, platform, created_at) VALUES ('home', 'home', ?1, 'codex', "
          "'2026-01-01T00:00:00+00:00')")
        .bind(1, home_.string())
        .execute();
  }
  EXPECT_EQ(err("deploy_skill", {{"skillId", id}, {"projectId", "home"}}),
            "Refused to use " + home_.string() + " as a project folder: it is the home folder or a folder above it");
  EXPECT_FALSE(fs::exists(home_ / "AGENTS.md"));
}

TEST_F(DeployCommands, SharedFileThatCannotBeReadFailsAndStaysAsItWas) {
  const std::string id = skill("Security", "Rotate keys.")["id"];
  const std::string pid = add("codex");
  const fs::path agents = project_ / "AGENTS.md";
  const std::string shown = (project_ / "." / "AGENTS.md").string();  // as joined under the "." folder
  const fs::path secret = temp_.path() / "outside" / "id_rsa";
  write_file(secret, "-----BEGIN PRIVATE KEY-----\nabc\n");

  const struct {
    const char* label;
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"folder", [&] { fs::create_directories(agents); }, "read failed for " + shown + ": not a regular file"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(agents.c_str(), 0600), 0); },
       "read failed for " + shown + ": not a regular file"},
      {"invalid utf-8", [&] { write_file(agents, "caf\xE9 notes\n"); },
       "read failed for " + shown + ": stream did not contain valid UTF-8"},
      {"link outside", [&] { fs::create_symlink(secret, agents); },
       agents.string() + " is a link to " + secret.string() + ", outside the project"},
      {"unreadable",
       [&] {
         write_file(agents, "mine\n");
         fs::permissions(agents, fs::perms::none);
       },
       "read failed for " + shown + ": Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    fs::remove_all(agents, ec);
    c.plant();
    if (std::string_view(c.label) == "unreadable" && ::geteuid() == 0) continue;  // root reads anything
    const auto before = fs::symlink_status(agents).type();
    const std::string before_text =
        fs::is_regular_file(agents) && std::string_view(c.label) != "unreadable" ? read_file(agents) : "";
    EXPECT_EQ(err("deploy_skill", {{"skillId", id}, {"projectId", pid}}), c.error);
    EXPECT_EQ(fs::symlink_status(agents).type(), before);
    if (!before_text.empty()) {
      EXPECT_EQ(read_file(agents), before_text);
    }
    EXPECT_EQ(read_file(secret), "-----BEGIN PRIVATE KEY-----\nabc\n");
    for (const auto& e : fs::directory_iterator(project_))
      EXPECT_EQ(e.path().filename().string().find("vellomar-tmp"), std::string::npos) << e.path();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_log"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deployment_log"), 0);
  std::error_code ec;
  fs::permissions(agents, fs::perms::owner_all, ec);
}

// Each write has a temporary name of its own, created exclusively: whatever sits under the
// shared temporary name (a planted link, a folder) is neither written through nor removed.
TEST_F(DeployCommands, PlantedTemporaryNameNeverRedirectsTheWrite) {
  const std::string id = skill("Security", "Rotate keys.")["id"];
  const std::string pid = add("gemini");
  const fs::path tmp = project_ / ".GEMINI.md.vellomar-tmp";
  const fs::path victim = temp_.path() / "outside" / "victim.txt";
  write_file(victim, "do not touch");

  fs::create_symlink(victim, tmp);
  deploy(id, pid);
  EXPECT_EQ(read_file(victim), "do not touch");
  EXPECT_TRUE(fs::is_symlink(tmp));
  EXPECT_TRUE(read_file(project_ / "GEMINI.md").starts_with(user_part(kUserGemini) + "\n\n<!-- dunmarrow:start"))
      << read_file(project_ / "GEMINI.md");

  fs::remove(tmp);
  fs::create_directories(tmp / "inside");
  ok("update_skill", {{"id", id}, {"updates", {{"body", "Rotate keys monthly."}}}});
  deploy(id, pid);
  EXPECT_NE(read_file(project_ / "GEMINI.md").find("Rotate keys monthly."), std::string::npos);
  EXPECT_TRUE(fs::is_directory(tmp / "inside"));
  // No temporary file of the writes is left behind.
  for (const auto& e : fs::directory_iterator(project_)) {
    if (e.path() != tmp) {
      EXPECT_FALSE(e.path().string().ends_with(".vellomar-tmp")) << e.path();
    }
  }
}

TEST_F(DeployCommands, AFailingDiskFailsTheDeployAndLeavesTheFileWhole) {
  const std::string id = skill("Security", "Rotate keys.")["id"];
  const std::string pid = add("gemini");
  deploy(id, pid);
  const std::string before = read_file(project_ / "GEMINI.md");
  ok("update_skill", {{"id", id}, {"updates", {{"body", "Rotate keys monthly."}}}});
  const std::string shown = (project_ / "." / "GEMINI.md").string();
  const std::pair<IoFault, std::string> faults[] = {
      {IoFault::no_space, "No space left on device (os error 28)"},
      {IoFault::io_error, "Input/output error (os error 5)"},
      {IoFault::short_write, "No space left on device (os error 28)"},
  };
  for (const auto& [fault, text] : faults) {
    SCOPED_TRACE(text);
    {
      IoFaultScope armed(fault);
      EXPECT_EQ(err("deploy_skill", {{"skillId", id}, {"projectId", pid}}), "write failed for " + shown + ": " + text);
    }
    EXPECT_EQ(read_file(project_ / "GEMINI.md"), before);
    for (const auto& e : fs::directory_iterator(project_))
      EXPECT_EQ(e.path().filename().string().find("vellomar-tmp"), std::string::npos) << e.path();
  }
  const Json synced = ok("sync_all_projects");
  EXPECT_NE(read_file(project_ / "GEMINI.md").find("Rotate keys monthly."), std::string::npos) << synced.dump();
}

// A write-back error that surfaces only when the file system is synced fails the deploy too:
// the file's bytes are in place but not known to be on disk, so nothing is logged as deployed.
TEST_F(DeployCommands, AFailedSyncFailsTheDeployAndLogsNothing) {
  const std::string id = skill("Security", "Rotate keys.")["id"];
  const std::string pid = add("gemini");
  deploy(id, pid);
  const std::string failed =
      "sync failed for " + (project_ / "." / "GEMINI.md").string() + ": Input/output error (os error 5)";
  ok("update_skill", {{"id", id}, {"updates", {{"body", "Rotate keys monthly."}}}});
  {
    IoFaultScope armed(IoFault::sync_error);
    EXPECT_EQ(err("deploy_skill", {{"skillId", id}, {"projectId", pid}}), failed);
    ok("update_skill", {{"id", id}, {"updates", {{"body", "Rotate keys weekly."}}}});
    const Json all = ok("sync_all_projects");
    EXPECT_EQ(all["total_synced"], 0);
    EXPECT_EQ(all["total_failed"], 1);
    ASSERT_EQ(all["results"].size(), 1u);
    EXPECT_EQ(all["results"][0]["success"], false);
    EXPECT_EQ(all["results"][0]["message"], failed);
  }
  // Only the first deploy is logged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_log WHERE success = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deployment_log"), 1);
  // Once the disk syncs again, a deploy is logged as usual.
  ok("update_skill", {{"id", id}, {"updates", {{"body", "Rotate keys daily."}}}});
  deploy(id, pid);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_log WHERE success = 1"), 2);
  EXPECT_NE(read_file(project_ / "GEMINI.md").find("Rotate keys daily."), std::string::npos);
}

// A file that did not exist appears only once it is whole: a write that fails part way leaves no
// piece of it behind, and the next deploy writes it whole.
TEST_F(DeployCommands, AFailingDiskLeavesNoPartOfANewFile) {
  const std::string id = skill("Security", "Rotate keys monthly, and never commit a key.")["id"];
  const std::string pid = add("claude");
  const fs::path file = project_ / ".claude" / "skills" / "Security" / "SKILL.md";
  for (const IoFault fault : {IoFault::no_space, IoFault::short_write}) {
    IoFaultScope armed(fault);
    EXPECT_TRUE(err("deploy_skill", {{"skillId", id}, {"projectId", pid}}).starts_with("write failed for "));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "a part of the new file was left";
    EXPECT_TRUE(fs::is_empty(file.parent_path()));
  }
  deploy(id, pid);
  EXPECT_EQ(read_file(file), compiled(id, "claude"));
}

TEST_F(DeployCommands, LinkedDeploymentFolderOutsideTheProjectIsRefused) {
  const std::string id = skill("Style", "Two spaces.")["id"];
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path linked = temp_.path() / "work" / "linked";
  fs::create_directories(linked);
  fs::create_symlink(elsewhere, linked / ".claude");
  fs::create_directories(linked / ".github");
  const std::string pid = add("claude", linked, "Linked");
  const std::string e = err("deploy_skill", {{"skillId", id}, {"projectId", pid}});
  EXPECT_EQ(e, (linked / ".claude").string() + " is a link to " + fs::canonical(elsewhere).string() +
                   ", outside the project");
  EXPECT_TRUE(fs::is_empty(elsewhere));  // no folder was made through the link

  // Inside the project, a linked file keeps working: the deploy merges into the file the link
  // names, and the link stays a link.
  write_file(linked / "docs" / "team.md", "team notes\n");
  fs::create_symlink("docs/team.md", linked / "AGENTS.md");
  const std::string codex = add("codex", linked, "Linked");
  deploy(id, codex);
  EXPECT_TRUE(fs::is_symlink(linked / "AGENTS.md"));
  EXPECT_TRUE(read_file(linked / "docs" / "team.md").starts_with("team notes\n\n<!-- dunmarrow:start platform=codex"));
}

// Temporaries that killed deploys left behind (any writer's naming, earlier versions' too) go
// once they are a day old, when a deploy next writes into their folder.
TEST_F(DeployCommands, TemporariesOfKilledDeploysAreSweptByTheNextWrite) {
  const std::string id = skill("Style", "Two spaces.")["id"];
  const std::string codex = add("codex");
  const std::string claude = add("claude");
  deploy(id, claude);
  const fs::path skill_folder = project_ / ".claude/skills/Style";
  const std::vector<fs::path> planted = {project_ / ".AGENTS.md.4242-3.vellomar-tmp",
                                         project_ / ".AGENTS.md.0123456789abcdef.vellomar-tmp",
                                         skill_folder / ".SKILL.md.4242-9.vellomar-tmp"};
  const fs::path recent = project_ / ".AGENTS.md.4243-1.vellomar-tmp";  // a writer may still be at it
  for (const fs::path& p : planted) {
    write_file(p, "half a deploy");
    test::set_mtime(p, -2 * 24 * 3600);
  }
  write_file(recent, "half a deploy");
  forget_stale_temporary_scans();  // a new process, as after the kill, has searched no folder yet
  ok("update_skill", {{"id", id}, {"updates", {{"body", "Tabs, never spaces."}}}});
  deploy(id, codex);
  deploy(id, claude);
  for (const fs::path& p : planted) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_TRUE(fs::exists(recent));
}

TEST_F(DeployCommands, RewriteKeepsPermissionBits) {
  const std::string id = skill("Private", "secret-ish guidance")["id"];
  fs::permissions(project_ / "AGENTS.md", fs::perms::owner_read | fs::perms::owner_write);
  deploy(id, add("codex"));
  EXPECT_EQ(test::mode_of(project_ / "AGENTS.md"), 0600u);
}

TEST_F(DeployCommands, RemoveProjectTakesItsRowsInOneGo) {
  const std::string id = skill("Testing", "t")["id"];
  const std::string pid = add("codex");
  const std::string keep = add("gemini");
  deploy(id, pid);
  deploy(id, keep);
  EXPECT_EQ(ok("remove_project", {{"id", pid}}), Json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_skills"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_log"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deployment_log"), 2);  // history is kept by folder
  EXPECT_EQ(ok("remove_project", {{"id", "unknown"}}), Json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
}

TEST_F(DeployCommands, ProjectIdByPathMatchesTheStoredTextExactly) {
  const std::string pid = add("codex");
  EXPECT_EQ(deploy::project_id_by_path(state(), project_.string()), pid);
  try {
    deploy::project_id_by_path(state(), project_.string() + "/");
    ADD_FAILURE() << "found";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "project not found for path " + project_.string() + "/: Query returned no rows");
  }
}

// ---- History and maps ----

class DeploymentViews : public test::DeployFixture {
 protected:
  void log_row(const std::string& skill_id, const fs::path& path, const std::string& action, const std::string& version,
               const std::string& at) {
    auto db = state().lock_db();
    db->prepare(
          "INSERT INTO deployment_log (id, skill_id, skill_name, project_path, project_name, platform, version, "
          "action, "
          "created_at) VALUES (?1, ?2, 'n', ?3, 'p', 'codex', ?4, ?5, ?6)")
        .bind_all(at + action, skill_id, path.string(), version, action, at)
        .execute();
  }
};

TEST_F(DeploymentViews, MapAndSummariesFollowTheNewestEntryPerProject) {
  const std::string s = skill("Release", "Tag releases.")["id"];
  const fs::path b = temp_.path() / "work" / "billing";
  deploy(s, add("codex"));
  deploy(s, add("gemini", b, "Billing"));

  Json map = ok("get_skill_deployment_map", {{"skillId", s}});
  EXPECT_EQ(map["skill_id"], s);
  EXPECT_EQ(map["skill_name"], "Release");
  ASSERT_EQ(map["deployments"].size(), 2u);
  EXPECT_EQ(map["deployments"][0]["project_path"], b.string());
  EXPECT_EQ(map["active_projects"], Json({b.string(), project_.string()}));
  Json sums = ok("list_deployment_summaries");
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0]["project_count"], 2);
  EXPECT_EQ(sums[0]["latest_version"], "1.0.0");
  EXPECT_EQ(sums[0]["latest_deployed_at"], map["deployments"][0]["created_at"]);

  // A later copy into the first project hides it; a still later update shows it again.
  log_row(s, project_, "copy", "1.0.0", "2100-01-01T00:00:00+00:00");
  map = ok("get_skill_deployment_map", {{"skillId", s}});
  EXPECT_EQ(map["deployments"].size(), 3u);
  EXPECT_EQ(map["deployments"][0]["action"], "copy");
  EXPECT_EQ(map["active_projects"], Json({b.string()}));
  sums = ok("list_deployment_summaries");
  EXPECT_EQ(sums[0]["project_count"], 1);

  log_row(s, project_, "update", "1.1.0", "2100-01-02T00:00:00+00:00");
  map = ok("get_skill_deployment_map", {{"skillId", s}});
  EXPECT_EQ(map["active_projects"], Json({project_.string(), b.string()}));
  sums = ok("list_deployment_summaries");
  EXPECT_EQ(sums[0], Json({{"skill_id", s},
                           {"project_count", 2},
                           {"latest_version", "1.1.0"},
                           {"latest_deployed_at", "2100-01-02T00:00:00+00:00"}}));

  EXPECT_EQ(err("get_skill_deployment_map", {{"skillId", "nope"}}), "Not found");
}

TEST_F(DeploymentViews, ProjectHistoryByExactFolderText) {
  EXPECT_EQ(ok("get_project_deployment_history", {{"projectPath", project_.string()}}), Json::array());
  const std::string s = skill("Release", "Tag releases.")["id"];
  deploy(s, add("codex"));
  const Json history = ok("get_project_deployment_history", {{"projectPath", project_.string()}});
  ASSERT_EQ(history.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : history[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"project_path", "project_name", "platform", "version", "action",
                                            "created_at", "id"}));
  EXPECT_EQ(history[0]["project_path"], project_.string());
  EXPECT_EQ(history[0]["project_name"], "");
  EXPECT_EQ(history[0]["platform"], "codex");
  EXPECT_EQ(history[0]["action"], "deploy");
  EXPECT_EQ(history[0]["id"], s);
  EXPECT_EQ(ok("get_project_deployment_history", {{"projectPath", project_.string() + "/"}}), Json::array());
}

TEST_F(DeploymentViews, DriftComparesContextFilesWithTheirLastDeployment) {
  const std::string s = skill("Release", "Tag releases.")["id"];
  write_file(project_ / "CLAUDE.md", "# Claude context\n");
  write_file(project_ / ".github/copilot/instructions.md", "legacy copilot file\n");
  deploy(s, add("claude"));
  deploy(s, add("codex"));
  deploy(s, add("copilot"));

  test::set_mtime(project_ / "CLAUDE.md", 3600);                        // edited after the claude deploy
  test::set_mtime(project_ / ".github/copilot/instructions.md", 7200);  // legacy location, edited later
  test::set_mtime(project_ / ".github/copilot-instructions.md", -3600);
  test::set_mtime(project_ / ".claude/skills/Release/SKILL.md", -3600);
  test::set_mtime(project_ / "AGENTS.md", -3600);  // untouched since the codex deploy
  test::set_mtime(project_ / "GEMINI.md", -7200);  // never deployed for gemini

  const Json drift = ok("get_deploy_drift", {{"projectPath", project_.string()}});
  std::vector<std::string> seen;
  for (const auto& item : drift) {
    seen.push_back(item["provider"].get<std::string>() + " " + item["path"].get<std::string>() + " " +
                   item["status"].get<std::string>());
  }
  // AGENTS.md is read by codex and opencode: the codex deploy covers it, so it is in sync and
  // never reported as "never deployed" for opencode.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"copilot_legacy .github/copilot/instructions.md changed_since_deploy",
                                      "claude CLAUDE.md changed_since_deploy", "gemini GEMINI.md never_deployed"}));
  ASSERT_EQ(drift.size(), 3u);
  EXPECT_EQ(drift[0]["artifact_type"], "context");
  EXPECT_FALSE(drift[0]["last_deployed_at"].is_null());
  EXPECT_LT(drift[0]["last_deployed_at"].get<std::string>(), drift[0]["modified_at"].get<std::string>());
  EXPECT_TRUE(drift[2]["last_deployed_at"].is_null());

  // Edited after the codex deploy: one row, named after the assistant that wrote it.
  test::set_mtime(project_ / "AGENTS.md", 9000);
  const Json edited = ok("get_deploy_drift", {{"projectPath", project_.string()}});
  std::vector<std::string> agents;
  for (const auto& item : edited)
    if (item["path"] == "AGENTS.md")
      agents.push_back(item["provider"].get<std::string>() + " " + item["status"].get<std::string>());
  EXPECT_EQ(agents, (std::vector<std::string>{"codex changed_since_deploy"}));

  EXPECT_EQ(err("get_deploy_drift", {{"projectPath", "/etc"}}),
            "Refused to access a path outside any registered project or AI config directory: /etc");
}

// A checkout or a save without changes leaves a deployed file's bytes and moves its time (to now,
// or a day ahead as `touch -d tomorrow` does): the next deploy logs itself as a write would, with
// the file's time, so the deploy drift view finds the file in sync again and one logging settles
// it. A re-deploy of an untouched file still writes nothing and logs nothing.
TEST_F(DeploymentViews, ARedeployAfterATouchIsLoggedAndAnUntouchedOneIsNot) {
  const std::string s = skill("Release", "Tag releases.")["id"];
  auto status_of = [&](const std::string& rel) {
    for (const auto& item : ok("get_deploy_drift", {{"projectPath", project_.string()}}))
      if (item["path"] == rel) return item["status"].get<std::string>();
    return std::string("in sync");
  };
  auto mtime_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  };
  struct Case {
    std::string platform;
    std::string rel;
    long touched_to;  // seconds from now
  };
  for (const Case& c : {Case{"codex", "AGENTS.md", 0}, Case{"claude", ".claude/skills/Release/SKILL.md", 0},
                        Case{"gemini", "GEMINI.md", 86400}, Case{"cursor", ".cursor/rules/release.mdc", 86400}}) {
    SCOPED_TRACE(c.platform);
    const std::string pid = add(c.platform);
    deploy(s, pid);
    {
      // Deployed an hour ago; touched now.
      UtcTime earlier = UtcTime::now();
      earlier.seconds -= 3600;
      auto db = state().lock_db();
      db->prepare("UPDATE deployment_log SET created_at = ?1 WHERE platform = ?2")
          .bind_all(format_rfc3339(earlier), c.platform)
          .execute();
    }
    test::set_mtime(project_ / c.rel, c.touched_to);
    EXPECT_EQ(status_of(c.rel), "changed_since_deploy");

    const std::string logs = "SELECT COUNT(*) FROM deployment_log WHERE platform = '" + c.platform + "'";
    const std::string syncs = "SELECT COUNT(*) FROM sync_log WHERE project_id = '" + pid + "'";
    const int64_t logged = count(logs), synced = count(syncs);
    const std::string bytes = read_file(project_ / c.rel);
    ok("deploy_all", {{"projectId", pid}});
    EXPECT_EQ(read_file(project_ / c.rel), bytes);
    EXPECT_EQ(count(logs), logged + 1);
    EXPECT_EQ(count(syncs), synced + 1);
    EXPECT_EQ(status_of(c.rel), "in sync");

    // Untouched since: no write, no row, however often.
    const int64_t mtime = mtime_of(project_ / c.rel);
    ok("deploy_all", {{"projectId", pid}});
    deploy(s, pid);
    EXPECT_EQ(mtime_of(project_ / c.rel), mtime);
    EXPECT_EQ(count(logs), logged + 1);
    EXPECT_EQ(count(syncs), synced + 1);
    EXPECT_EQ(status_of(c.rel), "in sync");
  }
}

}  // namespace
}  // namespace dm

namespace dm {
namespace {

// A registered project folder exchanged with a link to the data folder while skills are
// deployed, as fast as a thread can: each deploy lands in the project or is refused, and not
// one folder or file is made in the data folder through the link.
TEST_F(DeployCommands, AProjectFolderSwappedForALinkIsNeverWrittenThrough) {
  const std::string project = add("claude");
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(skill(fmt::format("Swap {}", i), "Body.")["id"]);
  const fs::path link = temp_.path() / "work" / "data-link";
  fs::create_directory_symlink(data_dir(), link);
  size_t landed = 0;
  {
    const test::SwapLoop swap(project_, link);
    for (const auto& id : ids) {
      const Outcome o = call("deploy_skill", {{"skillId", id}, {"projectId", project}});
      if (o.ok && o.value["success"] == true) ++landed;
    }
    for (int run = 0; run < 20; ++run) call("sync_all_projects");
  }
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir() / ".claude", ec)));
  EXPECT_GT(landed, 0u);  // the race let deploys through, so each one was judged
}

}  // namespace
}  // namespace dm
