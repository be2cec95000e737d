// The scanner, the inventory's snapshots and library sync read project files through the door:
// links inside the project are followed and read, links that lead out, FIFOs and /proc files are
// never read, and a folder swapped for a link while scans run never lets an outside file's text
// into a reply or the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/project_fixture.h"
#include "support/hostile_reads.h"
#include "support/swap_loop.h"
#include "util/sha256.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::kOutsideCanary;
using test::Reach;

bool mentions_canary(std::string_view text) {
  return text.find(kOutsideCanary) != std::string_view::npos ||
         text.find(sha256_hex(test::canary_text())) != std::string_view::npos ||
         text.find(sha256_hex(kOutsideCanary)) != std::string_view::npos;
}

class ProjectHostileReads : public test::AppFixture {
 protected:
  std::string save_project(const fs::path& folder) {
    return ok("save_scanned_project", {{"name", folder.filename().string()},
                                       {"path", folder.string()},
                                       {"hasGit", false},
                                       {"providersJson", "[]"},
                                       {"totalArtifacts", 0},
                                       {"healthScore", nullptr}})
        .get<std::string>();
  }
  // What the database holds that came from files: inventory texts and hashes, library bodies.
  std::string stored_texts() {
    auto db = state().lock_db();
    std::string all;
    for (const char* sql : {"SELECT group_concat(COALESCE(content_text, '') || content_hash, '|') FROM inventory_items",
                            "SELECT group_concat(name || description || body, '|') FROM skills"}) {
      auto stmt = db->prepare(sql);
      if (stmt.step()) all += stmt.optional_text(0).value_or("");
    }
    return all;
  }
  std::string insert_item(const std::string& project_id, const fs::path& folder, const std::string& rel) {
    const std::string id = project_id + ":" + rel;
    auto db = state().lock_db();
    db->prepare(
          "INSERT INTO inventory_items (id, project_id, provider, artifact_type, rel_path, abs_path, included, "
          "content_hash, size_bytes, last_seen_at, added_at) VALUES (?1, ?2, 'claude', 'skill', ?3, ?4, 1, 'x', 0, "
          "'now', 'now') ON CONFLICT(project_id, rel_path) DO UPDATE SET id = excluded.id")
        .bind_all(id, project_id, rel, (folder / rel).string())
        .execute();
    return id;
  }
};

// A reply as text: the result, or the failure's text.
std::string reply_text(const Outcome& o) { return dump_json(o.value); }

// The artifacts of one scan result by path, across providers.
std::map<std::string, std::string> artifacts_by_path(const Json& result) {
  std::map<std::string, std::string> out;
  for (const auto& provider : result["providers"])
    for (const auto& a : provider["artifacts"]) out[a["file_path"]] = a["content"];
  return out;
}

// Each layout scanned as a project and as part of a root, stored in the inventory, and synced
// to the library: what lies inside is found through its links with its text, what leads out or
// is no regular file is neither listed nor read.
TEST_F(ProjectHostileReads, EachLayoutIsScannedStoredAndSyncedThroughTheDoor) {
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
    const std::string id = save_project(project);

    const Json scan = ok("scan_project", {{"path", project.string()}});
    Json from_root;
    for (const auto& r : ok("scan_root_directory", {{"rootPath", base.string()}}))
      if (r["project_path"] == project.string()) from_root = r;
    ASSERT_FALSE(from_root.is_null());
    const Json stored = ok("upsert_inventory_from_scan", {{"projectId", id}, {"scanResult", scan}});
    std::map<std::string, std::string> stored_texts_by_rel;
    for (const auto& item : stored) stored_texts_by_rel[item["rel_path"]] = item["content_text"].dump();

    for (const auto& rel : test::kProbedFiles) {
      SCOPED_TRACE(rel);
      const std::string path = (project / rel).string();
      const bool readable = test::expected_reach(project, rel) == Reach::Readable;
      for (const Json& result : std::vector<Json>{scan, from_root}) {
        const auto found = artifacts_by_path(result);
        const auto it = found.find(path);
        ASSERT_EQ(it != found.end(), readable);
        if (readable) {
          EXPECT_EQ(it->second, test::read_text_file(project / rel));
        }
      }
      EXPECT_EQ(stored_texts_by_rel.count(rel), readable ? 1u : 0u);
      if (readable) {
        EXPECT_EQ(stored_texts_by_rel[rel], Json(test::read_text_file(project / rel)).dump());
      }
    }

    // Library sync reads each tracked file, readable or not, by its own path.
    std::vector<std::string> ids;
    for (const auto& rel : test::kProbedFiles) ids.push_back(insert_item(id, project, rel));
    const Json synced = ok("sync_to_library", {{"plan", {{"item_ids", ids}, {"resolutions", Json::array()}}}});
    const std::string errors = dump_json(synced["errors"]);
    for (const auto& rel : test::kProbedFiles) {
      SCOPED_TRACE(rel);
      const bool readable = test::expected_reach(project, rel) == Reach::Readable;
      EXPECT_EQ(errors.find("could not read " + (project / rel).string() + ":") == std::string::npos, readable)
          << errors;
    }

    const std::string replies = dump_json(scan) + dump_json(from_root) + dump_json(stored) + dump_json(synced);
    EXPECT_FALSE(mentions_canary(replies));
    EXPECT_FALSE(mentions_canary(stored_texts()));
    EXPECT_FALSE(test::project_holds_canary(project));
    EXPECT_EQ(test::tree_with_texts(outside), outside_before);
    EXPECT_TRUE(test::links_kept(layout, project));
  }
}

