#include "drift/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "drift/drift_fixture.h"
#include "drift/drift_rows.h"
#include "drift/watcher.h"
#include "projects/inventory.h"
#include "projects/project_rows.h"
#include "util/sha256.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class DriftCommands : public test::DriftFixture {
 protected:
  Json refresh() { return ok("refresh_drift_for_project", {{"projectId", project_id_}}); }
  Json diff(const Json& event) { return ok("get_drift_diff", {{"eventId", event["id"]}}); }
  void resolve(const Json& event, const std::string& resolution) {
    ok("mark_drift_resolved", {{"eventId", event["id"]}, {"resolution", resolution}});
  }
  // An event row with a chosen detection time, for the ordering checks.
  void put_event(const std::string& id, const std::string& project, const std::string& detected, bool resolved) {
    auto db = state().lock_db();
    db->prepare(
          "INSERT INTO drift_events (id, inventory_item_id, project_id, rel_path, kind, detected_at, resolved_at, "
          "resolution, new_too_large) VALUES (?1, 'item', ?2, 'x.md', 'modified', ?3, ?4, ?5, 0)")
        .bind_all(id, project, detected,
                  resolved ? std::optional<std::string>("2026-01-01T00:00:00+00:00") : std::nullopt,
                  resolved ? std::optional<std::string>("keep_current") : std::nullopt)
        .execute();
  }
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"].get<std::string>());
    return out;
  }
};

TEST_F(DriftCommands, EventListsPickTheirRowsNewestFirst) {
  put_event("old-open", "p1", "2026-03-01T00:00:00+00:00", false);
  put_event("new-open", "p1", "2026-03-03T00:00:00+00:00", false);
  put_event("closed", "p1", "2026-03-02T00:00:00+00:00", true);
  put_event("other", "p2", "2026-03-04T00:00:00+00:00", false);
  struct Case {
    Json args;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {Json::object(), {"other", "new-open", "old-open"}},
      {{{"onlyUnresolved", nullptr}}, {"other", "new-open", "old-open"}},
      {{{"onlyUnresolved", false}}, {"other", "new-open", "closed", "old-open"}},
      {{{"projectId", "p1"}}, {"new-open", "old-open"}},
      {{{"projectId", "p1"}, {"onlyUnresolved", false}}, {"new-open", "closed", "old-open"}},
      {{{"projectId", "nobody"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok("get_drift_events", c.args)), c.expected) << c.args.dump();

  Json summary = ok("get_drift_summary");
  std::map<std::string, int64_t> counts;
  for (const auto& s : summary) {
    EXPECT_EQ(s.size(), 2u);
    counts[s["project_id"]] = s["unresolved_count"];
  }
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{"p1", 2}, {"p2", 1}}));
}

// Event and inventory listings write their rows straight to text: it must be exactly the
// records' JSON, with nulls, escapes and bytes that are not UTF-8 among the stored values.
TEST_F(DriftCommands, ListingsWrittenStraightToTextMatchTheRecordsJson) {
  put_event("closed", project_id_, "2026-03-02T00:00:00+00:00", true);
  write_file(web_ / "CLAUDE.md", "changed \"text\"\twith\ttabs\n");
  refresh();
  {
    auto db = state().lock_db();
    db->prepare(
          "INSERT INTO drift_events (id, inventory_item_id, project_id, rel_path, kind, detected_at, prev_hash, "
          "new_hash, new_text, new_too_large) VALUES ('odd', 'item', ?1, ?2, 'modified', '2026-03-05', 'a', 'b', ?3, "
          "1)")
        .bind_all(project_id_, std::string("bad \xff\x01 path"), std::string("nul\0text", 8))
        .execute();
    db->prepare("UPDATE inventory_items SET content_text = ?1 WHERE rel_path = 'AGENTS.md'")
        .bind(1, std::string("caf\xe9 \u2028 line"))
        .execute();
  }
  for (const bool only_unresolved : {true, false}) {
    for (const std::optional<std::string>& project :
         {std::optional<std::string>(project_id_), std::optional<std::string>()}) {
      std::string from_records;
      {
        auto db = state().lock_db();
        from_records = dump_json(Json(drift::list_drift_events(*db, project, only_unresolved)));
      }
      EXPECT_EQ(drift::get_drift_events(state(), project, only_unresolved).text, from_records);
    }
  }
  std::string open_events, inventory;
  {
    auto db = state().lock_db();
    open_events = dump_json(Json(drift::list_drift_events(*db, project_id_, true)));
    inventory = dump_json(Json(projects::list_inventory_items(*db, project_id_)));
  }
  EXPECT_EQ(drift::refresh_drift_for_project(state(), project_id_).text, open_events);
  EXPECT_EQ(projects::list_inventory(state(), project_id_).text, inventory);
  const Outcome listed = call("list_inventory", {{"projectId", project_id_}});
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.text, inventory);
}

