/*
 * Tests the project scanner: the classifier table and name splitting, scan_project over repository
 * layouts, scan_root_directory over whole trees, and scan_llm_user_roots over assistant folders in
 * the home. Most tests build a folder tree on disk, run a command by name and turn each artifact
 * into a "relative path|name|kind|confidence" line, so whole listings compare as string vectors.
 * Other cases cover links, FIFOs, loops, unreadable folders, over-long paths, non-UTF-8 names and
 * content, depth and size caps, and cancellation. One test swaps a folder for an outside link on
 * another thread while scans run. The race test and the cancellation test call the library
 * functions directly with a ProjectFolderRule or a LongTask.
 */
#include "projects/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "projects/project_fixture.h"
#include "support/test_env.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::make_fifo;
using test::write_file;

// One artifact as "relative path|name|kind|confidence", the confidence as the JSON text the
// interface receives.
std::string artifact_line(const Json& a, const fs::path& base) {
  // A path outside base keeps its absolute form, so a link that resolved outside the project would
  // show up as a full path in the comparison.
  const std::string path = a["file_path"];
  const std::string prefix = base.string() + "/";
  // The base is matched with a trailing slash so that a sibling such as "work/dup2" is not cut as
  // if it were inside "work/dup".
  const std::string rel = path.starts_with(prefix) ? path.substr(prefix.size()) : path;
  // The confidence goes through dump_json, so 0.95f appears as the text the interface carries
  // rather than a float with extra digits.
  return rel + "|" + a["name"].get<std::string>() + "|" + a["artifact_type"].get<std::string>() + "|" +
         dump_json(a["confidence"]);
}

std::vector<std::string> artifact_lines(const Json& artifacts, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& a : artifacts) out.push_back(artifact_line(a, base));
  return out;
}

// The tests compare these keys in order, so they check the field order of the serialized objects
// as well as the names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

class Scanner : public test::AppFixture {
 protected:
  // Only a path: the tests create what they need below it with write_file or create_directories.
  fs::path work() const { return temp_.path() / "work"; }
};

// Each row gives a file name and provider and expects the first matching line of the table; for
// example, AGENTS.md is an agent at 0.9 for claude but a rule at 0.95 for codex, because the
// provider's own line applies only when no shared line matched first.
TEST(Classifier, FollowsTheTableInOrder) {
  const struct {
    const char* name;
    const char* provider;
    settings::ArtifactType type;
    float confidence;
  } cases[] = {
      // The examples given for the scanner.
      {"SKILL.md", "claude", settings::ArtifactType::Skill, 0.95f},
      {"deploy.md", "claude", settings::ArtifactType::Skill, 0.7f},
      {"run-command.md", "claude", settings::ArtifactType::Prompt, 0.85f},
      {"AGENTS.md", "codex", settings::ArtifactType::Rule, 0.95f},
      {"AGENTS.md", "opencode", settings::ArtifactType::Rule, 0.95f},
      {"style.mdc", "cursor", settings::ArtifactType::Rule, 0.0f},
      {"rules-style.mdc", "cursor", settings::ArtifactType::Rule, 0.85f},
      {"config.json", "continue", settings::ArtifactType::Rule, 0.5f},
      {"ci.yml", "copilot", settings::ArtifactType::McpConfig, 0.3f},
      {"CLAUDE.md", "claude", settings::ArtifactType::Rule, 0.95f},
      // The shared lines come first, whatever the provider.
      {"skill.md", "windsurf", settings::ArtifactType::Skill, 0.95f},
      {"my-skill.md", "aider", settings::ArtifactType::Skill, 0.95f},
      {"skills.txt", "claude", settings::ArtifactType::Rule, 0.4f},
      {"AGENTS.md", "claude", settings::ArtifactType::Agent, 0.9f},
      {"agent.md", "cursor", settings::ArtifactType::Agent, 0.9f},
      {"reviewer-agent.yaml", "aider", settings::ArtifactType::Agent, 0.9f},
      {"mcp.json", "gemini", settings::ArtifactType::McpConfig, 0.95f},
      {"my-mcp-servers.yaml", "cursor", settings::ArtifactType::McpConfig, 0.95f},
      // Lines of one provider.
      {"prompt.txt", "claude", settings::ArtifactType::Prompt, 0.85f},
      {"notes.txt", "claude", settings::ArtifactType::Rule, 0.4f},
      {"settings.json", "claude", settings::ArtifactType::McpConfig, 0.3f},
      {"Deploy.MD", "claude", settings::ArtifactType::Rule, 0.0f},  // the extension keeps its case
      {".cursorrules", "cursor", settings::ArtifactType::Rule, 0.95f},
      {"prompt-review.md", "cursor", settings::ArtifactType::Prompt, 0.85f},
      {"notes.txt", "cursor", settings::ArtifactType::Rule, 0.4f},
      {"copilot-instructions.md", "copilot", settings::ArtifactType::Rule, 0.95f},
      {"instructions.md", "copilot", settings::ArtifactType::Rule, 0.95f},
      {"x.instructions.md", "copilot", settings::ArtifactType::Rule, 0.4f},
      {"prompts.md", "codex", settings::ArtifactType::Prompt, 0.85f},
      {"team-rules.md", "opencode", settings::ArtifactType::Rule, 0.85f},
      {"GEMINI.md", "gemini", settings::ArtifactType::Rule, 0.95f},
      {"system.md", "gemini", settings::ArtifactType::Prompt, 0.9f},
      {"rules.md", "windsurf", settings::ArtifactType::Rule, 0.95f},
      {"cascades.yaml", "windsurf", settings::ArtifactType::Prompt, 0.85f},
      {"style.md", "windsurf", settings::ArtifactType::Rule, 0.4f},
      // Providers without lines of their own.
      {"CONVENTIONS.md", "aider", settings::ArtifactType::Rule, 0.7f},
      {"memory.md", "cline", settings::ArtifactType::Rule, 0.5f},
      {"roo.yaml", "roo", settings::ArtifactType::Rule, 0.5f},
      {".tabnine.json", "tabnine", settings::ArtifactType::Rule, 0.5f},
      {"README", "tabnine", settings::ArtifactType::Rule, 0.0f},
      {"compose.yml", "amazonq", settings::ArtifactType::McpConfig, 0.3f},
      // Unicode lower-casing: the Kelvin sign lower-cases to "k".
      {"S\xE2\x84\xAAILL.md", "claude", settings::ArtifactType::Skill, 0.95f},
  };
  // The extension is passed separately, so a mismatch here could come from file_extension as well
  // as from the classifier. Confidences are compared exactly; they are the same float literals on
  // both sides.
  for (const auto& c : cases) {
    const auto [type, confidence] =
        projects::classify_artifact_path(c.name, projects::file_extension(c.name), c.provider);
    EXPECT_EQ(settings::artifact_type_str(type), settings::artifact_type_str(c.type))
        << c.name << " for " << c.provider;
    EXPECT_EQ(confidence, c.confidence) << c.name << " for " << c.provider;
  }
}

