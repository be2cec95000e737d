// Boilerplates: the placeholder matcher, the copy (links, modes, binaries, .git, credential
// files, special files), the destination checks, and the whole command with deploys and the
// registration.
#include "lift/boilerplate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deploy/deploy_fixture.h"
#include "lift/placeholders.h"
#include "util/io_faults.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;
using test::write_file;

std::vector<std::string> names_in(std::string_view text) {
  std::vector<std::string> out;
  for_each_placeholder(text, [&](const PlaceholderMatch& m) { out.emplace_back(m.name); });
  return out;
}

TEST(Placeholders, Detection) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"{{ PROJECT_NAME }} and {{PROJECT_NAME}}", {"PROJECT_NAME", "PROJECT_NAME"}},
      {"{{project_name}} {{1X}} {{_A}} {{A-B}} {{}}", {}},
      {"{{{NAME}}}", {"NAME"}},
      {"{{ \t\nA1_B \n}}", {"A1_B"}},
      {"{{\u00a0WIDE\u2003}}", {"WIDE"}},
      {"{{ NAME } }", {}},
      {"{{NAME}", {}},
      {"{{A}}{{B}}", {"A", "B"}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(names_in(text), names) << text;
}

TEST(Placeholders, SubstitutionIsOnePassAndLiteral) {
  const std::unordered_map<std::string, std::string> values = {
      {"PROJECT_NAME", "demo"}, {"A", "$&"}, {"B", "$1"}, {"C", "{{OTHER}}"}, {"D", "two\nlines"}, {"OTHER", "x"}};
  const std::pair<std::string, std::string> cases[] = {
      {"name: {{ PROJECT_NAME }} by {{AUTHOR}}", "name: demo by {{AUTHOR}}"},
      {"{{A}}|{{B}}|{{ C }}|{{D}}", "$&|$1|{{OTHER}}|two\nlines"},
      {"{{PROJECT_NAME}}{{PROJECT_NAME}}", "demodemo"},
  };
  for (const auto& [text, expected] : cases) {
    std::string out;
    ASSERT_TRUE(substitute_placeholders(text, values, out)) << text;
    EXPECT_EQ(out, expected);
  }
  std::string untouched = "kept";
  EXPECT_FALSE(substitute_placeholders("{{ AUTHOR }}", values, untouched));
  EXPECT_EQ(untouched, "kept");
}

TEST(Placeholders, LongInputsStayLinear) {
  // Inputs that make a backtracking matcher work hard: a megabyte of openings and of spaces.
  std::string openings(1 << 20, '{');
  std::string spaces = "{{" + std::string(1 << 20, ' ') + "X";
  EXPECT_TRUE(names_in(openings).empty());
  EXPECT_TRUE(names_in(spaces).empty());
  EXPECT_EQ(names_in(openings + "NAME}}"), std::vector<std::string>{"NAME"});
}

class Boilerplates : public test::DeployFixture {
 protected:
  void SetUp() override {
    DeployFixture::SetUp();
    bp_ = temp_.path() / "templates" / "starter";
    write_file(bp_ / "README.md", "# {{ PROJECT_NAME }}\nby {{AUTHOR}}\n");
    write_file(bp_ / "src" / "main.txt", "{{PROJECT_NAME}} main\n");
    write_file(bp_ / "logo.png", std::string("\x89PNG\r\n\x1a\n\0\xff{{PROJECT_NAME}}", 26));
    write_file(bp_ / ".git" / "config", "{{GIT_ONLY}}\n");
    write_file(bp_ / "src" / ".git", "gitdir: {{GIT_FILE}}\n");
    write_file(bp_ / "run.sh", "#!/bin/sh\necho {{PROJECT_NAME}}\n");
    ::chmod((bp_ / "run.sh").c_str(), 0750);
    dest_ = temp_.path() / "new" / "demo";
  }

