/*
 * Tests sync_to_library, which imports selected inventory rows into the skill library, and
 * detect_library_conflicts, which compares rows with existing skills of the same name, plus their
 * text helpers. SetUp writes a skill file and a notes file into the fixture's tree, registers the
 * project and upserts a scan, so each test starts with rows it picks by rel_path through item().
 * Tests call sync with item ids and optional per-item resolutions, then check the returned counts
 * and error strings and the skills read back through list_skills and get_skill. insert_item writes
 * rows straight into the table to set up files the scanner would not report.
 */
#include "projects/library_sync.h"

#include <gtest/gtest.h>

#include "context/merge_blocks.h"
#include "library/skill_rows.h"
#include "projects/project_fixture.h"
#include "support/test_env.h"
#include "util/uuid.h"

namespace dm {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class LibrarySync : public test::WebProjectFixture {
 protected:
  void SetUp() override {
    WebProjectFixture::SetUp();
    // Written before save_web and the first upsert, so the starting inventory already holds these
    // two files.
    write_file(web_ / ".claude" / "skills" / "review" / "SKILL.md", "# Review code\n\nLook closely.\n");
    write_file(web_ / ".claude" / "notes.md", "# Notes\n\nKeep it short.\n");
    project_id_ = save_web("Web");
    upsert(project_id_);
  }

  void upsert(const std::string& project_id) {
    ok("upsert_inventory_from_scan", {{"projectId", project_id}, {"scanResult", scan_web()}});
  }
  // An empty project selects the fixture's project; a miss records a failure but returns an empty
  // id, so the test goes on and fails at later lookups.
  std::string item(const std::string& rel, const std::string& project = "") {
    for (const auto& i : ok("list_inventory", {{"projectId", project.empty() ? project_id_ : project}}))
      if (i["rel_path"] == rel) return i["id"];
    ADD_FAILURE() << "no inventory item " << rel;
    return "";
  }
  // An inventory row written directly, as an older scan or another tool could have left it.
  std::string insert_item(const std::string& rel, const fs::path& abs, const std::string& kind = "skill") {
    const std::string id = uuid_v4();
    auto db = state().lock_db();
    db->prepare(
          "INSERT INTO inventory_items (id, project_id, provider, artifact_type, rel_path, abs_path, included, "
          "content_hash, size_bytes, last_seen_at, added_at) VALUES (?1, ?2, 'claude', ?3, ?4, ?5, 1, 'x', 0, 'now', "
          "'now')")
        .bind_all(id, project_id_, kind, rel, abs.string())
        .execute();
    return id;
  }
  // Resolutions default to an empty array, meaning every item takes the default action.
  Json sync(const std::vector<std::string>& ids, Json resolutions = Json::array()) {
    return ok("sync_to_library", {{"plan", {{"item_ids", ids}, {"resolutions", resolutions}}}});
  }
  // Returns the full record from get_skill for the first listed skill with that name, or null Json
  // when none has it.
  Json skill_named(const std::string& name) {
    for (const auto& s : ok("list_skills"))
      if (s["name"] == name) return ok("get_skill", {{"id", s["id"]}});
    return nullptr;
  }
  // Sets triggers, tags and platforms so a later replace can be checked for keeping them.
  Json create_skill(const std::string& name, const std::string& description, const std::string& body) {
    return ok("create_skill", {{"name", name},
                               {"description", description},
                               {"body", body},
                               {"platforms", {"claude"}},
                               {"triggers", {"ship"}},
                               {"tags", {"ops"}}});
  }