// The last dot splits the stem from the extension, a leading dot alone does not, a trailing dot
// gives an empty extension, and an empty name has the stem "unknown".
TEST(Classifier, NamesAndExtensions) {
  const struct {
    const char* file;
    const char* stem;
    const char* extension;
  } cases[] = {
      {"SKILL.md", "SKILL", "md"},  {".cursorrules", ".cursorrules", ""}, {"a.b.mdc", "a.b", "mdc"},
      {"Makefile", "Makefile", ""}, {"trailing.", "trailing", ""},        {"", "unknown", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(projects::file_stem(c.file), c.stem) << c.file;
    EXPECT_EQ(projects::file_extension(c.file), c.extension) << c.file;
  }
}

// The fixture's repository seen by scan_project: seven providers in a fixed order, with artifacts
// sorted by relative path.
TEST_F(Scanner, ScanProjectFindsEveryAssistantOfARealLayout) {
  const fs::path web = test::make_web_project(work());
  const Json result = ok("scan_project", {{"path", web.string()}});

  EXPECT_EQ(keys_of(result),
            (std::vector<std::string>{"project_path", "project_name", "providers", "total_artifacts", "has_git"}));
  EXPECT_EQ(result["project_path"], web.string());
  EXPECT_EQ(result["project_name"], "web");
  EXPECT_EQ(result["has_git"], true);
  // 5 claude + 1 cursor + 2 copilot + 1 codex + 1 gemini + 1 opencode + 1 windsurf = 12; AGENTS.md
  // counts twice because codex and opencode each list it.
  EXPECT_EQ(result["total_artifacts"], 12);

  const struct {
    const char* id;
    const char* name;
    const char* directory;
    std::vector<std::string> artifacts;
  } expected[] = {
      {"claude",
       "Claude Code",
       ".claude",
       {".claude/.credentials.json|.credentials|mcp_config|0.3", ".claude/commands/deploy.md|deploy|skill|0.7",
        ".claude/commands/run-command.md|run-command|prompt|0.85", ".claude/skills/pdf/SKILL.md|SKILL|skill|0.95",
        "CLAUDE.md|CLAUDE|rule|0.95"}},
      {"cursor", "Cursor", ".cursor", {".cursor/rules/rules-style.mdc|rules-style|rule|0.85"}},
      {"copilot",
       "GitHub Copilot",
       ".github",
       {".github/copilot-instructions.md|copilot-instructions|rule|0.95",
        ".github/workflows/ci.yml|ci|mcp_config|0.3"}},
      {"codex", "Codex", "", {"AGENTS.md|AGENTS|rule|0.95"}},
      {"gemini", "Gemini CLI", "", {"GEMINI.md|GEMINI|rule|0.95"}},
      {"opencode", "OpenCode", "", {"AGENTS.md|AGENTS|rule|0.95"}},
      {"windsurf", "Windsurf", ".windsurf", {".windsurf/rules/rules.md|rules|rule|0.95"}},
  };
  const Json& providers = result["providers"];
  // Providers come in the fixed order asserted below, not in the order their folders appear on
  // disk.
  ASSERT_EQ(providers.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Json& p = providers[i];
    const auto& e = expected[i];
    EXPECT_EQ(p["provider_id"], e.id);
    EXPECT_EQ(p["provider_name"], e.name);
    // An empty directory marks a provider detected only by a key file at the project root; its
    // directory_path is the project folder itself.
    EXPECT_EQ(p["directory_path"], *e.directory ? (web / e.directory).string() : web.string()) << e.id;
    EXPECT_EQ(artifact_lines(p["artifacts"], web), e.artifacts) << e.id;
    EXPECT_EQ(p["artifact_count"], e.artifacts.size()) << e.id;
    EXPECT_TRUE(p["last_modified"].is_string()) << e.id;
  }

  const Json& claude = providers[0];
  EXPECT_EQ(keys_of(claude), (std::vector<std::string>{"provider_id", "provider_name", "directory_path",
                                                       "artifact_count", "artifacts", "last_modified"}));
  // Index 3 is the SKILL.md, after .credentials.json and the two commands in path order.
  const Json& skill = claude["artifacts"][3];
  EXPECT_EQ(keys_of(skill), (std::vector<std::string>{"name", "artifact_type", "provider", "file_path", "content",
                                                      "confidence", "size_bytes", "modified_at", "content_too_large"}));
  EXPECT_EQ(skill["content"], "---\nname: pdf-forms\ndescription: Fill PDF forms\n---\n\n# PDF\n\nUse pdftk.\n");
  EXPECT_EQ(skill["size_bytes"], skill["content"].get<std::string>().size());
  EXPECT_EQ(skill["provider"], "claude");
  // The modification time is RFC 3339 in UTC.
  EXPECT_TRUE(skill["modified_at"].get<std::string>().ends_with("+00:00"));
  // A credential file is listed with its size, never with its text.
  const Json& credentials = claude["artifacts"][0];
  EXPECT_EQ(credentials["content"], "");
  // 21 is the length of {"token":"sk-secret"}; the size is reported while the text stays out.
  EXPECT_EQ(credentials["size_bytes"], 21);
  // Searching the whole serialized result proves the token appears in no field at all.
  EXPECT_EQ(dump_json(result).find("sk-secret"), std::string::npos);
}

TEST_F(Scanner, DetectionEdgeCases) {
  // Only CLAUDE.md: found by its key file, listed once.
  write_file(work() / "only-claude" / "CLAUDE.md", "# Rules\n");
  const Json only = ok("scan_project", {{"path", (work() / "only-claude").string()}});
  ASSERT_EQ(only["providers"].size(), 1u);
  EXPECT_EQ(only["providers"][0]["directory_path"], (work() / "only-claude").string());
  EXPECT_EQ(artifact_lines(only["providers"][0]["artifacts"], work() / "only-claude"),
            std::vector<std::string>{"CLAUDE.md|CLAUDE|rule|0.95"});
  EXPECT_EQ(only["has_git"], false);

  // A provider folder without any kept file and without a key file detects nothing.
  fs::create_directories(work() / "empty-cursor" / ".cursor");
  // The only file is style.mdc, which scores 0.0 and is not kept, so the folder alone does not
  // make Cursor a provider.
  write_file(work() / "empty-cursor" / ".cursor" / "rules" / "style.mdc", "x");
  EXPECT_EQ(ok("scan_project", {{"path", (work() / "empty-cursor").string()}})["providers"], Json::array());

  // A key file that is a folder still detects the provider, with nothing to list.
  fs::create_directories(work() / "odd" / "GEMINI.md");
  const Json odd = ok("scan_project", {{"path", (work() / "odd").string()}});
  ASSERT_EQ(odd["providers"].size(), 1u);
  EXPECT_EQ(odd["providers"][0]["artifact_count"], 0);

  // A key file inside the walked folder is listed once; a ".git" file counts as git.
  write_file(work() / "dup" / ".windsurf" / "x.md", "x");
  write_file(work() / "dup" / ".git", "gitdir: elsewhere\n");
  write_file(work() / "dup" / "rules.md", "# Rules\n");
  // The trailing slash does not empty the project name.
  const Json dup = ok("scan_project", {{"path", (work() / "dup").string() + "/"}});
  EXPECT_EQ(dup["project_name"], "dup");
  EXPECT_EQ(dup["has_git"], true);
  EXPECT_EQ(dup["providers"][0]["provider_id"], "windsurf");
  EXPECT_EQ(artifact_lines(dup["providers"][0]["artifacts"], work() / "dup"),
            (std::vector<std::string>{".windsurf/x.md|x|rule|0.4", "rules.md|rules|rule|0.95"}));

  // Non-UTF-8 content is listed with empty content and size 0.
  write_file(work() / "bin" / ".claude" / "blob.md", std::string("\xff\xfe\x00", 3));
  const Json bin = ok("scan_project", {{"path", (work() / "bin").string()}});
  EXPECT_EQ(bin["providers"][0]["artifacts"][0]["content"], "");
  // The size is 0, not the 3 bytes on disk, for content that is not UTF-8.
  EXPECT_EQ(bin["providers"][0]["artifacts"][0]["size_bytes"], 0);

  // A file is scanned like a folder and finds nothing; "/" has no name.
  write_file(work() / "plain.txt", "x");
  const Json file = ok("scan_project", {{"path", (work() / "plain.txt").string()}});
  EXPECT_EQ(file["providers"], Json::array());
  EXPECT_EQ(file["project_name"], "plain.txt");
  // scan_project accepts "/" and names it "Unknown", while scan_root_directory refuses "/" in
  // LargeWorkIsBoundedAndCancellable.
  EXPECT_EQ(ok("scan_project", {{"path", "/"}})["project_name"], "Unknown");
}

// A .claude tree with a too-deep file, build and dependency folders, a folder link back to the
// project, a file link to a project file, a FIFO, and key-file links inside and outside the
// project.
TEST_F(Scanner, DepthPruningAndLinksInsideAProvider) {
  const fs::path p = work() / "deep";
  // four.md is kept and five.md, one folder deeper, is not, so the walk's depth limit falls
  // between them.
  write_file(p / ".claude" / "a" / "b" / "c" / "four.md", "4");
  write_file(p / ".claude" / "a" / "b" / "c" / "d" / "five.md", "5");
  write_file(p / ".claude" / "node_modules" / "x" / "README.md", "walked");
  write_file(p / ".claude" / "build" / "out.md", "walked");
  write_file(p / "outside.md", "outside the assistant folder");
  // ".." points back at the project, so following it would walk .claude again.
  fs::create_directory_symlink("..", p / ".claude" / "loop");
  fs::create_symlink("../outside.md", p / ".claude" / "linked.md");
  // A FIFO named like a prompt; opening it to read would block, and it is not listed.
  make_fifo(p / ".claude" / "pipe.md");
  // Key files: a link that stays in the project is read; one that leads out is not.
  write_file(p / "AGENTS.md", "# Shared rules\n");
  fs::create_symlink("AGENTS.md", p / "CLAUDE.md");
  write_file(work() / "secret.txt", "do not read");
  // GEMINI.md leads out of the project to secret.txt, so Gemini is detected by the name but
  // nothing is read through the link.
  fs::create_symlink(work() / "secret.txt", p / "GEMINI.md");

  const Json result = ok("scan_project", {{"path", p.string()}});
  const Json& claude = result["providers"][0];
  ASSERT_EQ(claude["provider_id"], "claude");
  // Folders named like build or dependency folders are walked like any other. A file link that
  // stays in the project is read; the folder link back to the project is not entered again.
  EXPECT_EQ(
      artifact_lines(claude["artifacts"], p),
      (std::vector<std::string>{".claude/a/b/c/four.md|four|skill|0.7", ".claude/build/out.md|out|skill|0.7",
                                ".claude/linked.md|linked|skill|0.7",
                                ".claude/node_modules/x/README.md|README|skill|0.7", "CLAUDE.md|CLAUDE|rule|0.95"}));
  // Index 2 is linked.md, which shows it was read through the link and not as the link's own text.
  EXPECT_EQ(claude["artifacts"][2]["content"], "outside the assistant folder");
  EXPECT_EQ(claude["artifacts"][4]["content"], "# Shared rules\n");
  std::vector<std::string> ids;
  for (const auto& provider : result["providers"]) ids.push_back(provider["provider_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "gemini", "opencode"}));
  // gemini is third in ids; it is detected but lists no artifact because its key file leads out.
  EXPECT_EQ(result["providers"][2]["artifact_count"], 0);  // gemini: its key file leads out
  EXPECT_EQ(dump_json(result).find("do not read"), std::string::npos);
}

// Every folder below the root is examined as a possible project, and results come parent before
// child with siblings in name order.
TEST_F(Scanner, RootScanWalksToTheDepthLimitInNameOrder) {
  test::make_web_project(work());
  write_file(work() / "api" / "AGENTS.md", "# API\n");
  write_file(work() / "group" / "inner" / "deeper" / "CLAUDE.md", "# too deep for depth 2\n");

  const Json results = ok("scan_root_directory", {{"rootPath", work().string()}});
  std::vector<std::string> paths;
  // group/inner/deeper is three levels down and is found only with the default depth, so that
  // default is above 2.
  for (const auto& r : results) paths.push_back(r["project_path"]);
  // Assistant folders of a project are examined too (.github holds Copilot's key file, the
  // Windsurf rules folder a file named like the key files of several assistants), and so
  // are dependency folders.
  EXPECT_EQ(paths, (std::vector<std::string>{(work() / "api").string(), (work() / "group/inner/deeper").string(),
                                             (work() / "web").string(), (work() / "web/.github").string(),
                                             (work() / "web/.windsurf/rules").string(),
                                             (work() / "web/node_modules/some-lib").string()}));
  // Index 2 is web, with the same 12 artifacts scan_project reports for it.
  EXPECT_EQ(results[2]["total_artifacts"], 12);

  // With depth 2, api and web (level 1) and web/.github (level 2) remain; .windsurf/rules,
  // node_modules/some-lib and group/inner/deeper are all at level 3.
  const Json shallow = ok("scan_root_directory", {{"rootPath", work().string()}, {"maxDepth", 2u}});
  ASSERT_EQ(shallow.size(), 3u);
  EXPECT_EQ(shallow[0]["project_name"], "api");
  EXPECT_EQ(shallow[1]["project_name"], "web");
  EXPECT_EQ(shallow[2]["project_name"], ".github");

  // Depth 0 examines the root alone.
  EXPECT_EQ(ok("scan_root_directory", {{"rootPath", work().string()}, {"maxDepth", 0u}}), Json::array());
  EXPECT_EQ(ok("scan_root_directory", {{"rootPath", (work() / "api").string()}, {"maxDepth", 0u}}).size(), 1u);
}

// Builds a chain of folders whose full path is longer than the system allows, so that it
// cannot be opened by path whoever runs the test; removes it again at the end.
class LongChain {
 public:
  // 20 folders of 250 characters give a path over 5000 bytes, so each level is created and opened
  // relative to its parent's descriptor.
  explicit LongChain(const fs::path& top) : top_(top) {
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 20; ++i) {
      ::mkdirat(fd, name_.c_str(), 0755);
      const int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      // Each parent descriptor is closed once its child is open, so at most two are held at a
      // time.
      fd = next;
    }
    // A project at the bottom that no scan can reach.
    const int file = ::openat(fd, "CLAUDE.md", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(fd);
  }
  // Removal also goes through descriptors, because the deep paths cannot be named in full.
  ~LongChain() { remove_below(::open(top_.c_str(), O_RDONLY | O_DIRECTORY)); }

 private:
  void remove_below(int fd) {
    // The recursion ends when openat finds no further child and returns -1.
    if (fd < 0) return;
    const int child = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY);
    // Children go first, since a folder can be removed only once it is empty.
    remove_below(child);
    ::unlinkat(fd, "CLAUDE.md", 0);
    ::unlinkat(fd, name_.c_str(), AT_REMOVEDIR);
    ::close(fd);
  }
  fs::path top_;
  // 250 characters stays within the usual 255-byte limit for one name, so every mkdirat can
  // succeed.
  std::string name_ = std::string(250, 'n');
};

// A deep limit of 64 lets the walk reach the hostile parts: a FIFO key file, a name that is not
// UTF-8, link loops, an unreachable chain, a dependency folder and a .git folder.
TEST_F(Scanner, RootScanOverHostileTreeListsWhatItCan) {
  const fs::path root = work() / "root";
  write_file(root / "a-project" / "CLAUDE.md", "# A\n");
  make_fifo(root / "b-fifo" / "CLAUDE.md");  // a key file that is a FIFO: detected, never opened
  make_fifo(root / "b-fifo" / ".claude" / "pipe.md");
  write_file(root /
                 "bad\xff"
                 "name" /
                 "GEMINI.md",
             "# G\n");
  fs::create_directories(root / "c-loop");
  fs::create_directory_symlink(root, root / "c-loop" / "loop");
  fs::create_directory_symlink(".", root / "c-loop" / "self");
  const LongChain chain(root / "d-deep");
  write_file(root / "e-after" / "AGENTS.md", "# E\n");
  write_file(root / "node_modules" / "pkg" / "CLAUDE.md", "# dependency\n");
  write_file(root / ".git" / "CLAUDE.md", "# not a project\n");

  // The results show: .git and node_modules are examined like any folder; c-loop lists nothing
  // despite two loops; d-deep's bottom is unreachable, and e-after after it is still found.
  const Json results = ok("scan_root_directory", {{"rootPath", root.string()}, {"maxDepth", 64u}});
  std::vector<std::string> names;
  for (const auto& r : results) names.push_back(r["project_name"]);
  // The 0xff byte comes back as the UTF-8 replacement character EF BF BD.
  EXPECT_EQ(names, (std::vector<std::string>{".git", "a-project", "b-fifo", "bad\xEF\xBF\xBDname", "e-after", "pkg"}));
  // b-fifo is found by its FIFO key file, and its artifact count is 0.
  EXPECT_EQ(results[2]["providers"][0]["artifact_count"], 0);
  // The replacement also applies inside project_path, not only to the name.
  EXPECT_EQ(results[3]["project_path"], (root / "bad").string() + "\xEF\xBF\xBDname");
}

TEST_F(Scanner, RootScanGoesOnPastAnUnreadableFolder) {
  // Permission bits cannot hide a folder from root, so the test would find "locked" there.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permission bits do not stop root from reading a folder";
  const fs::path root = work() / "root";
  write_file(root / "a" / "CLAUDE.md", "# A\n");
  write_file(root / "locked" / "inner" / "CLAUDE.md", "# hidden\n");
  write_file(root / "z" / "AGENTS.md", "# Z\n");
  write_file(root / "w" / ".claude" / "closed" / "x.md", "x");
  write_file(root / "w" / ".claude" / "open.md", "x");
  fs::permissions(root / "locked", fs::perms::none);
  fs::permissions(root / "w" / ".claude" / "closed", fs::perms::none);
  // Permissions are restored before any assertion so that the temporary tree can be removed
  // whatever the outcome.
  const Json results = ok("scan_root_directory", {{"rootPath", root.string()}});
  fs::permissions(root / "locked", fs::perms::owner_all);
  fs::permissions(root / "w" / ".claude" / "closed", fs::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& r : results) names.push_back(r["project_name"]);
  // locked is skipped and the walk goes on to z; in w the closed folder is skipped and open.md is
  // kept, giving a count of 1.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "w", "z"}));
  EXPECT_EQ(results[1]["providers"][0]["artifact_count"], 1);
}

TEST_F(Scanner, MissingPathsAndBadArguments) {
  const std::string missing = (work() / "missing").string();
  EXPECT_EQ(err("scan_project", {{"path", missing}}), "Path does not exist: " + missing);
  EXPECT_EQ(err("scan_root_directory", {{"rootPath", missing}}), "Root path does not exist: " + missing);
  // The NUL is shown as the two characters \0 in the error text.
  EXPECT_EQ(err("scan_project", {{"path", std::string("/tmp\0/x", 7)}}), "path contains a NUL byte: /tmp\\0/x");
  EXPECT_EQ(
      err("scan_root_directory", {{"rootPath", "/"}, {"maxDepth", "3"}}),
      "invalid args `maxDepth` for command `scan_root_directory`: invalid type: string \"3\", expected an integer");
  EXPECT_EQ(err("scan_project", Json::object()),
            "invalid args `path` for command `scan_project`: command scan_project missing required key path");
}

// Neither the project walk nor the root walk skips a folder because of its name.
TEST_F(Scanner, DependencyAndBuildFoldersAreExaminedLikeAnyOther) {
  // A skill kept in a folder named like a build or dependency folder is still a skill.
  const fs::path p = work() / "app";
  for (const char* folder : {"build", "dist", "target", "venv", "node_modules"})
    write_file(p / ".claude" / "skills" / folder / "SKILL.md", "# skill\n");
  const Json scanned = ok("scan_project", {{"path", p.string()}});
  // The five skills are in name order, so node_modules sorts between dist and target.
  EXPECT_EQ(artifact_lines(scanned["providers"][0]["artifacts"], p),
            (std::vector<std::string>{
                ".claude/skills/build/SKILL.md|SKILL|skill|0.95", ".claude/skills/dist/SKILL.md|SKILL|skill|0.95",
                ".claude/skills/node_modules/SKILL.md|SKILL|skill|0.95",
                ".claude/skills/target/SKILL.md|SKILL|skill|0.95", ".claude/skills/venv/SKILL.md|SKILL|skill|0.95"}));

  // The root walk examines dependency folders to the depth limit too.
  const fs::path root = work() / "root";
  write_file(root / "webapp" / "node_modules" / "x" / "CLAUDE.md", "# x\n");
  write_file(root / "webapp" / "build" / "CLAUDE.md", "# generated\n");
  const Json results = ok("scan_root_directory", {{"rootPath", root.string()}});
  std::vector<std::string> paths;
  for (const auto& r : results) paths.push_back(r["project_path"]);
  // build and node_modules/x each hold a CLAUDE.md, so both count as projects while webapp itself
  // does not.
  EXPECT_EQ(paths,
            (std::vector<std::string>{(root / "webapp/build").string(), (root / "webapp/node_modules/x").string()}));
}

TEST_F(Scanner, LargeWorkIsBoundedAndCancellable) {
  // The file-system root is refused; a huge depth is capped.
  EXPECT_EQ(err("scan_root_directory", {{"rootPath", "/"}}),
            "Refused to scan the whole file system: choose a folder below it");
  // "/." names the root too and is refused even with depth 0.
  EXPECT_EQ(err("scan_root_directory", {{"rootPath", "/."}, {"maxDepth", 0u}}),
            "Refused to scan the whole file system: choose a folder below it");
  fs::path deep = work() / "deep";
  // Builds a chain of d folders kMaxRootScanDepth+1 deep with a CLAUDE.md at the last two levels,
  // so the cap decides which one is found.
  for (uint64_t i = 1; i <= projects::kMaxRootScanDepth + 1; ++i) {
    deep /= "d";
    if (i == projects::kMaxRootScanDepth || i == projects::kMaxRootScanDepth + 1)
      write_file(deep / "CLAUDE.md", "# deep\n");
  }
  // UINT64_MAX is capped: only the shallower project is found, and the expected path of ten d
  // folders holds only when the cap is 10.
  const Json found = ok("scan_root_directory", {{"rootPath", (work() / "deep").string()}, {"maxDepth", UINT64_MAX}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(fs::path(found[0]["project_path"].get<std::string>()).lexically_relative(work() / "deep"),
            fs::path("d/d/d/d/d/d/d/d/d/d"));

  // Texts over 262144 bytes are not carried: the artifact says it is too large.
  const fs::path big = work() / "big";
  // 262144 bytes is the most a text may have and still be carried; one byte more and it is sent
  // empty with content_too_large set.
  write_file(big / ".claude" / "at-limit.md", std::string(262144, 'a'));
  write_file(big / ".claude" / "over-limit.md", std::string(262145, 'b'));
  const Json scanned = ok("scan_project", {{"path", big.string()}});
  const Json& artifacts = scanned["providers"][0]["artifacts"];
  ASSERT_EQ(artifacts.size(), 2u);
  EXPECT_EQ(artifacts[0]["content"].get<std::string>().size(), 262144u);
  EXPECT_EQ(artifacts[0]["content_too_large"], false);
  EXPECT_EQ(artifacts[1]["content"], "");
  EXPECT_EQ(artifacts[1]["size_bytes"], 262145);
  EXPECT_EQ(artifacts[1]["content_too_large"], true);

  // A cancelled walk stops with its own text; progress events end with a finished one.
  {
    // The task is registered under the command's name, so cancel_long_task finds it and answers
    // true.
    LongTask task(host_, "scan_root_directory");
    EXPECT_TRUE(ok("cancel_long_task", {{"task", "scan_root_directory"}}).get<bool>());
    try {
      // Called directly with the already cancelled task, the scan has to throw before returning
      // any result.
      projects::scan_root_directory(work().string(), std::nullopt, {home(), data_dir()}, &task);
      ADD_FAILURE() << "a cancelled scan went on";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "scan_root_directory cancelled");
    }
  }
  // Once the task object is gone, nothing by that name runs and cancel answers false.
  EXPECT_FALSE(ok("cancel_long_task", {{"task", "scan_root_directory"}}).get<bool>());
  (void)ok("scan_root_directory", {{"rootPath", work().string()}});
  const auto events = host_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "long-task:progress");
  EXPECT_EQ(events.back().second["task"], "scan_root_directory");
  EXPECT_EQ(events.back().second["finished"], true);
  // At least 6 because work/ holds at least six folders after the earlier steps in this test.
  EXPECT_GE(events.back().second["done"].get<uint64_t>(), 6u);  // every folder below work/
}

class HomeScan : public test::AppFixture {
 protected:
  // Scans the assistant folders in the fixture's home.
  Json scan() { return ok("scan_llm_user_roots"); }
};

TEST_F(HomeScan, NoAssistantFoldersGiveAnEmptyList) { EXPECT_EQ(scan(), Json::array()); }

// Covers three roots: Claude in depth, Cursor with one rule, and an empty Gemini folder.
TEST_F(HomeScan, ListsEachExistingRootInTableOrder) {
  const fs::path claude = home() / ".claude";
  write_file(claude / "skills" / "pdf" / "SKILL.md", "---\nname: pdf\n---\n");
  write_file(claude / "skills" / "README.md", "# About these skills\n");
  // A plugin's skill is named with the plugin's name; the node_modules copy inside the plugin is
  // left out.
  const fs::path plugin = claude / "plugins" / "marketplaces" / "acme" / "toolbox";
  write_file(plugin / "1.0.3" / "skills" / "pdf" / "SKILL.md", "---\nname: pdf\n---\n");
  write_file(plugin / "node_modules" / "dep" / "skills" / "x" / "SKILL.md", "pruned");
  // eight.md is kept and nine.md one folder deeper is not, so home roots go deeper than project
  // assistant folders.
  write_file(claude / "agents" / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "eight.md", "depth 8");
  write_file(claude / "agents" / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "h" / "nine.md", "depth 9");
  // tool.bin is not listed.
  write_file(claude / "commands" / "tool.bin", "no extension the classifier knows");
  write_file(claude / "CLAUDE.md", "# Global rules\n");
  write_file(claude / ".credentials.json", R"({"token":"sk-secret"})");  // not a key file: not looked at
  // projects/ is not one of the folders searched, so its SKILL.md is not listed.
  write_file(claude / "projects" / "x" / "SKILL.md", "not one of the six folders");
  write_file(home() / ".cursor" / "rules" / "notes.txt", "notes");
  fs::create_directories(home() / ".gemini");

  const Json results = scan();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(keys_of(results[0]),
            (std::vector<std::string>{"provider_id", "provider_name", "root_path", "artifacts", "artifact_count"}));
  EXPECT_EQ(results[0]["provider_id"], "claude");
  EXPECT_EQ(results[0]["provider_name"], "Claude Code");
  EXPECT_EQ(results[0]["root_path"], claude.string());
  // Artifacts are sorted by relative path; CLAUDE.md comes first because uppercase letters sort
  // before lowercase.
  EXPECT_EQ(
      artifact_lines(results[0]["artifacts"], claude),
      (std::vector<std::string>{"CLAUDE.md|CLAUDE|rule|0.95", "agents/a/b/c/d/e/f/g/eight.md|eight|skill|0.7",
                                "plugins/marketplaces/acme/toolbox/1.0.3/skills/pdf/SKILL.md|toolbox:pdf|skill|0.95",
                                "skills/README.md|README|skill|0.7", "skills/pdf/SKILL.md|pdf|skill|0.95"}));
  EXPECT_EQ(results[0]["artifact_count"], 5);
  const Json& readme = results[0]["artifacts"][3];
  EXPECT_EQ(readme["content"], "");  // names and metadata only
  // 21 is the length of "# About these skills\n"; the size is given while the content stays empty.
  EXPECT_EQ(readme["size_bytes"], 21);
  EXPECT_TRUE(readme["modified_at"].is_string());

  EXPECT_EQ(results[1]["provider_id"], "cursor");
  EXPECT_EQ(artifact_lines(results[1]["artifacts"], home() / ".cursor"),
            std::vector<std::string>{"rules/notes.txt|notes|rule|0.4"});
  EXPECT_EQ(results[2]["provider_id"], "gemini");
  // An existing root with no artifacts is still listed, with an empty array and a count of 0.
  EXPECT_EQ(results[2]["artifacts"], Json::array());
  EXPECT_EQ(results[2]["artifact_count"], 0);
}

TEST_F(HomeScan, RootsLeadingToRefusedFoldersAndLinksLeadingOutAreSkipped) {
  // The Claude folder is a link into the user's dotfiles: it is scanned where it leads.
  const fs::path dotfiles = home() / "dotfiles" / "claude";
  write_file(dotfiles / "skills" / "pdf" / "SKILL.md", "# pdf\n");
  // The Claude root itself is a link into the home's dotfiles; it is accepted, and root_path keeps
  // the link's path.
  fs::create_directory_symlink(dotfiles, home() / ".claude");
  // Links inside it that lead out of it are not followed, neither folders nor files, nor a key file.
  const fs::path outside = temp_.path() / "outside";
  write_file(outside / "SKILL.md", "# outside\n");
  write_file(outside / "outside-skill.md", "# outside\n");
  fs::create_directory_symlink(outside, dotfiles / "skills" / "linked-out");
  fs::create_symlink(outside / "outside-skill.md", dotfiles / "skills" / "outside-skill.md");
  // Folder, file and key-file links all lead to the outside folder, so none of them may be listed.
  fs::create_symlink(outside / "outside-skill.md", dotfiles / "CLAUDE.md");
  // Assistant folders that are links to the home itself or to the data folder are no roots.
  write_file(home() / "rules" / "home-rule.md", "# the home's own files\n");
  // A root that leads to the home itself would list the whole home; .cursor and .codex lead to the
  // home and the data folder and are not listed as roots.
  fs::create_directory_symlink(home(), home() / ".cursor");
  write_file(data_dir() / "prompts" / "data-prompt.md", "# the application's data\n");
  fs::create_directory_symlink(data_dir(), home() / ".codex");

  const Json results = scan();
  std::vector<std::string> providers;
  for (const auto& r : results) providers.push_back(r["provider_id"]);
  EXPECT_EQ(providers, std::vector<std::string>{"claude"});
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0]["root_path"], (home() / ".claude").string());
  EXPECT_EQ(artifact_lines(results[0]["artifacts"], home() / ".claude"),
            std::vector<std::string>{"skills/pdf/SKILL.md|pdf|skill|0.95"});
}

