// The library folder, write-back to origin files, reading skill files, the library's counts and
// folder imports, through the real command table on a throwaway home and data folder.
#include "library/library_files.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/test_env.h"
#include "util/files.h"
#include "util/time.h"
#include "util/uuid.h"

namespace dm {
namespace {
namespace fs = std::filesystem;

using test::write_file;

std::string skill_text(std::string_view name, std::string_view body = "Body text.", std::string_view extra = "") {
  return fmt::format("---\nname: {}\ndescription: About {}\n{}---\n{}\n", name, name, extra, body);
}

// Lowers the file-permission override capabilities of the calling thread while it lives, so a
// test run as root meets permission checks like any user does. A no-op for a user without them.
class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutFileOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

class LibraryTest : public test::AppFixture {
 protected:
  Json create(const std::string& name, const std::string& body = "Body", std::vector<std::string> triggers = {}) {
    return ok("create_skill", {{"name", name},
                               {"description", "About " + name},
                               {"body", body},
                               {"platforms", Json::array()},
                               {"triggers", triggers},
                               {"tags", Json::array()},
                               {"artifactType", nullptr}});
  }

  void sql(const std::string& statement) {
    auto db = state().lock_db();
    db->execute_batch(statement);
  }

  void register_project(const fs::path& path) {
    fs::create_directories(path);
    auto db = state().lock_db();
    db->prepare("INSERT INTO projects (id, name, path, platform, created_at) VALUES (?1, ?2, ?3, 'claude', ?4)")
        .bind_all(uuid_v4(), path.filename().string(), path.string(), now_rfc3339())
        .execute();
  }

  void register_portfolio_project(const fs::path& path) {
    fs::create_directories(path);
    auto db = state().lock_db();
    db->prepare("INSERT INTO v2_projects (id, name, path, last_scanned, created_at) VALUES (?1, ?2, ?3, ?4, ?4)")
        .bind_all(uuid_v4(), path.filename().string(), path.string(), now_rfc3339())
        .execute();
  }

  void set_file_path(const std::string& id, const fs::path& path) {
    auto db = state().lock_db();
    db->prepare("UPDATE skills SET file_path = ?1 WHERE id = ?2").bind_all(path.string(), id).execute();
  }

  int64_t count(const std::string& query) {
    auto db = state().lock_db();
    return db->query_int64(query);
  }

