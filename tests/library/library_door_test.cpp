// The library's readers and writers of files below a project, and the import from a folder, go
// through the door: a folder swapped for a link to an outside folder while they run never lets
// an outside file's text into a reply or the database and never has a file written there; an
// import refuses the folders the rule for boilerplate sources refuses and stops at its limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/library_files.h"
#include "support/hostile_reads.h"
#include "support/swap_loop.h"
#include "support/test_env.h"
#include "util/time.h"
#include "util/uuid.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::kOutsideCanary;

bool mentions_canary(std::string_view text) { return text.find(kOutsideCanary) != std::string_view::npos; }

class LibraryDoor : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    project_ = temp_.path() / "work" / "proj";
    outside_ = temp_.path() / "work" / "outside";
    skill_dir_ = project_ / ".claude" / "skills" / "demo";
    test::write_text_file(skill_dir_ / "SKILL.md", test::inside_text("demo"));
    test::write_text_file(outside_ / "SKILL.md", test::canary_text());
    auto db = state().lock_db();
    db->prepare("INSERT INTO projects (id, name, path, platform, created_at) VALUES (?1, 'proj', ?2, 'claude', ?3)")
        .bind_all(uuid_v4(), project_.string(), now_rfc3339())
        .execute();
  }

  // A library record whose origin is `origin`.
  std::string record_at(const fs::path& origin) {
    const std::string id = ok("create_skill", {{"name", "Demo"},
                                               {"description", "About demo"},
                                               {"body", "Demo body"},
                                               {"platforms", Json::array()},
                                               {"triggers", Json::array()},
                                               {"tags", Json::array()},
                                               {"artifactType", nullptr}})["id"];
    auto db = state().lock_db();
    db->prepare("UPDATE skills SET file_path = ?1 WHERE id = ?2").bind_all(origin.string(), id).execute();
    return id;
  }

  // Everything the library holds that came from files.
  std::string stored_texts() {
    auto db = state().lock_db();
    auto stmt = db->prepare("SELECT group_concat(name || description || body || raw_content, '|') FROM skills");
    return stmt.step() ? stmt.optional_text(0).value_or("") : "";
  }

  fs::path project_, outside_, skill_dir_;
};

// The skill's folder is exchanged with a link to an outside folder while the origin is written
// back and read: nothing outside changes and no outside text reaches a reply.
TEST_F(LibraryDoor, ASwappedSkillFolderNeverLeadsTheOriginSyncOrAReadOutside) {
  const std::string id = record_at(skill_dir_ / "SKILL.md");
  const auto outside_before = test::tree_with_texts(outside_);
  const std::string replies = test::replies_while_swapped({"the skill's folder", skill_dir_, outside_}, 100, [&] {
    std::string reply = dump_json(call("sync_skill_to_origin", {{"id", id}}).value);
    reply += dump_json(call("parse_skill_file", {{"path", (skill_dir_ / "SKILL.md").string()}}).value);
    return reply;
  });
  EXPECT_EQ(test::tree_with_texts(outside_), outside_before);
  EXPECT_FALSE(mentions_canary(replies));
  // Once the race is over the origin is written back where it belongs.
  EXPECT_EQ(ok("sync_skill_to_origin", {{"id", id}}), (fs::canonical(skill_dir_) / "SKILL.md").string());
  EXPECT_EQ(test::read_text_file(skill_dir_ / "SKILL.md"),
            "---\nname: Demo\ndescription: About demo\n---\n\nDemo body");
}