// A folder of a scanned tree exchanged, over and over while scans run, with a link to a folder
// outside it: whenever the exchange lands, no scan reports what lies outside.
TEST_F(HomeScan, AFolderSwappedForALinkOutsideNeverLeaksIntoAScan) {
  const fs::path outside = temp_.path() / "outside";
  write_file(outside / "outside-skill.md", "# outside\n");
  write_file(outside / "deeper" / "outside-agent.md", "# outside\n");
  auto prepare = [&](const fs::path& skills) {
    write_file(skills / "swap" / "inside-skill.md", "# inside\n");
    write_file(skills / "swap" / "deeper" / "inside-agent.md", "# inside\n");
    fs::create_directory_symlink(outside, skills / "swap-other");
  };
  const fs::path home_skills = home() / ".claude" / "skills";
  const fs::path project = temp_.path() / "work" / "project";
  const fs::path project_skills = project / ".claude" / "skills";
  prepare(home_skills);
  prepare(project_skills);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // The million-round cap bounds the thread if the scans never end; done stops it as soon as
    // they have.
    for (int i = 0; i < 1'000'000 && !done.load(); ++i) {
      for (const fs::path& skills : {home_skills, project_skills}) {
        ::renameat2(AT_FDCWD, (skills / "swap").c_str(), AT_FDCWD, (skills / "swap-other").c_str(), RENAME_EXCHANGE);
      }
    }
  });
  // The rule carries the home and data folders that the roots and projects are checked against.
  const ProjectFolderRule rule{home(), data_dir()};
  std::vector<std::string> leaks;
  for (int i = 0; i < 300; ++i) {
    for (const auto& root : projects::llm_root_scan_job(rule)) {
      for (const auto& a : root.artifacts) {
        // Home artifacts carry no content, so only their names are checked here; project artifacts
        // are also searched for the outside text.
        if (a.name.starts_with("outside")) leaks.push_back(a.file_path);
      }
    }
    for (const auto& provider : projects::scan_project(project.string(), rule).providers) {
      for (const auto& a : provider.artifacts) {
        if (a.name.starts_with("outside") || a.content.find("outside") != std::string::npos)
          leaks.push_back(a.file_path);
      }
    }
  }
  // The flag is set before join so that the swapper leaves its loop.
  done = true;
  swapper.join();
  EXPECT_EQ(leaks, std::vector<std::string>{});
}