  fs::path outside() const { return temp_.path() / "outside"; }
};

// ---------------------------------------------------------------- library folder

TEST_F(LibraryTest, LibraryPathNamesAFolderThatIsMadeOnlyBySaving) {
  const fs::path library = data_dir() / "library";
  EXPECT_EQ(ok("get_library_path"), library.string());
  EXPECT_FALSE(fs::exists(library));

  const Json skill = create("My Skill!", "Line one\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
  const fs::path written = library / "My-Skill.skill.md";
  EXPECT_EQ(ok("save_skill_to_disk", {{"id", skill["id"]}}), written.string());
  EXPECT_EQ(read_regular_file(written), skill["raw_content"].get<std::string>());
  EXPECT_FALSE(fs::exists(library / ".My-Skill.skill.md.vellomar-tmp"));
  // Saving does not tie the record to the file.
  EXPECT_TRUE(ok("get_skill", {{"id", skill["id"]}})["file_path"].is_null());
}

TEST_F(LibraryTest, NamesThatSanitiseAlikeShareOneFileAndTheLaterSaveWins) {
  const Json first = create("Deploy: app", "first");
  const Json second = create("Deploy app", "second");
  const std::string path = ok("save_skill_to_disk", {{"id", first["id"]}});
  EXPECT_EQ(ok("save_skill_to_disk", {{"id", second["id"]}}), path);
  EXPECT_EQ(fs::path(path).filename(), "Deploy-app.skill.md");
  EXPECT_EQ(read_regular_file(path), second["raw_content"].get<std::string>());
}

TEST_F(LibraryTest, SavingAnUnknownRecordFailsAndWritesNothing) {
  EXPECT_EQ(err("save_skill_to_disk", {{"id", "no-such-id"}}), "Not found");
  EXPECT_FALSE(fs::exists(data_dir() / "library"));
}

TEST_F(LibraryTest, SavingThroughALibraryFolderThatIsAFileFails) {
  write_file(data_dir() / "library", "not a folder");
  const Json skill = create("Blocked");
  EXPECT_EQ(err("save_skill_to_disk", {{"id", skill["id"]}}), "Not a directory (os error 20)");
}

// ---------------------------------------------------------------- write-back to the origin file

TEST_F(LibraryTest, WriteBackNeedsAnOriginPath) {
  const Json skill = create("Loose");
  EXPECT_EQ(err("sync_skill_to_origin", {{"id", skill["id"]}}),
            "Skill has no origin path — adopt it from System or Projects first");
  EXPECT_EQ(err("sync_skill_to_origin", {{"id", "missing"}}), "Not found");
}

TEST_F(LibraryTest, WriteBackOutsideEveryRootIsRefusedAndCreatesNothing) {
  const Json skill = create("Stray");
  const fs::path target = outside() / "new-folder" / "SKILL.md";
  fs::create_directories(outside());
  set_file_path(skill["id"], target);
  EXPECT_EQ(err("sync_skill_to_origin", {{"id", skill["id"]}}),
            "Refused to write outside registered project roots: " +
                (fs::canonical(outside()) / "new-folder/SKILL.md").string());
  EXPECT_FALSE(fs::exists(outside() / "new-folder"));

  // A link inside a project that leads out of it does not make the outside allowed.
  const fs::path project = temp_.path() / "proj";
  register_project(project);
  fs::create_directory_symlink(outside(), project / "escape");
  set_file_path(skill["id"], project / "escape" / "x.md");
  EXPECT_EQ(err("sync_skill_to_origin", {{"id", skill["id"]}}),
            "Refused to write outside registered project roots: " + (fs::canonical(outside()) / "x.md").string());
  EXPECT_FALSE(fs::exists(outside() / "x.md"));
}

TEST_F(LibraryTest, DeletedOriginIsRecreatedWithNameDescriptionAndBodyOnly) {
  const fs::path project = temp_.path() / "proj";
  register_project(project);
  const Json skill =
      create("Deploy: staging", "Run the deploy.\n\n| step | cmd |\n|---|---|\n| 1 | make |", {"ship it"});
  const fs::path origin = project / ".claude" / "skills" / "deploy" / "SKILL.md";
  set_file_path(skill["id"], origin);

  EXPECT_EQ(ok("sync_skill_to_origin", {{"id", skill["id"]}}), origin.string());
  EXPECT_EQ(read_regular_file(origin),
            "---\nname: \"Deploy: staging\"\ndescription: \"About Deploy: staging\"\n---\n\n"
            "Run the deploy.\n\n| step | cmd |\n|---|---|\n| 1 | make |");

  const Json parsed = ok("parse_skill_file", {{"path", origin.string()}});
  EXPECT_EQ(parsed["name"], "Deploy: staging");
  EXPECT_EQ(parsed["version"], "0.0.1");
  EXPECT_EQ(parsed["author"], "Unknown");
  EXPECT_EQ(parsed["license"], "MIT");
  EXPECT_EQ(parsed["triggers"], Json::array());
  EXPECT_EQ(parsed["body"], "Run the deploy.\n\n| step | cmd |\n|---|---|\n| 1 | make |");
}

TEST_F(LibraryTest, WriteBackKeepsTheOriginKeysTheRecordDoesNotHold) {
  const fs::path project = temp_.path() / "portfolio-proj";
  register_portfolio_project(project);  // portfolio projects are roots too
  const fs::path origin = project / "skills" / "review" / "SKILL.md";
  write_file(origin,
             "---\n"
             "# kept by hand\n"
             "name: Old name\n"
             "description: Old description\n"
             "version: 0.9.0\n"
             "allowed-tools: Read, Grep\n"
             "triggers:\n"
             "- old trigger\n"
             "model: sonnet\n"
             "metadata:\n"
             "  owner: team-a\n"
             "  labels: [x, y]\n"
             "license: Apache-2.0\n"
             "---\n"
             "Old body\n");

  const Json imported = ok("import_from_directory", {{"path", origin.string()}});
  ASSERT_EQ(imported.size(), 1u);
  const std::string id = imported[0]["id"];
  ok("update_skill", {{"id", id}, {"updates", {{"name", "Review: strict"}, {"body", "New body"}}}});

  EXPECT_EQ(ok("sync_skill_to_origin", {{"id", id}}), fs::canonical(origin).string());
  EXPECT_EQ(read_regular_file(origin),
            "---\n"
            "# kept by hand\n"
            "name: \"Review: strict\"\n"
            "description: Old description\n"
            "allowed-tools: Read, Grep\n"
            "model: sonnet\n"
            "metadata:\n"
            "  owner: team-a\n"
            "  labels: [x, y]\n"
            "---\n\n"
            "New body");
}

TEST_F(LibraryTest, WriteBackOfAnIndentedOrBrokenFrontmatter) {
  const fs::path project = temp_.path() / "proj";
  register_project(project);
  const Json skill = create("Fresh", "Fresh body");
  const fs::path origin = project / "a.md";
  set_file_path(skill["id"], origin);

  // A root mapping indented as a whole keeps its indentation, so the block stays one mapping.
  write_file(origin, "---\n  name: a\n  tools: [Read]\n---\nx\n");
  ok("sync_skill_to_origin", {{"id", skill["id"]}});
  EXPECT_EQ(read_regular_file(origin),
            "---\n  name: Fresh\n  description: About Fresh\n  tools: [Read]\n---\n\nFresh body");

  // A block that is not YAML has no keys to keep.
  write_file(origin, "---\nname: [unclosed\n---\nx\n");
  ok("sync_skill_to_origin", {{"id", skill["id"]}});
  EXPECT_EQ(read_regular_file(origin), "---\nname: Fresh\ndescription: About Fresh\n---\n\nFresh body");

  // Kept text that would no longer read back (an alias of a dropped key's anchor) is refused
  // and the file is left as it was.
  const std::string aliased = "---\nversion: &v 1.0\nbuilt-with: *v\n---\nx\n";
  write_file(origin, aliased);
  const std::string refusal = err("sync_skill_to_origin", {{"id", skill["id"]}});
  EXPECT_TRUE(refusal.starts_with("cannot keep the origin file's frontmatter: ")) << refusal;
  EXPECT_EQ(read_regular_file(origin), aliased);
}

TEST_F(LibraryTest, WriteBackFollowsALinkedOriginAndRefusesTheAppsOwnFiles) {
  const fs::path project = temp_.path() / "proj";
  register_project(project);
  const Json skill = create("Linked", "Linked body");
  write_file(project / "real.md", "---\nname: x\n---\n");
  fs::create_symlink(project / "real.md", project / "link.md");
  set_file_path(skill["id"], project / "link.md");
  EXPECT_EQ(ok("sync_skill_to_origin", {{"id", skill["id"]}}), (fs::canonical(project) / "real.md").string());
  EXPECT_TRUE(fs::is_symlink(project / "link.md"));
  EXPECT_EQ(read_regular_file(project / "real.md"), "---\nname: Linked\ndescription: About Linked\n---\n\nLinked body");

  // The data folder is a root, but the settings file in it is never an artifact.
  set_file_path(skill["id"], data_dir() / "config.json");
  EXPECT_EQ(err("sync_skill_to_origin", {{"id", skill["id"]}}),
            "Refused to write an application file: " + (data_dir() / "config.json").string());
  EXPECT_FALSE(fs::exists(data_dir() / "config.json"));

  // A FIFO at the origin is not read (and never blocks).
  ASSERT_EQ(mkfifo((project / "pipe.md").c_str(), 0600), 0);
  set_file_path(skill["id"], project / "pipe.md");
  EXPECT_EQ(err("sync_skill_to_origin", {{"id", skill["id"]}}),
            "read failed: " + (fs::canonical(project) / "pipe.md").string() + " is not a regular file");
}

// ---------------------------------------------------------------- parse_skill_file

TEST_F(LibraryTest, ParseSkillFileReadsOnlyUnderTheRootsAndStoresNothing) {
  const fs::path project = temp_.path() / "proj";
  register_project(project);
  write_file(project / "s.md", skill_text("Parsed", "Parsed body", "version: 3.0.0\n"));
  write_file(outside() / "s.md", skill_text("Outside"));

  const Json parsed = ok("parse_skill_file", {{"path", (project / "." / "s.md").string()}});
  EXPECT_EQ(parsed["name"], "Parsed");
  EXPECT_EQ(parsed["version"], "3.0.0");
  EXPECT_EQ(parsed["file_path"], (fs::canonical(project) / "s.md").string());
  EXPECT_EQ(parsed["id"], uuid_v5_url((fs::canonical(project) / "s.md").string()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills"), 0);

  EXPECT_EQ(err("parse_skill_file", {{"path", (outside() / "s.md").string()}}),
            "Refused to read a path outside any registered project or the app data directory.");
  EXPECT_EQ(err("parse_skill_file", {{"path", (project / "missing.md").string()}}),
            "cannot resolve path: No such file or directory (os error 2)");
  write_file(project / "plain.md", "no frontmatter here\n");
  EXPECT_EQ(err("parse_skill_file", {{"path", (project / "plain.md").string()}}),
            "Invalid skill file format: missing frontmatter");
  EXPECT_EQ(err("parse_skill_file", {{"path", std::string("/tmp/a\0b.md", 11)}}),
            "path contains a NUL byte: /tmp/a\\0b.md");
}

// ---------------------------------------------------------------- statistics

TEST_F(LibraryTest, StatsCountAssignmentsPerProject) {
  EXPECT_EQ(ok("get_library_stats"),
            Json({{"total_skills", 0}, {"total_projects", 0}, {"synced", 0}, {"out_of_sync", 0}}));
  const std::string a = create("A")["id"], b = create("B")["id"], c = create("C")["id"];
  register_project(temp_.path() / "p1");
  register_project(temp_.path() / "p2");
  EXPECT_EQ(ok("get_library_stats"),
            Json({{"total_skills", 3}, {"total_projects", 2}, {"synced", 0}, {"out_of_sync", 3}}));

  sql("INSERT INTO project_skills (project_id, skill_id, version) SELECT p.id, s.id, '1.0.0' FROM projects p, skills s "
      "WHERE (p.name = 'p1' AND s.name IN ('A', 'B')) OR (p.name = 'p2')");
  EXPECT_EQ(ok("get_library_stats"),
            Json({{"total_skills", 3}, {"total_projects", 2}, {"synced", 5}, {"out_of_sync", 0}}));
  (void)a, (void)b, (void)c;
}

// ---------------------------------------------------------------- import from a folder

class ImportTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    root_ = temp_.path() / "skills";
    write_file(root_ / "a.md", skill_text("Alpha", "Alpha body", "version: 2.1.0\ntriggers:\n  - deploy app\n"));
    write_file(root_ / "b.skill", skill_text("Beta"));
    write_file(root_ / "c.MD", skill_text("Upper case extension"));
    write_file(root_ / "notes.txt", skill_text("Text file"));
    write_file(root_ / "x.skill.md", skill_text("Xray"));
    write_file(root_ / "bare.md", "# Just a heading\n\nNo frontmatter at all.\n");
    write_file(root_ / "broken.md", "---\nname: [unclosed\n---\nbody\n");
    write_file(root_ / "empty-block.md", "---\n---\nbody\n");
    write_file(root_ / "sub" / "d.md", skill_text("Delta"));
    write_file(root_ / "sub" / "deeper" / "e.md", skill_text("Echo"));
    write_file(root_ / "data" / "f.txt", skill_text("Foxtrot"));
    fs::create_symlink(root_ / "data" / "f.txt", root_ / "link.md");  // a link to a file inside counts
    write_file(outside() / "f.md", skill_text("Outside"));
    fs::create_symlink(outside() / "f.md", root_ / "out.md");                   // a link that leads out does not
    fs::create_directory_symlink(root_ / "sub", root_ / "linkdir");             // a linked folder is not entered
    fs::create_symlink(root_ / "loop.md", root_ / "loop.md");                   // a link to itself
    fs::create_symlink(root_ / "gone.md", root_ / "dangling.md");               // a link to nothing
    ASSERT_EQ(mkfifo((root_ / "fifo.md").c_str(), 0600), 0);                    // never opened, never blocks
    write_file(root_ / std::string("caf\xE9.md"), skill_text("Latin-1 name"));  // name not UTF-8
    write_file(root_ / std::string("dir-\xFF") / "g.md", skill_text("Below a bad name"));
    fs::create_directories(root_ / "folder.md");  // a folder with an importable name
  }

  std::vector<std::string> names(const Json& metas) {
    std::vector<std::string> out;
    for (const auto& m : metas) out.push_back(m["name"]);
    return out;
  }

  fs::path root_;
};

TEST_F(ImportTest, ImportsEveryImportableFileInWalkOrderAndSkipsTheRest) {
  // A large file with frontmatter imports whole.
  std::string big = skill_text("Big", "");
  big.append(10u << 20, 'x');
  write_file(root_ / "big.md", big);

  const test::LogCapture log("info");
  const Json imported = ok("import_from_directory", {{"path", root_.string()}});
  EXPECT_EQ(names(imported), (std::vector<std::string>{"Alpha", "Beta", "Big", "Foxtrot", "Delta", "Echo", "Xray"}));
  EXPECT_TRUE(log.contains("import skipped " + (root_ / "out.md").string() + " is a link to " +
                           fs::canonical(outside() / "f.md").string() + ", outside the project"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills"), 7);

  // Each record is keyed by the canonical path of its file (a link's target for a link); the link
  // that leads out of the folder is skipped with a line in the log.
  const fs::path canonical_root = fs::canonical(root_);
  const std::pair<std::string, fs::path> expected_paths[] = {
      {"Alpha", canonical_root / "a.md"},           {"Beta", canonical_root / "b.skill"},
      {"Foxtrot", canonical_root / "data/f.txt"},   {"Delta", canonical_root / "sub/d.md"},
      {"Echo", canonical_root / "sub/deeper/e.md"}, {"Xray", canonical_root / "x.skill.md"}};
  for (const auto& [name, path] : expected_paths) {
    const auto it = std::find_if(imported.begin(), imported.end(), [&](const Json& m) { return m["name"] == name; });
    ASSERT_NE(it, imported.end()) << name;
    const Json skill = ok("get_skill", {{"id", (*it)["id"]}});
    EXPECT_EQ(skill["file_path"], path.string()) << name;
    EXPECT_EQ(skill["artifact_type"], "skill");
    EXPECT_EQ(skill["updated_at"], (*it)["updated_at"]) << "the result shows the stored record";
  }
  const Json alpha = ok("get_skill", {{"id", imported[0]["id"]}});
  EXPECT_EQ(alpha["triggers"], Json::array({"deploy app"}));
  EXPECT_EQ(alpha["body"], "Alpha body");
  EXPECT_EQ(alpha["version"], "1.0.0");  // a new record starts at the library's first version
  EXPECT_EQ(ok("get_skill", {{"id", imported[2]["id"]}})["body"].get<std::string>().size(), 10u << 20);
}

TEST_F(ImportTest, ASecondImportUpdatesTheSameRecords) {
  const Json first = ok("import_from_directory", {{"path", root_.string()}});
  write_file(root_ / "a.md", skill_text("Alpha renamed", "New alpha body", "version: 2.2.0\nauthor: Someone\n"));
  const Json second = ok("import_from_directory", {{"path", root_.string()}});
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i]["id"], first[i]["id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills"), 6);

  const Json alpha = ok("get_skill", {{"id", first[0]["id"]}});
  EXPECT_EQ(alpha["name"], "Alpha renamed");
  EXPECT_EQ(alpha["body"], "New alpha body");
  EXPECT_EQ(alpha["version"], "2.2.0");
  EXPECT_EQ(alpha["author"], "Unknown");  // author, licence and source are kept from the first import
}

TEST_F(ImportTest, AFileWhosePathUpdateFailsLeavesNoRecordBehind) {
  // The file path is set in a second statement; when it fails the file's insert goes too, so a
  // later import cannot make a duplicate of a record that lost its key.
  sql("CREATE TRIGGER fail_one BEFORE UPDATE OF file_path ON skills WHEN NEW.file_path LIKE '%/b.skill' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  const Json imported = ok("import_from_directory", {{"path", root_.string()}});
  EXPECT_EQ(names(imported), (std::vector<std::string>{"Alpha", "Foxtrot", "Delta", "Echo", "Xray"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills WHERE name = 'Beta'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills WHERE file_path IS NULL"), 0);
}

TEST_F(ImportTest, TheWholeFileSystemIsRefusedAndAnImportCanBeCancelled) {
  for (const char* root : {"/", "//", "/./"}) {
    EXPECT_EQ(err("import_from_directory", {{"path", root}}),
              "Refused to import the whole file system: choose a folder below it")
        << root;
  }
  {
    LongTask task(host_, "import_from_directory");
    EXPECT_TRUE(ok("cancel_long_task", {{"task", "import_from_directory"}}).get<bool>());
    try {
      library::import_from_directory(state(), root_.string(), &task);
      ADD_FAILURE() << "a cancelled import went on";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "import_from_directory cancelled");
    }
  }
  EXPECT_EQ(ok("list_skills"), Json::array());  // nothing was stored
  // An import that runs to its end reports progress and a finished event.
  EXPECT_FALSE(ok("import_from_directory", {{"path", root_.string()}}).empty());
  const auto events = host_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "long-task:progress");
  EXPECT_EQ(events.back().second["finished"], true);
  EXPECT_GT(events.back().second["done"].get<uint64_t>(), 0u);
}

TEST_F(ImportTest, AMissingOrUnreadableFolderFailsInsteadOfImportingNothing) {
  const fs::path missing = temp_.path() / "nope";
  EXPECT_EQ(err("import_from_directory", {{"path", missing.string()}}),
            "cannot read folder " + missing.string() + ": No such file or directory (os error 2)");

  ASSERT_EQ(mkfifo((temp_.path() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(err("import_from_directory", {{"path", (temp_.path() / "pipe").string()}}),
            "cannot import " + (temp_.path() / "pipe").string() + ": not a folder or a file");

  // Unreadable entries below the folder are skipped; an unreadable folder itself fails.
  fs::permissions(root_ / "sub" / "deeper", fs::perms::none);
  write_file(root_ / "locked.md", skill_text("Locked"));
  fs::permissions(root_ / "locked.md", fs::perms::none);
  {
    WithoutFileOverride as_a_user;
    const auto imported = library::import_from_directory(state(), root_.string());
    std::vector<std::string> got;
    for (const auto& m : imported) got.push_back(m.name);
    EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "Beta", "Foxtrot", "Delta", "Xray"}));

    fs::permissions(root_, fs::perms::none);
    try {
      library::import_from_directory(state(), root_.string());
      ADD_FAILURE() << "an unreadable folder imported";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read folder " + root_.string() + ": Permission denied (os error 13)");
    }
  }
  fs::permissions(root_, fs::perms::owner_all);
  fs::permissions(root_ / "sub" / "deeper", fs::perms::owner_all);
}

TEST_F(ImportTest, ASingleFileImportsItselfAndAnEmptyFolderImportsNothing) {
  EXPECT_EQ(names(ok("import_from_directory", {{"path", (root_ / "b.skill").string()}})),
            std::vector<std::string>{"Beta"});
  EXPECT_EQ(ok("import_from_directory", {{"path", (root_ / "notes.txt").string()}}), Json::array());
  fs::create_directories(temp_.path() / "empty");
  EXPECT_EQ(ok("import_from_directory", {{"path", (temp_.path() / "empty").string()}}), Json::array());
}

TEST(ImportableFile, ExtensionIsExactAndCaseSensitive) {
  const std::pair<std::string, bool> cases[] = {{"a.md", true},  {"b.skill", true},  {"x.skill.md", true},
                                                {"c.MD", false}, {"d.Skill", false}, {"notes.txt", false},
                                                {".md", false},  {"md", false},      {"e.md.bak", false}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(library::has_importable_name(name), expected) << name;
}

}  // namespace
}  // namespace dm