  std::string project_id_;
};

TEST_F(LibrarySync, ImportsByDefaultAndSkipsWhatTheLibraryHas) {
  const Json first =
      sync({item("CLAUDE.md"), item(".claude/commands/deploy.md"), item(".claude/commands/run-command.md"),
            item(".claude/skills/review/SKILL.md"), item(".claude/skills/pdf/SKILL.md")});
  // Compares the exact serialized reply, so field order and the empty errors array are part of it.
  EXPECT_EQ(dump_json(first),
            R"({"imported_count":5,"replaced_count":0,"kept_both_count":0,"skipped_count":0,"errors":[]})");

  const Json claude = skill_named("CLAUDE");
  ASSERT_TRUE(claude.is_object());
  EXPECT_EQ(claude["description"], "Web");
  EXPECT_EQ(claude["body"], "# Web\n\nUse pnpm.\n");
  EXPECT_EQ(claude["artifact_type"], "rule");
  // Imported skills get fixed author, license and version values, empty triggers and platforms and
  // a null source_url.
  EXPECT_EQ(claude["author"], "vellomar");
  EXPECT_EQ(claude["license"], "MIT");
  EXPECT_EQ(claude["version"], "1.0.0");
  EXPECT_EQ(claude["triggers"], Json::array());
  EXPECT_EQ(claude["platforms"], Json::array());
  EXPECT_TRUE(claude["source_url"].is_null());
  // Kinds go through the library's normaliser: the scanner's "prompt" is a command.
  EXPECT_EQ(skill_named("run-command")["artifact_type"], "command");
  EXPECT_EQ(skill_named("deploy")["artifact_type"], "skill");
  // A SKILL.md is named after its folder; frontmatter, when present, gives name and description.
  const Json review = skill_named("review");
  ASSERT_TRUE(review.is_object());
  EXPECT_EQ(review["description"], "Review code");
  // The pdf skill's frontmatter gives the name pdf-forms, so no skill takes the folder name or the
  // file name.
  const Json pdf = skill_named("pdf-forms");
  ASSERT_TRUE(pdf.is_object());
  EXPECT_EQ(pdf["description"], "Fill PDF forms");
  EXPECT_EQ(pdf["body"], "# PDF\n\nUse pdftk.");
  EXPECT_TRUE(skill_named("SKILL").is_null());

  // Both names are already in the library, so the second sync counts them as skipped rather than
  // as errors.
  const Json second = sync({item("CLAUDE.md"), item(".claude/commands/deploy.md")});
  EXPECT_EQ(second["skipped_count"], 2);
  EXPECT_EQ(second["imported_count"], 0);
  EXPECT_EQ(second["errors"], Json::array());
  EXPECT_EQ(ok("list_skills").size(), 5u);
}

TEST_F(LibrarySync, IncomingNamesDescriptionsAndBodies) {
  // Cases: the description is the first heading's text or else the first non-blank line, with
  // trailing spaces trimmed but a trailing "##" kept; a SKILL.md at a root takes its folder from
  // abs; only the last extension leaves the name; the body is kept byte for byte unless
  // frontmatter is stripped, which also drops the trailing newline.
  const struct {
    const char* rel;
    const char* abs;
    const char* text;
    const char* name;
    const char* description;
    const char* body;
  } cases[] = {
      {".claude/commands/deploy.md", "/p/.claude/commands/deploy.md", "# Deploy\n\nShip it.\n", "deploy", "Deploy",
       "# Deploy\n\nShip it.\n"},
      {".claude/skills/pdf/SKILL.md", "/p/.claude/skills/pdf/SKILL.md", "Fill forms.\n", "pdf", "Fill forms.",
       "Fill forms.\n"},
      {"skills/x/skill.md", "/p/skills/x/skill.md", "", "x", "", ""},
      {"SKILL.md", "/work/tool/SKILL.md", "## Tool\n", "tool", "Tool", "## Tool\n"},
      {"a/b/notes.txt", "/p/a/b/notes.txt", "\n  \n---\n### Title ##  \n", "notes", "Title ##",
       "\n  \n---\n### Title ##  \n"},
      // Frontmatter: its name and description, and the body without it.
      {"rules/x.md", "/p/rules/x.md", "---\nname: Named\ndescription: From YAML\n---\n\n# Heading\nBody\n", "Named",
       "From YAML", "# Heading\nBody"},
      // Frontmatter without a description: the body's first heading, never a frontmatter line.
      {"rules/y.md", "/p/rules/y.md", "---\nglobs: \"*.ts\"\n---\n# Heading\nBody\n", "y", "Heading",
       "# Heading\nBody"},
      // An empty name does not replace the derived one; a broken block still loses its fences.
      {"rules/z.md", "/p/rules/z.md", "---\nname: \"\"\n---\nText\n", "z", "Text", "Text"},
      {"rules/w.md", "/p/rules/w.md", "---\nname: [unclosed\n---\nText\n", "w", "Text", "Text"},
      // A horizontal rule later in a body is not frontmatter.
      {"rules/v.md", "/p/rules/v.md", "# V\n---\nmore\n---\n", "v", "V", "# V\n---\nmore\n---\n"},
      {"notes.v2.md", "/p/notes.v2.md", "x", "notes.v2", "x", "x"},
  };
  for (const auto& c : cases) {
    // Called directly with rel, abs and text, so no file or database is involved.
    const projects::IncomingArtifact in = projects::incoming_artifact(c.rel, c.abs, c.text);
    EXPECT_EQ(in.name, c.name) << c.rel;
    EXPECT_EQ(in.description, c.description) << c.rel;
    EXPECT_EQ(in.body, c.body) << c.rel;
  }
}

TEST_F(LibrarySync, ResolutionsReplaceKeepBothSkipAndReportTheRest) {
  const Json deploy = create_skill("deploy", "old description", "old body");
  create_skill("notes", "Notes", "library notes");
  // The same file under a project id that has no portfolio record.
  upsert("orphan-project");
  const std::string notes = item(".claude/notes.md");
  const std::string orphan_notes = item(".claude/notes.md", "orphan-project");
  const std::string review = item(".claude/skills/review/SKILL.md");
  const std::string claude = item("CLAUDE.md");
  const std::string agents = item("AGENTS.md");

  // Deploy has two resolutions, keep_both then replace; it ends up replaced and counted once, so
  // the later entry wins. Counts: replaced 1 (deploy), kept both 2 (both notes rows), imported 1
  // (review), skipped 3 (claude, "nope", agents).
  const Json result = sync({item(".claude/commands/deploy.md"), notes, orphan_notes, review, claude, "nope", agents},
                           {{{"item_id", item(".claude/commands/deploy.md")}, {"action", "keep_both"}},
                            {{"item_id", item(".claude/commands/deploy.md")}, {"action", "replace"}},
                            {{"item_id", notes}, {"action", "keep_both"}},
                            {{"item_id", orphan_notes}, {"action", "keep_both"}},
                            {{"item_id", review}, {"action", "replace"}},
                            {{"item_id", claude}, {"action", "skip"}},
                            {{"item_id", agents}, {"action", "merge"}}});
  EXPECT_EQ(result["replaced_count"], 1);
  EXPECT_EQ(result["kept_both_count"], 2);
  EXPECT_EQ(result["imported_count"], 1);  // "replace" with no skill of that name imports
  EXPECT_EQ(result["skipped_count"], 3);
  // Errors follow the order of item_ids: the missing id first, then the unknown action.
  EXPECT_EQ(result["errors"],
            Json::array({"inventory item nope not found", fmt::format("unknown action 'merge' for item {}", agents)}));

  const Json replaced = skill_named("deploy");
  EXPECT_EQ(replaced["id"], deploy["id"]);
  EXPECT_EQ(replaced["description"], "Deploy");
  EXPECT_EQ(replaced["body"], "# Deploy\n\nShip it.\n");
  // Replace takes description and body from the file but keeps the skill's id, version, triggers,
  // tags and platforms.
  EXPECT_EQ(replaced["version"], deploy["version"]);
  EXPECT_EQ(replaced["triggers"], deploy["triggers"]);
  EXPECT_EQ(replaced["tags"], deploy["tags"]);
  EXPECT_EQ(replaced["platforms"], deploy["platforms"]);
  // keep_both adds the project's name as a suffix; the orphan row's project has no record, so it
  // gets "(imported)" instead, and the original notes skill is untouched.
  EXPECT_EQ(skill_named("notes (from Web)")["body"], "# Notes\n\nKeep it short.\n");
  EXPECT_EQ(skill_named("notes (imported)")["description"], "Notes");
  EXPECT_EQ(skill_named("notes")["body"], "library notes");
  EXPECT_TRUE(skill_named("review").is_object());
  EXPECT_TRUE(skill_named("CLAUDE").is_null());
  EXPECT_TRUE(skill_named("AGENTS").is_null());
}

TEST_F(LibrarySync, FilesThatCannotOrMayNotBeReadAreReportedInTurn) {
  const std::string deploy = item(".claude/commands/deploy.md");
  const std::string credentials = item(".claude/.credentials.json");
  fs::remove(web_ / ".claude" / "commands" / "deploy.md");
  test::make_fifo(web_ / ".claude" / "pipe.md");
  const std::string pipe = insert_item(".claude/pipe.md", web_ / ".claude" / "pipe.md");
  write_file(web_ / ".claude" / "latin1.md", "caf\xe9\n");
  const std::string latin1 = insert_item(".claude/latin1.md", web_ / ".claude" / "latin1.md");
  const fs::path outside = temp_.path() / "elsewhere" / "secret.md";
  write_file(outside, "# Secret\n");
  const std::string stray = insert_item("secret.md", outside);
  const std::string claude = item("CLAUDE.md");

  // Only CLAUDE.md imports; the deleted file, credentials, pipe, invalid text and outside path
  // each count as skipped with one error.
  const Json result = sync({deploy, credentials, pipe, latin1, stray, claude});
  EXPECT_EQ(result["imported_count"], 1);
  EXPECT_EQ(result["skipped_count"], 5);
  // Each failure names the path as read below its root and the reason in words.
  const fs::path root = fs::canonical(web_);
  // Each message starts with the stored abs_path; where a second path appears it is the canonical
  // one below the root, and the credentials reason names no path.
  EXPECT_EQ(
      result["errors"],
      Json::array(
          {fmt::format("could not read {}: {} does not exist", (web_ / ".claude/commands/deploy.md").string(),
                       (root / ".claude/commands/deploy.md").string()),
           fmt::format("could not read {}: credential files are never imported as text",
                       (web_ / ".claude/.credentials.json").string()),
           fmt::format("could not read {}: {} is not a regular file", (web_ / ".claude/pipe.md").string(),
                       (root / ".claude/pipe.md").string()),
           fmt::format("could not read {}: stream did not contain valid UTF-8", (web_ / ".claude/latin1.md").string()),
           fmt::format("could not read {}: Refused to access a path outside any registered project or "
                       "AI config directory: {}",
                       outside.string(), fs::canonical(outside).string())}));
  EXPECT_EQ(ok("list_skills").size(), 1u);
  {
    auto db = state().lock_db();
    // Neither the credential token nor the outside file's text reached any skill body.
    EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM skills WHERE body LIKE '%sk-secret%' OR body LIKE '%Secret%'"), 0);
  }
}

TEST_F(LibrarySync, OurOwnDeployedBlocksNeverComeBack) {
  // AGENTS.md as a deploy leaves it: the user's text and two blocks copied from the library.
  const std::string block_a =
      marker_start("codex", "id-a") + "\n## Alpha\n\nAlpha body.\n" + marker_end("codex", "id-a");
  const std::string block_b = marker_start("codex", "id-b") + "\n## Beta\n" + marker_end("codex", "id-b");
  write_file(web_ / "AGENTS.md",
             "# Agents\n\nRun the tests before every commit.\n\n" + block_a + "\n\n" + block_b + "\n");
  write_file(web_ / "GEMINI.md", block_a + "\n");  // nothing of the user's own
  const std::string agents = item("AGENTS.md");
  const std::string gemini = item("GEMINI.md");

  // With no skills in the library, neither file has a conflict.
  EXPECT_EQ(ok("detect_library_conflicts", {{"itemIds", {agents, gemini}}}), Json::array());
  const Json result = sync({agents, gemini});
  // GEMINI.md is empty once its block is removed, so it is skipped without an error.
  EXPECT_EQ(result["imported_count"], 1);
  EXPECT_EQ(result["skipped_count"], 1);
  EXPECT_EQ(result["errors"], Json::array());
  const Json imported = skill_named("AGENTS");
  ASSERT_TRUE(imported.is_object());
  // Both blocks and the blank lines around them are gone; the body ends with the user's text and a
  // single newline.
  EXPECT_EQ(imported["body"], "# Agents\n\nRun the tests before every commit.\n");
  EXPECT_TRUE(skill_named("GEMINI").is_null());
}

TEST_F(LibrarySync, ConflictsShowWhatDiffers) {
  create_skill("CLAUDE", "Old rules", "# Old\n");                         // body and description differ
  create_skill("deploy", "Deploy", "older body");                         // heading equals the description: body only
  create_skill("run-command", "Run the command.", "Run the command.\n");  // identical: no conflict
  create_skill(".credentials", "x", "y");                                 // a credential file is never read or shown
  // Starts with a fence followed only by blank lines, so no heading or text line gives it a
  // description.
  write_file(web_ / ".claude" / "blank.md", "---\n\n   \n");
  upsert(project_id_);
  create_skill("blank", "Something", "different");  // no heading line: body only
  // 3999 single bytes, then a two-byte character at byte offsets 3999 and 4000, then 2000 more.
  const std::string long_body = std::string(3999, 'a') + "\xC3\xA9" + std::string(2000, 'b');
  write_file(web_ / ".claude" / "long.md", long_body);
  upsert(project_id_);
  // An empty description differs from the incoming derived one, so this conflict lists description
  // as well.
  create_skill("long", "", "short");

  const std::vector<std::string> ids = {item("CLAUDE.md"),
                                        item(".claude/commands/deploy.md"),
                                        item(".claude/commands/run-command.md"),
                                        item(".claude/.credentials.json"),
                                        item(".claude/blank.md"),
                                        item(".claude/long.md"),
                                        item(".claude/notes.md"),  // no skill of that name
                                        "unknown-id"};
  const Json conflicts = ok("detect_library_conflicts", {{"itemIds", ids}});
  // Four conflicts, in id order: CLAUDE, deploy, blank and long; run-command is identical,
  // credentials are never read, notes has no skill, and the unknown id is dropped without a
  // conflict.
  ASSERT_EQ(conflicts.size(), 4u);

  std::vector<std::string> keys;
  for (const auto& [k, v] : conflicts[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"inventory_item_id", "local_skill_id", "artifact_name", "field_diffs"}));
  EXPECT_EQ(conflicts[0]["inventory_item_id"], ids[0]);
  EXPECT_EQ(conflicts[0]["local_skill_id"], skill_named("CLAUDE")["id"]);
  EXPECT_EQ(conflicts[0]["artifact_name"], "CLAUDE");
  // Field diffs come body first, then description.
  EXPECT_EQ(dump_json(conflicts[0]["field_diffs"]),
            R"([{"field":"body","local":"# Old\n","incoming":"# Web\n\nUse pnpm.\n"},)"
            R"({"field":"description","local":"Old rules","incoming":"Web"}])");
  EXPECT_EQ(conflicts[1]["artifact_name"], "deploy");
  ASSERT_EQ(conflicts[1]["field_diffs"].size(), 1u);
  EXPECT_EQ(conflicts[1]["field_diffs"][0]["field"], "body");
  EXPECT_EQ(conflicts[2]["artifact_name"], "blank");
  ASSERT_EQ(conflicts[2]["field_diffs"].size(), 1u);
  EXPECT_EQ(conflicts[2]["field_diffs"][0]["field"], "body");
  // A long body is cut before the character that straddles byte 4000, then "…".
  EXPECT_EQ(conflicts[3]["artifact_name"], "long");
  // Keeping the straddling character would give 4001 bytes, so the cut falls at 3999 and the
  // three-byte ellipsis follows.
  EXPECT_EQ(conflicts[3]["field_diffs"][0]["incoming"], std::string(3999, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(conflicts[3]["field_diffs"][1]["field"], "description");
}

// 4000 bytes stay as they are and 4001 are cut to 4000 plus the ellipsis; the title skips blank
// lines and "---" lines, trims spaces, falls back to a non-heading line, and is empty when nothing
// else is left.
TEST(SyncText, PreviewsAndTitles) {
  EXPECT_EQ(projects::truncate_preview(std::string(4000, 'x')), std::string(4000, 'x'));
  EXPECT_EQ(projects::truncate_preview(std::string(4001, 'x')), std::string(4000, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(projects::first_heading_title("\n---\n  ## Title  \nnext"), "Title");
  EXPECT_EQ(projects::first_heading_title("# # Title"), "# Title");  // only the leading run of "#" goes
  EXPECT_EQ(projects::first_heading_title("---\nname: x\n---\n"), "name: x");
  EXPECT_EQ(projects::first_heading_title(" \n---\n"), "");
}

}  // namespace
}  // namespace dm