TEST_F(DriftCommands, RefreshChecksEveryIncludedFileOnce) {
  write_file(web_ / "CLAUDE.md", "# Web\n\nUse bun.\n");
  fs::remove(web_ / "AGENTS.md");
  fs::remove(web_ / "GEMINI.md");
  ASSERT_EQ(::mkfifo((web_ / "GEMINI.md").c_str(), 0644), 0);  // unreadable: skipped, never waited on
  ok("set_inventory_inclusion", {{"itemId", item_id(".windsurf/rules/rules.md")}, {"included", false}});
  write_file(web_ / ".windsurf" / "rules" / "rules.md", "excluded\n");

  const Json first = refresh();
  ASSERT_EQ(first.size(), 2u) << first.dump();
  EXPECT_EQ(event_for(first, "CLAUDE.md")["kind"], "modified");
  EXPECT_EQ(event_for(first, "AGENTS.md")["kind"], "deleted");
  // A second quick refresh finds the same open events and adds none.
  EXPECT_EQ(refresh(), first);
  EXPECT_EQ(events(false).size(), 2u);
  EXPECT_EQ(ok("refresh_drift_for_project", {{"projectId", "no-such-project"}}), Json::array());
}

// A check names every tracked file it could not judge, with the reason, and counts the ones it
// did; a check that met nothing it could not read names nothing. Whatever it could judge is
// judged as a refresh judges it, and the refresh still answers the list of open events.
TEST_F(DriftCommands, CheckNamesEachTrackedFileItCouldNotJudgeWithTheReason) {
  // A file of an assistant's folder in the home, tracked with the project: its row names it by
  // its full path.
  const fs::path notes = home() / ".claude" / "notes.md";
  write_file(notes, "# Notes kept outside\n");
  track({notes});
  const fs::path outside = temp_.path() / "outside";
  int64_t tracked = 0;
  for (const auto& i : ok("list_inventory", {{"projectId", project_id_}})) tracked += i["included"].get<bool>() ? 1 : 0;
  const Json clean = ok("check_drift_for_project", {{"projectId", project_id_}});
  EXPECT_EQ(clean["events"], Json::array());
  ASSERT_EQ(clean["unchecked"].size(), 1u) << clean.dump();
  EXPECT_EQ(clean["checked"], tracked - 1);

  write_file(outside / "CLAUDE.md", "# outside\n");
  fs::remove(web_ / "CLAUDE.md");
  fs::create_symlink(outside / "CLAUDE.md", web_ / "CLAUDE.md");
  fs::remove(web_ / "GEMINI.md");
  ASSERT_EQ(::mkfifo((web_ / "GEMINI.md").c_str(), 0644), 0);
  fs::remove(web_ / "AGENTS.md");
  fs::create_directory(web_ / "AGENTS.md");
  write_file(web_ / ".github" / "copilot-instructions.md", "# Copilot\n\nchanged\n");
  struct Case {
    std::string rel;
    std::string reason;  // a part of the words given
  };
  const std::vector<Case> cases = {
      {notes.string(), "outside the project folder"},
      {"CLAUDE.md", "is a link to " + (outside / "CLAUDE.md").string() + ", outside the project"},
      {"GEMINI.md", "is not a regular file"},
      {"AGENTS.md", "is a folder"},
  };
  const Json report = ok("check_drift_for_project", {{"projectId", project_id_}});
  ASSERT_EQ(report["unchecked"].size(), cases.size()) << report.dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const Json found = event_for(report["unchecked"], c.rel);
    ASSERT_FALSE(found.is_null()) << report.dump();
    EXPECT_NE(found["reason"].get<std::string>().find(c.reason), std::string::npos) << found.dump();
  }
  EXPECT_EQ(report["checked"], tracked - static_cast<int64_t>(cases.size()));
  ASSERT_EQ(report["events"].size(), 1u) << report.dump();
  EXPECT_EQ(report["events"][0]["rel_path"], ".github/copilot-instructions.md");
  EXPECT_EQ(refresh(), report["events"]);
}

