#include "projects/portfolio.h"

#include <gtest/gtest.h>

#include "drift/drift_rows.h"
#include "projects/project_fixture.h"
#include "projects/project_rows.h"
#include "support/test_env.h"

namespace dm {
namespace {

namespace fs = std::filesystem;

// Each helper goes through the same command interface the application exposes, so argument
// decoding and error texts are part of what is tested.
class Portfolio : public test::AppFixture {
 protected:
  // Answers the id the command returns; a null health score leaves any stored score in place, as
  // the first test checks.
  std::string save(const std::string& name, const fs::path& path, Json health = nullptr, int total = 3,
                   const std::string& providers = R"([{"provider_id":"claude"}])") {
    return ok("save_scanned_project", {{"name", name},
                                       {"path", path.string()},
                                       {"hasGit", true},
                                       {"providersJson", providers},
                                       {"totalArtifacts", total},
                                       {"healthScore", health}})
        .get<std::string>();
  }
  Json add(const std::string& project, const std::string& title, Json priority = nullptr) {
    return ok("add_todo", {{"projectId", project}, {"title", title}, {"priority", priority}});
  }
  // Titles come back in the order list_todos returns them, so comparing these vectors compares the
  // sort order.
  std::vector<std::string> titles(const std::string& project) {
    std::vector<std::string> out;
    for (const auto& t : ok("list_todos", {{"projectId", project}})) out.push_back(t["title"]);
    return out;
  }
  // Holds the database lock only for the one query, so no command call can run while it is held.
  int64_t count(const std::string& sql) {
    auto db = state().lock_db();
    return db->query_int64(sql);
  }
  // The folder is created on disk, because an unregistered path given to update_project_health
  // must still be a real folder.
  fs::path folder(const std::string& name) {
    const auto p = temp_.path() / "work" / name;
    fs::create_directories(p);
    return p;
  }
};

// The first save fixes the id and created_at; a later save of the same path replaces name,
// providers and count, and moves last_scanned forward.
TEST_F(Portfolio, SavingTheSamePathKeepsOneRowAndItsFirstId) {
  const fs::path web = folder("web");
  const std::string id = save("web", web, 72);
  // Taken before the second save so that created_at and last_scanned can be compared with the
  // updated row.
  const Json first = ok("list_v2_projects")[0];
  EXPECT_EQ(save("Web App", web, nullptr, 9, "[]"), id);
  const Json projects = ok("list_v2_projects");
  ASSERT_EQ(projects.size(), 1u);
  const Json& p = projects[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // Field names are compared in order, so this also pins the order of the row's fields.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "has_git", "providers_json", "total_artifacts",
                                            "health_score", "last_scanned", "created_at"}));
  EXPECT_EQ(p["id"], id);
  EXPECT_EQ(p["name"], "Web App");
  EXPECT_EQ(p["providers_json"], "[]");
  EXPECT_EQ(p["total_artifacts"], 9);
  EXPECT_EQ(p["health_score"], 72);  // a null score keeps the stored one
  EXPECT_EQ(p["created_at"], first["created_at"]);
  // The timestamps compare as strings, which orders them correctly only while they share one
  // fixed-width format.
  EXPECT_GT(p["last_scanned"].get<std::string>(), first["last_scanned"].get<std::string>());

  // A non-null score does overwrite: 72 becomes 40.
  save("Web App", web, 40);
  EXPECT_EQ(ok("list_v2_projects")[0]["health_score"], 40);

  // Health updates by path; an unknown path creates nothing.
  EXPECT_TRUE(ok("update_project_health", {{"path", web.string()}, {"score", 88}}).is_null());
  EXPECT_EQ(ok("list_v2_projects")[0]["health_score"], 88);
  EXPECT_TRUE(ok("update_project_health", {{"path", folder("nope").string()}, {"score", 5}}).is_null());
  EXPECT_EQ(ok("list_v2_projects").size(), 1u);
}