// The cases show that a skill file under skills takes its folder's name, prefixed by a plugin's
// name under plugins, with version folders such as 1.0.3 and v2.1 not taken as that name;
// SKILLS.md and a loose deploy.md keep their own stems.
TEST(HomeDisplayName, SkillFilesTakeTheirFolderAndPluginNames) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/h/.claude/skills/pdf/SKILL.md", "pdf"},
      {"/h/.claude/plugins/marketplaces/acme/toolbox/skills/pdf/SKILL.md", "toolbox:pdf"},
      {"/h/.claude/plugins/cache/toolbox/v2.1/skills/pdf/skill.md", "toolbox:pdf"},
      {"/h/.claude/plugins/repos/toolbox/1.0.3/skills/pdf/Skill.txt", "toolbox:pdf"},
      {"/h/.claude/plugins/v/skills/pdf/SKILL.md", "v:pdf"},
      {"/h/.claude/skills/other/pdf/SKILL.md", "pdf"},  // a name, but not under plugins
      {"/h/.claude/skills/deploy.md", "deploy"},
      {"/SKILL.md", "SKILL"},
      {"/h/.claude/skills/pdf/SKILLS.md", "SKILLS"},
  };
  for (const auto& c : cases) EXPECT_EQ(projects::home_artifact_display_name(c.path), c.name) << c.path;
}

