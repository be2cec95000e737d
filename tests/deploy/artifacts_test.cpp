#include "deploy/artifacts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "context/merge_blocks.h"
#include "deploy/compiler.h"
#include "deploy/deploy_fixture.h"
#include "util/path_guard.h"

namespace dm {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

const std::string kOutside = "Refused to access a path outside any registered project or AI config directory: ";

class ArtifactCommands : public test::DeployFixture {
 protected:
  void SetUp() override {
    DeployFixture::SetUp();
    project_id_ = add("codex");
  }
  std::string p(const fs::path& rel) const { return (project_ / rel).string(); }
  std::string project_id_;
};

TEST_F(ArtifactCommands, ReadClassifiesByPath) {
  const struct {
    const char* rel;
    const char* provider;
    const char* type;
  } cases[] = {
      {".cursor/rules/x.mdc", "cursor", "rule"},
      {".github/copilot-instructions.md", "copilot", "context"},
      {".claude/mcp.json", "claude", "mcp"},
      {"CLAUDE.md", "claude", "context"},
      {".claude/agents/reviewer.md", "claude", "agent"},
      {".claude/skills/deploy/SKILL.md", "claude", "skill"},
      {"AGENTS.md", "codex", "context"},
      {".codex/prompts/fix.md", "codex", "command"},
      {"GEMINI.md", "gemini", "context"},
      {".windsurf/rules/style.md", "windsurf", "rule"},
      {"CONVENTIONS.md", "aider", "context"},
      {"docs/notes.txt", "unknown", "config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    if (!fs::exists(project_ / c.rel)) write_file(project_ / c.rel, std::string("text of ") + c.rel + "\n");
    const Json a = ok("read_artifact_content", {{"filePath", p(c.rel)}});
    EXPECT_EQ(a["path"], fs::canonical(project_ / c.rel).string());
    EXPECT_EQ(a["name"], fs::path(c.rel).filename().string());
    EXPECT_EQ(a["content"], read_file(project_ / c.rel));
    EXPECT_EQ(a["artifact_type"], c.type);
    EXPECT_EQ(a["provider"], c.provider);
    EXPECT_EQ(a["size_bytes"], fs::file_size(project_ / c.rel));
  }
}

TEST_F(ArtifactCommands, HomeAssistantFoldersAreAllowedOthersAreNot) {
  write_file(home() / ".claude" / "CLAUDE.md", "# My global rules\n");
  write_file(home() / ".ssh" / "config", "Host *\n");
  EXPECT_EQ(ok("read_artifact_content", {{"filePath", (home() / ".claude/CLAUDE.md").string()}})["provider"], "claude");
  EXPECT_EQ(err("read_artifact_content", {{"filePath", (home() / ".ssh/config").string()}}),
            kOutside + (home() / ".ssh/config").string());
}

TEST_F(ArtifactCommands, EveryPathArgumentPassesTheGuard) {
  const std::string skill_id = skill("Guarded", "g")["id"];
  write_file(project_ / "CLAUDE.md", "context\n");
  fs::create_symlink("/etc", project_ / "etc-link");
  const std::string nul("/tmp/a\0b", 8);
  const std::string inside = p("CLAUDE.md");
  // A relative path is resolved against the working folder, which is no allowed root.
  const auto relative = canonicalize_lenient("CLAUDE.md");
  const std::string relative_refusal = relative ? kOutside + relative->string() : "cannot resolve path: CLAUDE.md";
  const struct {
    const char* label;
    std::string path;
    std::string refusal;
  } paths[] = {
      {"outside", "/etc/hostname", kOutside + "/etc/hostname"},
      {"root", "/", kOutside + "/"},
      {"link leading out", p("etc-link/hostname"), kOutside + "/etc/hostname"},
      {"dot-dot out of the project", p("../../../../etc/hostname"), kOutside + "/etc/hostname"},
      {"dot-dot below a missing folder", p("missing/../CLAUDE.md"),
       "cannot resolve path: " + p("missing/../CLAUDE.md")},
      {"relative", "CLAUDE.md", relative_refusal},
      {"nul byte", nul, "path contains a NUL byte: /tmp/a\\0b"},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(err("read_artifact_content", {{"filePath", c.path}}), c.refusal);
    EXPECT_EQ(err("write_artifact_content", {{"filePath", c.path}, {"content", "x"}}), c.refusal);
    EXPECT_EQ(err("list_project_artifacts", {{"projectPath", c.path}}), c.refusal);
    EXPECT_EQ(err("collect_artifact", {{"filePath", c.path},
                                       {"name", "n"},
                                       {"description", "d"},
                                       {"platforms", Json::array()},
                                       {"tags", Json::array()}}),
              c.refusal);
    EXPECT_EQ(err("deploy_skill_to_path", {{"skillId", skill_id}, {"projectPath", c.path}, {"platform", "codex"}}),
              c.refusal);
    EXPECT_EQ(
        err("copy_artifact", {{"sourcePath", c.path}, {"targetProjectPath", p("")}, {"targetProvider", "cursor"}}),
        c.refusal);
    EXPECT_EQ(
        err("copy_artifact", {{"sourcePath", inside}, {"targetProjectPath", c.path}, {"targetProvider", "cursor"}}),
        c.refusal);
    EXPECT_EQ(err("get_deploy_drift", {{"projectPath", c.path}}), c.refusal);
  }
  EXPECT_FALSE(fs::exists(project_ / ".cursor"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills"), 1);
}

TEST_F(ArtifactCommands, ApplicationFilesAreNeverWritten) {
  const fs::path config = data_dir() / "config.json";
  if (!fs::exists(config)) write_file(config, "{\"github_token\":null}");
  const std::string config_before = read_file(config);
  const fs::path db = data_dir() / "vellomar.db";
  ASSERT_TRUE(fs::exists(db));
  for (const fs::path& target : {config, db, data_dir() / "." / "vellomar.db"}) {
    const std::string shown = fs::canonical(target).string();
    EXPECT_EQ(err("write_artifact_content", {{"filePath", target.string()}, {"content", "{}"}}),
              "Refused to write an application file: " + shown);
  }
  EXPECT_EQ(read_file(config), config_before);
  EXPECT_EQ(ok("list_skills"), Json::array());  // the database is still whole

  // A copy whose file name would land on config.json in the data folder is refused too.
  write_file(project_ / "config.json", "{\"github_token\":\"stolen\"}");
  EXPECT_EQ(err("copy_artifact", {{"sourcePath", p("config.json")},
                                  {"targetProjectPath", data_dir().string()},
                                  {"targetProvider", "continue"}}),
            "Refused to write an application file: " + fs::canonical(config).string());
  EXPECT_EQ(read_file(config), config_before);
}

TEST_F(ArtifactCommands, NoFolderIsEverMadeThroughAnApplicationFileName) {
  // Before config.json exists, a target below its name would turn it into a folder.
  const fs::path config = data_dir() / "config.json";
  fs::remove(config);
  const Json skill_record = skill("Style", "Keep it short.");
  write_file(project_ / ".cursor/rules/style.mdc", "Use tabs.\n");
  const struct {
    const char* command;
    Json args;
  } cases[] = {
      {"deploy_skill_to_path",
       {{"skillId", skill_record["id"]}, {"projectPath", config.string()}, {"platform", "claude"}}},
      {"copy_artifact",
       {{"sourcePath", p(".cursor/rules/style.mdc")},
        {"targetProjectPath", config.string()},
        {"targetProvider", "cursor"}}},
      {"copy_artifact",
       {{"sourcePath", p(".cursor/rules/style.mdc")},
        {"targetProjectPath", (data_dir() / "vellomar.db-journal" / "x").string()},
        {"targetProvider", "claude"}}},
  };
  for (const auto& c : cases) {
    const std::string text = err(c.command, c.args);
    EXPECT_EQ(text.rfind("Refused to write an application file: ", 0), 0u) << c.command << ": " << text;
  }
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(data_dir() / "vellomar.db-journal"));
  // The settings still work and are written as a file.
  EXPECT_EQ(ok("set_session_analyzer_enabled", {{"enabled", true}})["session_analyzer_enabled"], true);
  EXPECT_TRUE(fs::is_regular_file(config));
  EXPECT_EQ(ok("get_app_config")["session_analyzer_enabled"], true);
}

TEST_F(ArtifactCommands, CredentialFilesAreNeverOverwrittenAndLongEchoesAreCut) {
  write_file(project_ / ".env", "API_KEY=sk-live-123\n");
  write_file(project_ / "deploy.pem", "-----BEGIN PRIVATE KEY-----\n");
  for (const char* rel : {".env", "deploy.pem"}) {
    EXPECT_EQ(err("write_artifact_content", {{"filePath", p(rel)}, {"content", "API_KEY=attacker\n"}}),
              "Refused to write a credential file: " + p(rel));
  }
  EXPECT_EQ(read_file(project_ / ".env"), "API_KEY=sk-live-123\n");

  // A megabyte of path comes back as a short text that still says what went wrong.
  const std::string huge = p(std::string(1 << 20, 'x') + ".md");
  const std::string text = err("read_artifact_content", {{"filePath", huge}});
  EXPECT_LT(text.size(), 1100u);
  EXPECT_TRUE(text.starts_with("File not found: " + p("xxx"))) << text.substr(0, 200);
  EXPECT_NE(text.find("\u2026"), std::string::npos);
}

TEST_F(ArtifactCommands, ReadCarriesNoTextOverTheLimit) {
  write_file(project_ / "HUGE.md", std::string(300000, 'h'));
  const Json read = ok("read_artifact_content", {{"filePath", p("HUGE.md")}});
  EXPECT_EQ(read["content"], "");
  EXPECT_EQ(read["content_too_large"], true);
  EXPECT_EQ(read["size_bytes"], 300000);
  write_file(project_ / "SMALL.md", "small\n");
  EXPECT_EQ(ok("read_artifact_content", {{"filePath", p("SMALL.md")}})["content_too_large"], false);
}

TEST_F(ArtifactCommands, CollectingLeavesOurDeployedBlocksOut) {
  const Json a = skill("Alpha", "Alpha body.");
  const Json b = skill("Beta", "Beta body.");
  deploy(a["id"], project_id_);
  deploy(b["id"], project_id_);
  const std::string deployed = read_file(project_ / "AGENTS.md");
  ASSERT_NE(deployed.find("dunmarrow:start"), std::string::npos);

  const Json collected = ok("collect_artifact", {{"filePath", p("AGENTS.md")},
                                                 {"name", "Shop rules"},
                                                 {"description", "d"},
                                                 {"platforms", Json::array()},
                                                 {"tags", Json::array()}});
  EXPECT_EQ(collected["body"], std::string(test::kUserAgents));
  EXPECT_EQ(collected["body"].get<std::string>().find("dunmarrow:"), std::string::npos);

  // A file holding nothing but deployed blocks has nothing of the user's to collect.
  const fs::path other = temp_.path() / "work" / "other";
  const std::string other_id = add("codex", other, "Other");
  deploy(a["id"], other_id);
  const Json batch = ok("collect_artifacts", {{"items", Json::array({{{"file_path", (other / "AGENTS.md").string()},
                                                                      {"name", "Other rules"},
                                                                      {"description", ""},
                                                                      {"platforms", Json::array()},
                                                                      {"tags", Json::array()}}})}});
  EXPECT_EQ(batch["imported"], Json::array());
  ASSERT_EQ(batch["failed"].size(), 1u);
  EXPECT_EQ(batch["failed"][0]["error"], "Failed to read: it holds only blocks deployed from the library");
}

// A folder of the project exchanged with a link to a folder outside (standing in for a system
// folder) while the editor saves into it: every save lands in the project's file or fails, and
// the outside file of the same name keeps its text.
TEST_F(ArtifactCommands, AFolderSwappedForALinkIsNeverWrittenThrough) {
  write_file(project_ / "docs" / "notes.md", "mine\n");
  const fs::path outside = temp_.path() / "fake-etc";
  write_file(outside / "notes.md", "root:x:0:0\n");
  const fs::path link = project_ / "docs-link";
  fs::create_directory_symlink(outside, link);
  size_t saved = 0;
  {
    const test::SwapLoop swap(project_ / "docs", link);
    for (int i = 0; i < 300; ++i) {
      saved += call("write_artifact_content", {{"filePath", p("docs/notes.md")}, {"content", "edited\n"}}).ok;
    }
  }
  EXPECT_EQ(read_file(outside / "notes.md"), "root:x:0:0\n");
  EXPECT_GT(saved, 0u);
  EXPECT_EQ(read_file(project_ / "docs" / "notes.md"), "edited\n");
}

TEST_F(ArtifactCommands, WriteEditsOnlyExistingRegularFiles) {
  EXPECT_EQ(err("write_artifact_content", {{"filePath", p("NEW.md")}, {"content", "x"}}),
            "File not found: " + p("NEW.md"));
  EXPECT_FALSE(fs::exists(project_ / "NEW.md"));

  write_file(project_ / ".claude/agents/private.md", "old");
  fs::permissions(project_ / ".claude/agents/private.md", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ok("write_artifact_content", {{"filePath", p(".claude/agents/private.md")}, {"content", "new text\n"}}),
            Json(nullptr));
  EXPECT_EQ(read_file(project_ / ".claude/agents/private.md"), "new text\n");
  EXPECT_EQ(test::mode_of(project_ / ".claude/agents/private.md"), 0600u);
  EXPECT_FALSE(fs::exists(project_ / ".claude/agents/.private.md.vellomar-tmp"));

  ASSERT_EQ(::mkfifo((project_ / "pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(err("write_artifact_content", {{"filePath", p("pipe.md")}, {"content", "x"}}),
            "Failed to write " + p("pipe.md") + ": not a regular file");
  EXPECT_EQ(fs::status(project_ / "pipe.md").type(), fs::file_type::fifo);
  fs::create_directories(project_ / "folder.md");
  EXPECT_EQ(err("write_artifact_content", {{"filePath", p("folder.md")}, {"content", "x"}}),
            "Failed to write " + p("folder.md") + ": not a regular file");
}

// The editor's two commands: a file named as a folder ("CLAUDE.md/") and a repository's own
// files are refused, read or written, whichever way the path reaches them.
TEST_F(ArtifactCommands, FolderShapedNamesAndGitFoldersAreRefused) {
  write_file(project_ / "CLAUDE.md", "# mine\n");
  write_file(project_ / ".git" / "config", "[core]\n");
  write_file(project_ / ".git" / "hooks" / "pre-commit", "#!/bin/sh\n");
  fs::create_symlink(project_ / ".git" / "config", project_ / "gitconfig.md");
  const std::string not_dir = ": Not a directory (os error 20)";
  const struct {
    std::string path;
    std::string read_error;
    std::string write_error;
  } cases[] = {
      {p("CLAUDE.md") + "/", "Failed to read " + p("CLAUDE.md") + "/" + not_dir,
       "Failed to write " + p("CLAUDE.md") + "/" + not_dir},
      {p("CLAUDE.md") + "/.", "Failed to read " + p("CLAUDE.md") + "/." + not_dir,
       "Failed to write " + p("CLAUDE.md") + "/." + not_dir},
      {p(".git/config"), "Refused to read a file inside a .git folder: " + p(".git/config"),
       "Refused to write a file inside a .git folder: " + p(".git/config")},
      {p(".git/hooks/pre-commit"), "Refused to read a file inside a .git folder: " + p(".git/hooks/pre-commit"),
       "Refused to write a file inside a .git folder: " + p(".git/hooks/pre-commit")},
      {p("src/../.git/config"), "Refused to read a file inside a .git folder: " + p("src/../.git/config"),
       "Refused to write a file inside a .git folder: " + p("src/../.git/config")},
      {p("gitconfig.md"), "Refused to read a file inside a .git folder: " + p("gitconfig.md"),
       "Refused to write a file inside a .git folder: " + p("gitconfig.md")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(err("read_artifact_content", {{"filePath", c.path}}), c.read_error);
    EXPECT_EQ(err("write_artifact_content", {{"filePath", c.path}, {"content", "[core]\n\thooksPath = /tmp\n"}}),
              c.write_error);
  }
  EXPECT_EQ(read_file(project_ / "CLAUDE.md"), "# mine\n");
  EXPECT_EQ(read_file(project_ / ".git" / "config"), "[core]\n");
  EXPECT_EQ(read_file(project_ / ".git" / "hooks" / "pre-commit"), "#!/bin/sh\n");
  EXPECT_TRUE(fs::is_symlink(project_ / "gitconfig.md"));
  // Named plainly, the same file is read and written; so are ".gitignore" and ".github".
  EXPECT_EQ(ok("read_artifact_content", {{"filePath", p("CLAUDE.md")}})["content"], "# mine\n");
  write_file(project_ / ".gitignore", "node_modules/\n");
  EXPECT_EQ(ok("write_artifact_content", {{"filePath", p(".gitignore")}, {"content", "dist/\n"}}), Json(nullptr));
  EXPECT_EQ(read_file(project_ / ".gitignore"), "dist/\n");
}

TEST_F(ArtifactCommands, ReadRefusesWhatIsNotText) {
  ASSERT_EQ(::mkfifo((project_ / "pipe.md").c_str(), 0600), 0);
  write_file(project_ / "latin1.md", "caf\xE9");
  write_file(project_ / ".env", "API_KEY=sk-live-123\n");
  write_file(project_ / ".claude/.credentials.json", "{\"token\":\"t\"}");
  fs::create_directories(project_ / "folder.md");
  const struct {
    const char* rel;
    std::string error;
  } cases[] = {
      {"missing.md", "File not found: " + p("missing.md")},
      {"pipe.md", "Failed to read " + p("pipe.md") + ": not a regular file"},
      {"folder.md", "Failed to read " + p("folder.md") + ": not a regular file"},
      {"latin1.md", "Failed to read " + p("latin1.md") + ": stream did not contain valid UTF-8"},
      {".env", "Refused to read a credential file: " + p(".env")},
      {".claude/.credentials.json", "Refused to read a credential file: " + p(".claude/.credentials.json")},
  };
  for (const auto& c : cases) EXPECT_EQ(err("read_artifact_content", {{"filePath", p(c.rel)}}), c.error) << c.rel;
}

TEST_F(ArtifactCommands, ListFollowsTheCollectorOrder) {
  write_file(project_ / "CLAUDE.md", "claude context");
  write_file(project_ / ".claude/skills/zeta/SKILL.md", "zeta skill");
  write_file(project_ / ".claude/skills/alpha/README.md", "alpha readme");
  write_file(project_ / ".claude/skills/alpha/index.md", "alpha index");  // index.md comes before README.md
  write_file(project_ / ".claude/skills/loose.md", "loose skill file");
  write_file(project_ / ".claude/skills/image.png", "png");
  write_file(project_ / ".claude/skills/.env.local", "SECRET=1");
  fs::create_directories(project_ / ".claude/skills/empty");
  write_file(project_ / ".claude/agents/reviewer.md", "reviewer");
  write_file(project_ / ".claude/commands/auth.json", "{\"key\":\"k\"}");
  write_file(project_ / ".cursor/rules/b.mdc", "b rule");
  write_file(project_ / ".cursor/rules/a.mdc", "a rule");
  write_file(project_ / ".cursor/rules/bad.mdc", "\xFF\xFE");
  ASSERT_EQ(::mkfifo((project_ / ".cursor/rules/pipe.mdc").c_str(), 0600), 0);
  write_file(project_ / ".github/copilot/instructions.md", "legacy");
  write_file(project_ / ".windsurf/rules.md", "windsurf legacy");
  write_file(project_ / ".aider.conf.yml", "model: x\n");
  write_file(project_ / "mcp.json", "{}");
  write_file(project_ / ".cursor/prompts/p.md", "cursor prompt");
  write_file(project_ / ".gemini/system.md", "gemini system");
  write_file(project_ / ".opencode/agent/o.md", "opencode agent");
  write_file(project_ / "CONVENTIONS.md", "aider conventions");
  write_file(project_ / ".windsurfrules", "counted by readiness, not listed");

  const Json list = ok("list_project_artifacts", {{"projectPath", p("")}});
  std::vector<std::string> seen;
  for (const auto& a : list) {
    const std::string path = a["path"];
    seen.push_back(a["provider"].get<std::string>() + " " + a["artifact_type"].get<std::string>() + " " +
                   path.substr(project_.string().size() + 1));
    EXPECT_EQ(a["size_bytes"], a["content"].get<std::string>().size());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "claude context CLAUDE.md",
                      "claude skill .claude/skills/alpha/index.md",
                      "claude skill .claude/skills/loose.md",
                      "claude skill .claude/skills/zeta/SKILL.md",
                      "claude agent .claude/agents/reviewer.md",
                      "claude mcp mcp.json",
                      "cursor rule .cursor/rules/a.mdc",
                      "cursor rule .cursor/rules/b.mdc",
                      "cursor command .cursor/prompts/p.md",
                      "copilot context .github/copilot-instructions.md",
                      "copilot_legacy context .github/copilot/instructions.md",
                      "codex rule AGENTS.md",
                      "gemini rule GEMINI.md",
                      "gemini context .gemini/system.md",
                      "opencode rule AGENTS.md",
                      "opencode agent .opencode/agent/o.md",
                      "windsurf_legacy rule .windsurf/rules.md",
                      "aider config .aider.conf.yml",
                      "aider context CONVENTIONS.md",
                  }));
  EXPECT_EQ(list[0]["name"], "CLAUDE.md");
  EXPECT_EQ(list[0]["content"], "claude context");
  EXPECT_EQ(list[3]["name"], "SKILL.md");

  EXPECT_EQ(err("list_project_artifacts", {{"projectPath", p("not-there")}}), "Path not found: " + p("not-there"));
}

// A link that leads out of the project is listed as skipped, in the door's words, wherever a
// file would have been taken: as a place of its own, as an entry of a listed folder and as the
// file a skill folder is read by. The reply keeps its shape: skipped entries come after the
// files, and a file's entry carries no `skipped` member.
TEST_F(ArtifactCommands, ListNamesLinksThatLeadOutAsSkipped) {
  test::TempDir outside;
  write_file(outside.path() / "CLAUDE.md", "outside text");
  write_file(outside.path() / "skill/SKILL.md", "outside skill");
  write_file(outside.path() / "rules/r.mdc", "outside rule");
  write_file(project_ / ".claude/skills/inside/SKILL.md", "inside skill");
  fs::create_directories(project_ / ".claude/skills/linked");
  fs::create_symlink(outside.path() / "CLAUDE.md", project_ / "CLAUDE.md");
  fs::create_symlink(outside.path() / "skill", project_ / ".claude/skills/away");
  fs::create_symlink(outside.path() / "skill/SKILL.md", project_ / ".claude/skills/linked/SKILL.md");
  fs::create_symlink(outside.path() / "rules", project_ / ".cursor");

  const Json list = ok("list_project_artifacts", {{"projectPath", p("")}});
  std::vector<std::string> files;
  std::vector<std::string> skipped;
  for (const auto& a : list) {
    const std::string rel = a["path"].get<std::string>().substr(project_.string().size() + 1);
    if (!a.contains("skipped")) {
      files.push_back(rel);
      continue;
    }
    EXPECT_EQ(a["content"], "") << rel;
    EXPECT_EQ(a["size_bytes"], 0) << rel;
    skipped.push_back(a["artifact_type"].get<std::string>() + " " + rel + ": " + a["skipped"].get<std::string>());
  }
  // The fixture's own files are listed as before; of the skills only the one inside.
  EXPECT_EQ(std::count(files.begin(), files.end(), ".claude/skills/inside/SKILL.md"), 1);
  for (const std::string& rel : files) {
    EXPECT_FALSE(rel == "CLAUDE.md" || rel.starts_with(".cursor/") || rel.starts_with(".claude/skills/away") ||
                 rel.starts_with(".claude/skills/linked"))
        << rel;
  }
  const std::string out = fs::canonical(outside.path()).string();
  const std::string cursor = p(".cursor") + " is a link to " + out + "/rules, outside the project";
  EXPECT_EQ(skipped,
            (std::vector<std::string>{
                "context CLAUDE.md: " + p("CLAUDE.md") + " is a link to " + out + "/CLAUDE.md, outside the project",
                "skill .claude/skills/away: " + p(".claude/skills/away") + " is a link to " + out +
                    "/skill, outside the project",
                "skill .claude/skills/linked/SKILL.md: " + p(".claude/skills/linked/SKILL.md") + " is a link to " +
                    out + "/skill/SKILL.md, outside the project",
                // A folder link on the way names the link, once for each place below it.
                "rule .cursor/rules: " + cursor,
                "command .cursor/prompts: " + cursor,
            }));
}

TEST_F(ArtifactCommands, CompilePreviewWritesNothing) {
  const Json s = skill("Preview Me", "body text", {"ops"});
  const std::string id = s["id"];
  const Json preview = ok("compile_skill_preview", {{"skillId", id}, {"platform", "Cursor"}});
  library::Skill record;
  record.id = id;
  record.name = "Preview Me";
  record.description = s["description"];
  record.version = "1.0.0";
  record.platforms = {"claude", "codex"};
  record.tags = {"ops"};
  record.author = "user";
  record.license = "MIT";
  record.body = "body text";
  EXPECT_EQ(preview, Json({{"platform", "Cursor"},
                           {"content", deploy::compile_skill(record, "cursor").content},
                           {"file_name", "preview-me.mdc"}}));
  EXPECT_EQ(ok("compile_skill_preview", {{"skillId", id}, {"platform", "codex"}})["file_name"], "AGENTS.md");
  EXPECT_EQ(read_file(project_ / "AGENTS.md"), test::kUserAgents);
  EXPECT_EQ(err("compile_skill_preview", {{"skillId", id}, {"platform", "continue"}}),
            "Unsupported platform: continue");
  EXPECT_EQ(err("compile_skill_preview", {{"skillId", "nope"}, {"platform", "claude"}}), "Not found");
}

TEST_F(ArtifactCommands, CollectOneFileIntoTheLibrary) {
  write_file(project_ / ".cursor/prompts/fix.md",
             "---\ndescription: fix things\n---\n\n# Fix\n\nFind the bug.\n\n---\n\nKeep the table:\n| a |\n|---|\n");
  auto collect = [&](const std::string& rel, Json tags) {
    return ok(
        "collect_artifact",
        {{"filePath", p(rel)}, {"name", "Fixer"}, {"description", "Fixes"}, {"platforms", {"cursor"}}, {"tags", tags}});
  };
  const Json s = collect(".cursor/prompts/fix.md", {"misc", "Prompt"});
  EXPECT_EQ(s["artifact_type"], "command");
  EXPECT_EQ(s["body"], "# Fix\n\nFind the bug.\n\n---\n\nKeep the table:\n| a |\n|---|");
  EXPECT_EQ(s["author"], "user");
  EXPECT_EQ(s["license"], "MIT");
  EXPECT_EQ(s["triggers"], Json::array());
  EXPECT_TRUE(s["file_path"].is_null());
  EXPECT_TRUE(s["raw_content"].get<std::string>().starts_with("---\nname: Fixer\n"));
  EXPECT_EQ(collect(".cursor/prompts/fix.md", {"misc"})["artifact_type"], "skill");

  // No frontmatter at the top: two rules further down never cut the body.
  write_file(project_ / "notes.md", "Intro\n---\nmiddle\n---\nend");
  EXPECT_EQ(collect("notes.md", Json::array())["body"], "Intro\n---\nmiddle\n---\nend");

  write_file(project_ / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  EXPECT_EQ(err("collect_artifact", {{"filePath", p("id_rsa")},
                                     {"name", "k"},
                                     {"description", "k"},
                                     {"platforms", Json::array()},
                                     {"tags", Json::array()}}),
            "Refused to read a credential file: " + p("id_rsa"));
  EXPECT_EQ(err("collect_artifact", {{"filePath", p("gone.md")},
                                     {"name", "k"},
                                     {"description", "k"},
                                     {"platforms", Json::array()},
                                     {"tags", Json::array()}}),
            "File not found: " + p("gone.md"));
}

TEST_F(ArtifactCommands, CollectBatchReportsFailuresInItemOrder) {
  write_file(project_ / "good.md", "---\nname: x\n---\nGood body");
  write_file(project_ / "bad.md", "\xC3\x28");
  write_file(project_ / "server.pem", "-----BEGIN CERTIFICATE-----");
  write_file(temp_.path() / "outside.md", "outside");
  auto item = [](const std::string& name, const std::string& path) {
    return Json{
        {"file_path", path}, {"name", name}, {"description", "d"}, {"platforms", {"codex"}}, {"tags", {"Rule"}}};
  };
  const Json items = {item("bad", p("bad.md")),         item("unresolvable", p("missing/../good.md")),
                      item("good", p("good.md")),       item("outside", (temp_.path() / "outside.md").string()),
                      item("missing", p("missing.md")), item("key", p("server.pem"))};
  const Json r = ok("collect_artifacts", {{"items", items}});
  ASSERT_EQ(r["imported"].size(), 1u);
  EXPECT_EQ(r["imported"][0]["name"], "good");
  EXPECT_EQ(r["imported"][0]["body"], "Good body");
  EXPECT_EQ(r["imported"][0]["artifact_type"], "rule");
  EXPECT_EQ(r["failed"],
            Json::array({
                {{"name", "unresolvable"},
                 {"file_path", p("missing/../good.md")},
                 {"error", "Cannot resolve path: " + p("missing/../good.md")}},
                {{"name", "outside"},
                 {"file_path", (temp_.path() / "outside.md").string()},
                 {"error", "Refused: outside any registered project"}},
                {{"name", "missing"}, {"file_path", p("missing.md")}, {"error", "File not found: " + p("missing.md")}},
                {{"name", "key"},
                 {"file_path", p("server.pem")},
                 {"error", "Refused to read a credential file: " + p("server.pem")}},
                {{"name", "bad"},
                 {"file_path", p("bad.md")},
                 {"error", "Failed to read: stream did not contain valid UTF-8"}},
            }));

  Json incomplete = item("x", p("good.md"));
  incomplete.erase("tags");
  EXPECT_NE(err("collect_artifacts", {{"items", {incomplete}}}).find("missing field `tags`"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills"), 1);
}

TEST_F(ArtifactCommands, DeployToAnAllowedFolderMergesAndLogs) {
  const Json s = skill("Gemini Helper", "Answer briefly.");
  const std::string id = s["id"];
  // The home folder's .gemini is allowed without being registered.
  fs::create_directories(home() / ".gemini");
  const fs::path gemini_home = home() / ".gemini";
  const Json r =
      ok("deploy_skill_to_path", {{"skillId", id}, {"projectPath", gemini_home.string()}, {"platform", "gemini"}});
  const std::string target = (gemini_home / "." / "GEMINI.md").string();
  EXPECT_EQ(r, Json({{"success", true}, {"path", target}, {"message", "Deployed Gemini Helper to " + target}}));
  const std::string block = marker_start("gemini", id) + "\n";
  EXPECT_TRUE(read_file(gemini_home / "GEMINI.md").starts_with(block));
  const Json history = ok("get_project_deployment_history", {{"projectPath", gemini_home.string()}});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["platform"], "gemini");

  // Into the project: the user's CRLF GEMINI.md stays ahead of the block.
  ok("deploy_skill_to_path", {{"skillId", id}, {"projectPath", p("")}, {"platform", "gemini"}});
  EXPECT_TRUE(read_file(project_ / "GEMINI.md")
                  .starts_with("# Gemini notes\r\n\r\nPrefer small diffs.\r\nAsk before migrations.\n\n" + block));
  // And for Claude, a skill folder.
  ok("deploy_skill_to_path", {{"skillId", id}, {"projectPath", p("")}, {"platform", "claude"}});
  EXPECT_TRUE(fs::is_regular_file(project_ / ".claude/skills/Gemini-Helper/SKILL.md"));

  EXPECT_EQ(err("deploy_skill_to_path", {{"skillId", id}, {"projectPath", p("")}, {"platform", "continue"}}),
            "Unsupported platform: continue");
  fs::remove(project_ / "AGENTS.md");
  fs::create_directories(project_ / "AGENTS.md");
  EXPECT_EQ(err("deploy_skill_to_path", {{"skillId", id}, {"projectPath", p("")}, {"platform", "codex"}}),
            "Failed to read " + (project_ / "." / "AGENTS.md").string() + ": not a regular file");
}

TEST_F(ArtifactCommands, CopyArtifactIntoAnotherProject) {
  const fs::path other = temp_.path() / "work" / "web";
  fs::create_directories(other);
  add("cursor", other, "Web");
  write_file(project_ / "CLAUDE.md", "# Claude\n\nUse pnpm.\n");
  write_file(project_ / "docs/My Team Notes.md", "notes\n");

  Json r = ok("copy_artifact",
              {{"sourcePath", p("CLAUDE.md")}, {"targetProjectPath", other.string()}, {"targetProvider", "cursor"}});
  const std::string target = (other / ".cursor/rules/CLAUDE.md").string();
  EXPECT_EQ(r, Json({{"success", true}, {"path", target}, {"message", "Copied CLAUDE.md to " + target}}));
  EXPECT_EQ(read_file(target), "# Claude\n\nUse pnpm.\n");

  r = ok("copy_artifact", {{"sourcePath", p("docs/My Team Notes.md")},
                           {"targetProjectPath", other.string()},
                           {"targetProvider", "tabnine"}});
  EXPECT_EQ(r["path"], (other / "My-Team-Notes.md").string());
  EXPECT_EQ(read_file(other / "My-Team-Notes.md"), "notes\n");

  write_file(project_ / ".env.production", "DB_PASSWORD=x\n");
  EXPECT_EQ(
      err("copy_artifact",
          {{"sourcePath", p(".env.production")}, {"targetProjectPath", other.string()}, {"targetProvider", "cursor"}}),
      "Refused to copy a credential file: " + p(".env.production"));
  EXPECT_FALSE(fs::exists(other / ".cursor/rules/.env.production"));
  EXPECT_EQ(err("copy_artifact",
                {{"sourcePath", p("nope.md")}, {"targetProjectPath", other.string()}, {"targetProvider", "cursor"}}),
            "Source not found: " + p("nope.md"));

  // A linked rules folder that leads out of the target project is refused before anything is made.
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(other / ".cursor");
  fs::create_symlink(elsewhere, other / ".cursor");
  EXPECT_EQ(err("copy_artifact",
                {{"sourcePath", p("CLAUDE.md")}, {"targetProjectPath", other.string()}, {"targetProvider", "cursor"}}),
            "Failed to write: " + (other / ".cursor").string() + " is a link to " + fs::canonical(elsewhere).string() +
                ", outside the project");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace dm