// Projects are listed by last scan, newest first; a health update also moves a project to the
// front, as a moving ahead of b shows.
TEST_F(Portfolio, ListsNewestScanFirstAndRefusesPathsThatWouldWidenTheGuard) {
  const std::string a = save("a", folder("a"));
  const std::string b = save("b", folder("b"));
  EXPECT_EQ(ok("list_v2_projects")[0]["id"], b);
  ok("update_project_health", {{"path", folder("a").string()}, {"score", 50}});
  EXPECT_EQ(ok("list_v2_projects")[0]["id"], a);

  // "." and "relative/folder" are relative, and "/" and "//" both name the root; each is refused
  // with the path echoed at the end of the message.
  for (const char* path : {"/", "//", "relative/folder", "."}) {
    EXPECT_EQ(err("save_scanned_project", {{"name", "x"},
                                           {"path", path},
                                           {"hasGit", false},
                                           {"providersJson", "[]"},
                                           {"totalArtifacts", 0},
                                           {"healthScore", nullptr}}),
              std::string("Refused to add a project whose path is relative or the file-system root: ") + path);
  }
  // Only a and b remain, so none of the refused saves wrote a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM v2_projects"), 2);
  // 3000000000 is above the i32 limit of 2147483647, so argument decoding rejects it with its own
  // message.
  EXPECT_EQ(err("save_scanned_project", {{"name", "x"},
                                         {"path", "/tmp"},
                                         {"hasGit", false},
                                         {"providersJson", "[]"},
                                         {"totalArtifacts", 3000000000LL},
                                         {"healthScore", nullptr}}),
            "invalid args `totalArtifacts` for command `save_scanned_project`: invalid value: integer `3000000000`, "
            "expected i32");
}

// The order is open before done, then higher priority first, then newer first: urgent(7),
// finished(5), newer low(0), low(0).
TEST_F(Portfolio, TodosListOpenFirstThenByPriorityThenNewest) {
  const std::string p = save("web", folder("web"));
  const Json low = add(p, "low");
  EXPECT_EQ(low["priority"], 0);
  EXPECT_EQ(low["done"], false);
  EXPECT_EQ(low["project_id"], p);
  std::vector<std::string> keys;
  for (const auto& [k, v] : low.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "project_id", "title", "done", "priority", "created_at", "updated_at"}));
  add(p, "urgent", 7);
  add(p, "finished", 5);
  add(p, "newer low", 0);
  // Index 1 is "finished" in the order asserted just below.
  const std::string finished = ok("list_todos", {{"projectId", p}})[1]["id"];
  EXPECT_EQ(titles(p), (std::vector<std::string>{"urgent", "finished", "newer low", "low"}));

  EXPECT_EQ(ok("toggle_todo", {{"id", finished}}), true);
  EXPECT_EQ(titles(p), (std::vector<std::string>{"urgent", "newer low", "low", "finished"}));
  // Index 3 is "finished" while it is done, and index 1 after it is reopened.
  const std::string updated_once = ok("list_todos", {{"projectId", p}})[3]["updated_at"];
  EXPECT_EQ(ok("toggle_todo", {{"id", finished}}), false);
  const std::string updated_twice = ok("list_todos", {{"projectId", p}})[1]["updated_at"];
  // Each toggle refreshes updated_at.
  EXPECT_GT(updated_twice, updated_once);
  EXPECT_EQ(titles(p), (std::vector<std::string>{"urgent", "finished", "newer low", "low"}));

  EXPECT_TRUE(ok("update_todo", {{"id", finished}, {"title", "renamed"}}).is_null());
  // Updating an unknown id answers null without an error, unlike toggle_todo on an unknown id
  // below.
  EXPECT_TRUE(ok("update_todo", {{"id", "missing"}, {"title", "x"}}).is_null());
  EXPECT_EQ(titles(p)[1], "renamed");

  EXPECT_EQ(ok("delete_todo", {{"id", finished}}), true);
  // delete_todo answers whether a row was removed, so a second delete of the same id answers
  // false.
  EXPECT_EQ(ok("delete_todo", {{"id", finished}}), false);
  EXPECT_EQ(err("toggle_todo", {{"id", "missing"}}), "Database error: Query returned no rows");
  EXPECT_EQ(titles(p), (std::vector<std::string>{"urgent", "newer low", "low"}));
}