TEST_F(HomeScan, StopsAtFiveThousandArtifactsPerRootButKeepsKeyFiles) {
  const fs::path skills = home() / ".claude" / "skills";
  fs::create_directories(skills);
  // Empty files made with open and close; 5003 of them exceed the cap by three.
  for (int i = 0; i < 5003; ++i) {
    const int fd = ::open((skills / fmt::format("s{:05}.md", i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ::close(fd);
  }
  write_file(home() / ".claude" / "rules" / "late.md", "never reached");
  // The key file is added beyond the cap: 5000 walked artifacts + CLAUDE.md = 5001.
  write_file(home() / ".claude" / "CLAUDE.md", "# key file\n");
  const Json results = scan();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["artifact_count"], 5001);
  const Json& artifacts = results[0]["artifacts"];
  EXPECT_EQ(artifacts[0]["name"], "CLAUDE");
  // CLAUDE.md holds index 0, so s00000 through s04999 fill indexes 1 to 5000, and s05000 to s05002
  // are dropped.
  EXPECT_EQ(artifacts[5000]["name"], "s04999");
  // rules/late.md is never reached once the cap stops the walk.
  EXPECT_EQ(dump_json(artifacts).find("late"), std::string::npos);
}

TEST_F(HomeScan, AnEmptyHomeScansNothingRelativeToTheWorkingDirectory) {
  // With HOME empty, "~/.claude" must not be read as a folder named "~" here.
  const fs::path cwd_before = fs::current_path();
  const fs::path here = temp_.path() / "cwd";
  write_file(here / "~" / ".claude" / "skills" / "x" / "SKILL.md", "x");
  // Moving the working directory next to a prepared "~" folder makes any relative reading of
  // "~/.claude" find a skill.
  fs::current_path(here);
  // The process's HOME as the environment reads it at start-up: empty, then unset.
  const auto home_from_process = [this](const char* value) {
    // The variable is set only for the lambda's scope, while from_process reads it; the scan then
    // uses the stored environment.
    test::ScopedEnv home("HOME", value);
    Environment env = environment();
    env.home = Environment::from_process().home;
    use_environment(std::move(env));
  };
  home_from_process("");
  const Json empty_home = scan();
  home_from_process(nullptr);
  const Json no_home = scan();
  // The directory is restored before the expectations, so later tests run from where they started.
  fs::current_path(cwd_before);
  EXPECT_EQ(empty_home, Json::array());
  EXPECT_EQ(no_home, Json::array());
}

}  // namespace
}  // namespace dm