TEST_F(DriftCommands, RefreshFillsTheTextOfAnUnchangedRowThatHasNone) {
  const std::string id = item_id("CLAUDE.md");
  {
    auto db = state().lock_db();
    db->prepare("UPDATE inventory_items SET content_text = NULL WHERE id = ?1").bind(1, id).execute();
  }
  EXPECT_EQ(refresh(), Json::array());
  EXPECT_EQ(item("CLAUDE.md")["content_text"], "# Web\n\nUse pnpm.\n");
}

TEST_F(DriftCommands, DiffShowsTheAcceptedTextBesideTheCapturedOne) {
  const std::string big(262145, 'x');
  write_file(web_ / "CLAUDE.md", "# Web\n\nUse yarn.\n");
  write_file(web_ / "GEMINI.md", big);
  fs::remove(web_ / "AGENTS.md");
  const Json open = refresh();

  const Json modified = diff(event_for(open, "CLAUDE.md"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : modified.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "rel_path", "kind", "prev_text", "new_text", "prev_too_large",
                                            "new_too_large", "prev_missing", "detected_at"}));
  EXPECT_EQ(modified["prev_text"], "# Web\n\nUse pnpm.\n");
  EXPECT_EQ(modified["new_text"], "# Web\n\nUse yarn.\n");
  EXPECT_EQ(modified["prev_missing"], false);

  const Json large = diff(event_for(open, "GEMINI.md"));
  EXPECT_TRUE(large["new_text"].is_null());
  EXPECT_EQ(large["new_too_large"], true);
  EXPECT_EQ(large["prev_text"], "# Gemini\n");

  const Json deleted = diff(event_for(open, "AGENTS.md"));
  EXPECT_EQ(deleted["kind"], "deleted");
  EXPECT_TRUE(deleted["new_text"].is_null());
  EXPECT_EQ(deleted["prev_text"], "# Agents\n\nRun the tests before every commit.\n");

  // An item removed with its project's inventory, and an unknown event.
  {
    auto db = state().lock_db();
    db->prepare("DELETE FROM inventory_items WHERE rel_path = 'CLAUDE.md'").execute();
  }
  const Json orphan = diff(event_for(open, "CLAUDE.md"));
  EXPECT_TRUE(orphan["prev_text"].is_null());
  EXPECT_EQ(orphan["prev_too_large"], false);
  EXPECT_EQ(orphan["prev_missing"], true);
  EXPECT_EQ(err("get_drift_diff", {{"eventId", "no-such-event"}}), "Not found");
}

TEST_F(DriftCommands, ABinaryItemHasNoPreviousText) {
  write_file(web_ / ".claude" / "commands" / "blob.md", std::string("\xff\xfe\x00\x01", 4));
  ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
  write_file(web_ / ".claude" / "commands" / "blob.md", "now text\n");
  const Json d = diff(event_for(refresh(), ".claude/commands/blob.md"));
  EXPECT_EQ(d["prev_missing"], true);
  EXPECT_EQ(d["new_text"], "now text\n");
}