  Json request(const fs::path& dest, Json extra = Json::object()) {
    Json req = {{"boilerplate_path", bp_.string()},
                {"dest_path", dest.string()},
                {"project_name", "demo"},
                {"artifact_ids", Json::array()},
                {"platforms", Json::array()}};
    for (auto& [k, v] : extra.items()) req[k] = v;
    return {{"req", req}};
  }

  fs::path bp_, dest_;
};

TEST_F(Boilerplates, DetectListsNamesAndFilesSortedWithoutGitOrBinaries) {
  write_file(bp_ / "deploy" / ".env", "TOKEN={{API_TOKEN}}\n");
  const Json vars = ok("detect_boilerplate_variables", {{"boilerplatePath", bp_.string()}});
  EXPECT_EQ(vars, Json::array({{{"name", "AUTHOR"}, {"files", {"README.md"}}},
                               {{"name", "PROJECT_NAME"}, {"files", {"README.md", "run.sh", "src/main.txt"}}}}));
  EXPECT_EQ(err("detect_boilerplate_variables", {{"boilerplatePath", (bp_ / "nope").string()}}),
            "Boilerplate path does not exist: " + (bp_ / "nope").string());
}

TEST_F(Boilerplates, CopyFillsTextKeepsBytesModesAndLinks) {
  // A link to a private key outside, a link loop and a dangling link: all copied as links.
  write_file(temp_.path() / "secret" / "id_ed25519", "PRIVATE KEY");
  fs::create_symlink(temp_.path() / "secret" / "id_ed25519", bp_ / "key-link");
  fs::create_symlink("loop-b", bp_ / "loop-a");
  fs::create_symlink("loop-a", bp_ / "loop-b");
  fs::create_directory_symlink(temp_.path() / "secret", bp_ / "secret-dir");
  write_file(bp_ / "config" / ".env", "TOKEN=abc\n");
  ASSERT_EQ(::mkfifo((bp_ / "pipe").c_str(), 0600), 0);

  const Json result = ok("create_project_from_boilerplate",
                         request(dest_, {{"variables", Json::array({Json::array({"PROJECT_NAME", "old"}),
                                                                    Json::array({"PROJECT_NAME", "demo"})})}}));
  EXPECT_EQ(read_file(dest_ / "README.md"), "# demo\nby {{AUTHOR}}\n");
  EXPECT_EQ(read_file(dest_ / "src" / "main.txt"), "demo main\n");
  EXPECT_EQ(read_file(dest_ / "logo.png"), read_file(bp_ / "logo.png")) << "binary copied byte for byte";
  EXPECT_EQ(mode_of(dest_ / "run.sh"), 0750u);
  EXPECT_FALSE(fs::exists(dest_ / ".git"));
  EXPECT_FALSE(fs::exists(dest_ / "src" / ".git"));
  EXPECT_FALSE(fs::exists(dest_ / "config" / ".env")) << "credential files are never copied";
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "pipe")));

  EXPECT_TRUE(fs::is_symlink(dest_ / "key-link"));
  EXPECT_EQ(fs::read_symlink(dest_ / "key-link"), temp_.path() / "secret" / "id_ed25519");
  EXPECT_EQ(fs::read_symlink(dest_ / "loop-a"), "loop-b");
  EXPECT_TRUE(fs::is_symlink(dest_ / "secret-dir"));

  // README, main.txt, logo.png, run.sh and the four links.
  EXPECT_EQ(result["files_copied"], 8);
  EXPECT_EQ(result["artifacts_deployed"], 0);
  EXPECT_EQ(result["failures"],
            Json::array({"Skipped config/.env: credential files are not copied", "Skipped pipe: not a regular file"}));
  EXPECT_EQ(result["project"]["platform"], "claude");
  EXPECT_EQ(result["project"]["path"], dest_.string());
  EXPECT_EQ(ok("list_projects").size(), 1u);
}