// Library sync names the path and the reason when a tracked file cannot be read through the
// door: a link that leads out of its root, a FIFO, a file that is gone.
TEST_F(ProjectHostileReads, LibrarySyncSaysWhyAFileWasNotRead) {
  const fs::path project = temp_.path() / "work" / "app";
  const fs::path outside = temp_.path() / "work" / "outside";
  test::write_text_file(project / ".claude" / "notes.md", "# Notes\n");
  test::make_outside(outside);
  const std::string id = save_project(project);
  fs::create_directories(project / "linked");
  fs::create_directory_symlink(outside, project / ".claude" / "away");
  ::mkfifo((project / ".claude" / "pipe.md").c_str(), 0600);
  const std::string away = insert_item(id, project, ".claude/away/secret");
  const std::string pipe = insert_item(id, project, ".claude/pipe.md");
  const std::string gone = insert_item(id, project, ".claude/gone.md");
  const Json synced =
      ok("sync_to_library", {{"plan", {{"item_ids", {away, pipe, gone}}, {"resolutions", Json::array()}}}});
  const std::string root = fs::canonical(project).string();
  EXPECT_EQ(synced["errors"],
            Json::array({"could not read " + (project / ".claude/away/secret").string() +
                             ": Refused to access a path outside any registered project or AI config directory: " +
                             fs::canonical(outside / "secret").string(),
                         "could not read " + (project / ".claude/pipe.md").string() + ": " + root +
                             "/.claude/pipe.md is not a regular file",
                         "could not read " + (project / ".claude/gone.md").string() + ": " + root +
                             "/.claude/gone.md does not exist"}));
  EXPECT_FALSE(mentions_canary(stored_texts()));
}

// The project folder, a folder in it and an artifact's name are each exchanged with a link out
// in a loop while scans of the project and of its parent run and their results are stored:
// whatever each pass found, no text from outside reaches a reply or the database.
class ScanSwapRaces : public test::WebProjectFixture {};

TEST_F(ScanSwapRaces, NoSwapLetsAnOutsideTextIntoAScanOrTheInventory) {
  const std::string id = save_web("web");
  const fs::path outside = temp_.path() / "outside";
  // The project folder's link leads to the data folder, which the project-folder rule refuses;
  // every link leads where files named like the project's hold the canary.
  for (const char* rel : {"CLAUDE.md", "AGENTS.md", "GEMINI.md", ".claude/commands/deploy.md"})
    test::write_text_file(data_dir() / rel, test::canary_text());
  for (const char* rel : {"commands/deploy.md", "skills/pdf/SKILL.md", "secret"})
    test::write_text_file(outside / rel, test::canary_text());
  const Json clean_scan = scan_web();
  const std::vector<test::SwapCase> swaps = {
      {"the project folder", web_, data_dir()},
      {"a folder in it", web_ / ".claude", outside},
      {"an artifact's name", web_ / "CLAUDE.md", outside / "secret"},
  };
  for (const test::SwapCase& s : swaps) {
    SCOPED_TRACE(s.name);
    const std::string replies = test::replies_while_swapped(s, 15, [&] {
      const Outcome scanned = call("scan_project", {{"path", web_.string()}});
      std::string reply = reply_text(scanned);
      reply += reply_text(call("scan_root_directory", {{"rootPath", web_.parent_path().string()}, {"maxDepth", 1u}}));
      // The result is stored while the race runs (one from before it when the scan failed):
      // the guard may refuse a path that resolves outside, and what is stored is read
      // through the door.
      const Json result = scanned.ok ? scanned.value : clean_scan;
      reply += reply_text(call("upsert_inventory_from_scan", {{"projectId", id}, {"scanResult", result}}));
      return reply;
    });
    EXPECT_FALSE(mentions_canary(replies));
    auto db = state().lock_db();
    auto stmt =
        db->prepare("SELECT group_concat(COALESCE(content_text, '') || content_hash, '|') FROM inventory_items");
    ASSERT_TRUE(stmt.step());
    EXPECT_FALSE(mentions_canary(stmt.optional_text(0).value_or("")));
  }
}

}  // namespace
}  // namespace dm