TEST_F(DriftCommands, ResolvingClosesTheEventAndTakeFromDiskAcceptsTheCapturedContent) {
  write_file(web_ / "CLAUDE.md", "# Web\n\nversion two\n");
  write_file(web_ / "GEMINI.md", "# Gemini\n\nversion two\n");
  fs::remove(web_ / "AGENTS.md");
  const Json open = refresh();
  const Json claude = event_for(open, "CLAUDE.md");
  const Json gemini = event_for(open, "GEMINI.md");
  const Json agents = event_for(open, "AGENTS.md");
  const Json agents_item = item("AGENTS.md");

  struct Case {
    Json event;
    std::string resolution;
    std::string rel;
    std::optional<std::string> text_after;  // the item's accepted text afterwards
  };
  const std::vector<Case> cases = {
      {claude, "take_from_disk", "CLAUDE.md", "# Web\n\nversion two\n"},
      {gemini, "keep_current", "GEMINI.md", "# Gemini\n"},
      {agents, "take_from_disk", "AGENTS.md", "# Agents\n\nRun the tests before every commit.\n"},
  };
  for (const auto& c : cases) {
    resolve(c.event, c.resolution);
    const Json closed = ok("get_drift_events", {{"projectId", project_id_}, {"onlyUnresolved", false}});
    bool found = false;
    for (const auto& e : closed) {
      if (e["id"] != c.event["id"]) continue;
      found = true;
      EXPECT_EQ(e["resolution"], c.resolution);
      EXPECT_FALSE(e["resolved_at"].is_null());
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(item(c.rel)["content_text"], *c.text_after) << c.rel;
  }
  EXPECT_EQ(item("AGENTS.md"), agents_item);  // a deletion taken from disk changes nothing
  EXPECT_EQ(item("CLAUDE.md")["content_hash"], sha256_hex("# Web\n\nversion two\n"));
  EXPECT_EQ(events(), Json::array());
  EXPECT_EQ(ok("get_drift_summary"), Json::array());

  // The next change of a resolved item opens a new event whose previous text is the one taken.
  write_file(web_ / "CLAUDE.md", "# Web\n\nversion three\n");
  const Json next = event_for(refresh(), "CLAUDE.md");
  EXPECT_EQ(next["prev_hash"], sha256_hex("# Web\n\nversion two\n"));
  EXPECT_EQ(diff(next)["prev_text"], "# Web\n\nversion two\n");
}

// Adding the project again rescans it: a row whose event is open keeps the snapshot the event is
// judged against, so the diff still shows the change and each resolution still means what it
// says; once resolved, the next rescan takes the file as it is.
TEST_F(DriftCommands, ARescanLeavesTheRowOfAnOpenEventAsTheEventFoundIt) {
  write_file(web_ / "CLAUDE.md", "# Web\n\nedited outside\n");
  const Json e = event_for(refresh(), "CLAUDE.md");
  const Json row = item("CLAUDE.md");
  const Json shown = diff(e);
  ASSERT_EQ(shown["prev_text"], "# Web\n\nUse pnpm.\n");
  ASSERT_EQ(shown["new_text"], "# Web\n\nedited outside\n");
  write_file(web_ / "GEMINI.md", "# Gemini\n\nrescanned\n");  // no event: a rescan takes it

  Json written = ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
  for (const auto& r : written) {
    if (r["rel_path"] == "CLAUDE.md") {
      EXPECT_EQ(r, row);
    }
  }
  EXPECT_EQ(item("CLAUDE.md"), row);
  EXPECT_EQ(diff(e), shown);
  EXPECT_EQ(item("GEMINI.md")["content_text"], "# Gemini\n\nrescanned\n");
  EXPECT_EQ(event_for(events(), "CLAUDE.md"), e);

  resolve(e, "keep_current");
  EXPECT_EQ(item("CLAUDE.md")["content_text"], "# Web\n\nUse pnpm.\n");
  ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
  EXPECT_EQ(item("CLAUDE.md")["content_text"], "# Web\n\nedited outside\n");
  EXPECT_EQ(item("CLAUDE.md")["content_hash"], sha256_hex("# Web\n\nedited outside\n"));
}

TEST_F(DriftCommands, ResolutionTextsAndUnknownOrClosedEvents) {
  write_file(web_ / "CLAUDE.md", "changed\n");
  const Json e = event_for(refresh(), "CLAUDE.md");
  for (const std::string bad : {"Keep_current", "take-from-disk", ""}) {
    EXPECT_EQ(err("mark_drift_resolved", {{"eventId", e["id"]}, {"resolution", bad}}),
              "invalid resolution '" + bad + "': must be 'keep_current' or 'take_from_disk'");
  }
  EXPECT_EQ(events().size(), 1u);  // refused before anything happened

  ok("mark_drift_resolved", {{"eventId", "no-such-event"}, {"resolution", "take_from_disk"}});
  resolve(e, "keep_current");
  const Json closed = events(false)[0];
  resolve(e, "take_from_disk");  // already closed: unchanged, still a success
  EXPECT_EQ(events(false)[0], closed);
  EXPECT_EQ(item("CLAUDE.md")["content_text"], "# Web\n\nUse pnpm.\n");
}

// An item stored from a binary file has no accepted text. While its "modified" event is open,
// later looks at the unchanged file must not fill the new text in as the accepted one.
TEST_F(DriftCommands, AnOpenEventKeepsAMissingAcceptedTextMissing) {
  const std::string binary("\x89PNG\r\n\x1a\n\xff\xfe", 10);
  const std::string text = "# Gemini\n\nnow text\n";
  struct Case {
    std::string resolution;
    std::optional<std::string> text_after;  // the accepted text once resolved
  };
  for (const Case& c : std::vector<Case>{{"keep_current", std::nullopt}, {"take_from_disk", text}}) {
    SCOPED_TRACE(c.resolution);
    write_file(web_ / "GEMINI.md", binary);
    ok("upsert_inventory_from_scan", {{"projectId", project_id_}, {"scanResult", scan_web()}});
    ASSERT_TRUE(item("GEMINI.md")["content_text"].is_null());
    write_file(web_ / "GEMINI.md", text);
    const Json e = event_for(refresh(), "GEMINI.md");
    ASSERT_FALSE(e.is_null());
    refresh();  // the file's hash is the row's now: the old rule filled the text in here
    refresh();
    const Json d = diff(e);
    EXPECT_TRUE(d["prev_text"].is_null()) << d.dump();
    EXPECT_TRUE(d["prev_missing"].get<bool>());
    EXPECT_EQ(d["new_text"], text);
    resolve(e, c.resolution);
    const Json after = item("GEMINI.md");
    if (c.text_after) {
      EXPECT_EQ(after["content_text"], *c.text_after);
    } else {
      EXPECT_TRUE(after["content_text"].is_null()) << after.dump();
    }
    // Resolved: the rule may fill a missing text in again, for the unchanged file only.
    refresh();
    EXPECT_EQ(item("GEMINI.md")["content_text"], text);
  }
}

// "take_from_disk" accepts what the event captured, the text its diff showed, and never a later
// change no check has seen yet: that change becomes its own open event as the event is resolved.
TEST_F(DriftCommands, TakeFromDiskAcceptsWhatTheDiffShowedAndALaterChangeGetsItsOwnEvent) {
  struct Case {
    std::string rel;
    std::string resolution;
    std::optional<std::string> second;  // the change made after the event; none: the file is deleted
    std::string accepted_after;         // the row's text once resolved
    std::string next_kind;
  };
  const std::vector<Case> cases = {
      {"CLAUDE.md", "take_from_disk", "second edit\n", "first edit\n", "modified"},
      {"AGENTS.md", "take_from_disk", std::nullopt, "first edit\n", "deleted"},
      {"GEMINI.md", "keep_current", "second edit\n", "# Gemini\n", "modified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    write_file(web_ / c.rel, "first edit\n");
    const Json e = event_for(refresh(), c.rel);
    ASSERT_FALSE(e.is_null());
    const Json shown = diff(e);
    EXPECT_EQ(shown["new_text"], "first edit\n");
    EXPECT_EQ(shown["detected_at"], e["detected_at"]);  // when the text shown was found
    if (c.second) {
      write_file(web_ / c.rel, *c.second);
    } else {
      fs::remove(web_ / c.rel);
    }
    // No check has seen the change yet (one would make the open event show it).
    EXPECT_EQ(event_for(events(), c.rel), e);
    const size_t announced_before = host_.events().size();
    resolve(e, c.resolution);

    const Json row = item(c.rel);
    EXPECT_EQ(row["content_text"], c.accepted_after);
    // At once, without a refresh or a watcher: the change after the event is open now.
    const Json next = event_for(events(), c.rel);
    ASSERT_FALSE(next.is_null());
    EXPECT_NE(next["id"], e["id"]);
    EXPECT_EQ(next["kind"], c.next_kind);
    EXPECT_EQ(next["prev_hash"], sha256_hex("first edit\n"));
    EXPECT_EQ(next["new_text"], c.second ? Json(*c.second) : Json(nullptr));
    EXPECT_EQ(diff(next)["prev_text"], c.accepted_after);
    const auto emitted = host_.events();
    ASSERT_GT(emitted.size(), announced_before);
    EXPECT_EQ(emitted.back().first, drift::kDriftRecordedEvent);
    EXPECT_EQ(emitted.back().second["project_ids"], Json::array({project_id_}));
  }

  // Nothing changed after the event: resolving opens nothing new, and a deletion resolved while
  // the file is still gone stays resolved.
  write_file(web_ / ".claude" / "commands" / "deploy.md", "only edit\n");
  fs::remove(web_ / ".windsurf" / "rules" / "rules.md");
  const Json open = refresh();
  resolve(event_for(open, ".claude/commands/deploy.md"), "take_from_disk");
  resolve(event_for(open, ".windsurf/rules/rules.md"), "keep_current");
  EXPECT_TRUE(event_for(events(), ".claude/commands/deploy.md").is_null());
  EXPECT_TRUE(event_for(events(), ".windsurf/rules/rules.md").is_null());
  EXPECT_EQ(item(".claude/commands/deploy.md")["content_text"], "only edit\n");
}

}  // namespace
}  // namespace dm