TEST_F(Boilerplates, AFailingDiskStopsTheCopyWithItsTextAndLeavesNoTornFile) {
  const std::pair<IoFault, std::string> faults[] = {
      {IoFault::no_space, "No space left on device (os error 28)"},
      {IoFault::io_error, "Input/output error (os error 5)"},
      {IoFault::short_write, "No space left on device (os error 28)"},
  };
  for (const auto& [fault, text] : faults) {
    SCOPED_TRACE(text);
    std::error_code ec;
    fs::remove_all(dest_, ec);
    std::string e;
    {
      IoFaultScope armed(fault, 1);  // the first file is written, the second meets the fault
      e = err("create_project_from_boilerplate", request(dest_));
    }
    // Files are copied in name order: README.md is whole, logo.png failed and is not there.
    EXPECT_EQ(e, "Failed to copy " + (dest_ / "logo.png").string() + ": " + text);
    EXPECT_EQ(read_file(dest_ / "README.md"), read_file(bp_ / "README.md"));  // no variables given
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dest_)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
  }
}

TEST_F(Boilerplates, DestinationsThatAreRefused) {
  auto refused = [](const std::string& path) {
    return "Refused to use " + path + " as a project folder: it must be an absolute path other than the root folder";
  };
  EXPECT_EQ(err("create_project_from_boilerplate", request("/")), refused("/"));
  EXPECT_EQ(err("create_project_from_boilerplate", request("relative/demo")), refused("relative/demo"));
  for (const fs::path& inside : {bp_, bp_ / "sub" / "demo", bp_ / "src" / ".." / "x"})
    EXPECT_EQ(err("create_project_from_boilerplate", request(inside)),
              "Destination must be outside the boilerplate folder: " + inside.string());
  EXPECT_FALSE(fs::exists(bp_ / "sub"));

  write_file(dest_ / "keep.txt", "mine");
  EXPECT_EQ(err("create_project_from_boilerplate", request(dest_)),
            "Destination already exists and is not empty: " + dest_.string() + ". Enable overwrite to proceed.");
  EXPECT_EQ(
      err("create_project_from_boilerplate", request(dest_, {{"boilerplate_path", (bp_ / "README.md").string()}})),
      "Boilerplate folder not found: " + (bp_ / "README.md").string());

  const fs::path empty = temp_.path() / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(ok("create_project_from_boilerplate", request(empty))["files_copied"], 4);
}

TEST_F(Boilerplates, OverwriteNeverWritesThroughLinksInTheDestination) {
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "README.md", "outside file");
  fs::create_directories(dest_);
  fs::create_directory_symlink(outside, dest_ / "src");  // a folder of the copy, as a link
  fs::create_symlink(outside / "README.md", dest_ / "README.md");

  EXPECT_TRUE(err("create_project_from_boilerplate", request(dest_, {{"overwrite", true}}))
                  .starts_with("Failed to create dir: "));
  EXPECT_EQ(read_file(outside / "README.md"), "outside file");
  EXPECT_FALSE(fs::exists(outside / "main.txt"));
  // The file link at the top was replaced, not followed.
  EXPECT_FALSE(fs::is_symlink(dest_ / "README.md"));
}

TEST_F(Boilerplates, ArtifactsAreDeployedAndLogged) {
  const std::string id = skill("Review", "Review every change.")["id"];
  const Json result =
      ok("create_project_from_boilerplate",
         request(dest_, {{"artifact_ids", {id, "no-such-id"}}, {"platforms", {"claude", "continue", "codex"}}}));
  EXPECT_EQ(result["artifacts_deployed"], 2);
  EXPECT_EQ(result["failures"],
            Json::array({"Review \u2192 continue: Unsupported platform: continue", "skill no-such-id: Not found"}));
  EXPECT_TRUE(fs::exists(dest_ / ".claude" / "skills" / "Review" / "SKILL.md"));
  EXPECT_NE(read_file(dest_ / "AGENTS.md").find("Review every change."), std::string::npos);
  EXPECT_EQ(result["project"]["skills"].size(), 1u);
  EXPECT_EQ(result["project"]["platform"], "claude");

  const Json history = ok("get_project_deployment_history", {{"projectPath", dest_.string()}});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["action"], "deploy");
}

}  // namespace
}  // namespace dm