TEST_F(Portfolio, PortfolioPairsEachProjectWithItsTodoStats) {
  const std::string empty = save("empty", folder("empty"));
  const std::string busy = save("busy", folder("busy"));
  add(busy, "one");
  add(busy, "two");
  const std::string three = add(busy, "three")["id"];
  ok("toggle_todo", {{"id", three}});

  const Json portfolio = ok("get_portfolio");
  ASSERT_EQ(portfolio.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : portfolio[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "todo_stats"}));
  // The project half of each entry is identical to the matching list_v2_projects row.
  EXPECT_EQ(portfolio[0]["project"], ok("list_v2_projects")[0]);
  EXPECT_EQ(portfolio[0]["project"]["id"], busy);
  EXPECT_EQ(dump_json(portfolio[0]["todo_stats"]), R"({"total":3,"done":1})");
  EXPECT_EQ(portfolio[1]["project"]["id"], empty);
  EXPECT_EQ(dump_json(portfolio[1]["todo_stats"]), R"({"total":0,"done":0})");
}

TEST_F(Portfolio, DeletingAProjectTakesItsTodosInventoryAndDriftAlong) {
  const fs::path web = test::make_web_project(temp_.path() / "work");
  const std::string gone = save("web", web);
  const std::string kept = save("kept", folder("kept"));
  for (const auto& id : {gone, kept}) {
    add(id, "todo of " + id);
    // The same web folder is scanned for both ids, so both inventories hold the same 11 items.
    ok("upsert_inventory_from_scan", {{"projectId", id}, {"scanResult", ok("scan_project", {{"path", web.string()}})}});
    auto db = state().lock_db();
    const auto items = projects::list_inventory_items(*db, id);
    drift::insert_drift_event(*db, {.inventory_item_id = items[0].id,
                                    .project_id = id,
                                    .rel_path = items[0].rel_path,
                                    .kind = "modified",
                                    .prev_hash = "a",
                                    .new_hash = "b"});
  }
  // Rows of a project id that has no portfolio record (the inventory's ids are opaque).
  ok("upsert_inventory_from_scan",
     {{"projectId", "unregistered"}, {"scanResult", ok("scan_project", {{"path", web.string()}})}});

  // Sums one project's rows across the three tables that a project deletion must clear.
  auto rows_of = [&](const std::string& id) {
    return count(fmt::format("SELECT COUNT(*) FROM project_todos WHERE project_id = '{0}'", id)) +
           count(fmt::format("SELECT COUNT(*) FROM inventory_items WHERE project_id = '{0}'", id)) +
           count(fmt::format("SELECT COUNT(*) FROM drift_events WHERE project_id = '{0}'", id));
  };
  EXPECT_EQ(rows_of(gone), 1 + 11 + 1);

  EXPECT_EQ(ok("delete_v2_project", {{"id", gone}}), true);
  EXPECT_EQ(rows_of(gone), 0);
  EXPECT_EQ(rows_of(kept), 1 + 11 + 1);
  EXPECT_EQ(ok("list_v2_projects").size(), 1u);

  // An unknown id answers false and changes nothing, not even rows filed under that id.
  EXPECT_EQ(ok("delete_v2_project", {{"id", "unregistered"}}), false);
  EXPECT_EQ(rows_of("unregistered"), 11);
  EXPECT_EQ(ok("delete_v2_project", {{"id", gone}}), false);
}

}  // namespace
}  // namespace dm