// A folder below the one imported, and the imported folder itself, are exchanged with links
// while imports run: the outside folder's skill never reaches a reply or the database. The
// chosen folder's link leads to the data folder, which the rule for sources refuses.
TEST_F(LibraryDoor, ASwappedFolderNeverLetsAnOutsideFileIntoAnImport) {
  const fs::path root = temp_.path() / "work" / "import";
  test::write_text_file(root / "sub" / "s.md", test::inside_text("s"));
  test::write_text_file(root / "top.md", test::inside_text("top"));
  test::write_text_file(data_dir() / "top.md", test::canary_text());
  const std::vector<test::SwapCase> swaps = {
      {"a folder below the import", root / "sub", outside_},
      {"the imported folder", root, data_dir()},
  };
  for (const test::SwapCase& s : swaps) {
    SCOPED_TRACE(s.name);
    const std::string replies = test::replies_while_swapped(s, 30, [&] {
      return dump_json(call("import_from_directory", {{"path", root.string()}}).value);
    });
    EXPECT_FALSE(mentions_canary(replies));
    EXPECT_FALSE(mentions_canary(stored_texts()));
  }
}

// With ~/.codex a link to the home itself, the home's files are no origin the library may write.
TEST_F(LibraryDoor, AnAssistantFolderThatLeadsToTheHomeOpensNothingThere) {
  fs::create_directory_symlink(home_, home_ / ".codex");
  const std::string id = record_at(home_ / ".codex" / ".bashrc");
  EXPECT_EQ(err("sync_skill_to_origin", {{"id", id}}),
            "Refused to write outside registered project roots: " + (fs::canonical(home_) / ".bashrc").string());
  EXPECT_FALSE(fs::exists(home_ / ".bashrc"));
}

// The folders the rule for boilerplate sources refuses are refused as import sources in its
// words, chosen as written or through a link, before anything is walked or stored; a file of
// the home chosen on its own still imports.
TEST_F(LibraryDoor, AnImportOfASystemOrCredentialFolderIsRefusedInTheRulesWords) {
  test::write_text_file(home_ / ".ssh" / "notes.md", test::canary_text());
  test::write_text_file(home_ / "notes.md", test::inside_text("notes"));
  fs::create_directory_symlink("/etc", temp_.path() / "etc-link");
  const std::string keys = "it holds the home's keys or programs run at login";
  const struct {
    fs::path path;
    std::string why;
  } refused[] = {
      {"/etc", "it is a system folder"},
      {"/proc", "it is a system folder"},
      {"/sys", "it is a system folder"},
      {"/usr", "it is a system folder"},
      {temp_.path() / "etc-link", "it is a system folder"},
      {home_ / ".ssh", keys},
      {home_ / ".ssh" / "notes.md", keys},
      {home_, "it is the home folder or a folder above it"},
      {data_dir(), "it is the application's data folder, a folder inside it or above it"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(err("import_from_directory", {{"path", r.path.string()}}),
              "Refused to import " + r.path.string() + ": " + r.why);
  }
  EXPECT_FALSE(mentions_canary(stored_texts()));
  const Json imported = ok("import_from_directory", {{"path", (home_ / "notes.md").string()}});
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0]["name"], "inside notes");
}

// The walk stops with a text naming the limit it met, before anything is stored.
TEST(ImportWalk, StopsAtItsLimits) {
  test::TempDir dir;
  const fs::path root = dir.path() / "skills";
  test::write_text_file(root / "a.md", test::inside_text("a"));
  test::write_text_file(root / "b.md", test::inside_text("b"));
  test::write_text_file(root / "sub" / "deeper" / "c.md", test::inside_text("c"));
  const std::string refused = "Refused to import " + root.string() + ": it ";
  const struct {
    library::ImportLimits limits;
    std::string error;  // empty: all three files are read
  } cases[] = {
      {{}, ""},
      {{.max_entries = 5}, ""},
      {{.max_entries = 4}, refused + "holds more than 4 files and folders; choose a smaller folder"},
      {{.max_depth = 1}, refused + "is nested more than 1 folders deep; choose a smaller folder"},
      {{.max_bytes = 100}, refused + "holds more than 100 bytes of files; choose a smaller folder"},
  };
  for (const auto& c : cases) {
    const library::ImportContext context{std::nullopt, std::nullopt, c.limits};
    try {
      EXPECT_EQ(library::collect_importable_files(root.string(), context).size(), 3u);
      EXPECT_EQ(c.error, "");
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace dm
