// The read side over rows written here: project matching, recent prompts, summaries, overlap,
// usage, clusters, drift hints and recommendations.
#include <sys/stat.h>

#include <fstream>

#include "sessions/project_dirs.h"
#include "sessions/queries.h"
#include "sessions/session_support.h"
#include "sessions/signatures.h"
#include "util/sha256.h"
#include "util/time.h"

namespace dm::test {
namespace {

namespace fs = std::filesystem;

// A fixture that writes rows straight into the session tables, bypassing ingestion, so each query
// test controls every column. It uses the shared fixture's state(), ok(), err(), call() and
// count() helpers.
class SessionQueries : public SessionFixture {
 protected:
  // A prompt row as ingestion writes it (signature from the normalised text).
  void prompt(const std::string& project, const std::string& provider, const std::string& session,
              const std::string& content, const std::string& at) {
    // Both the content hash and the signature come from the normalised text. So wordings that
    // normalise alike share a content_hash, which is what overlap and recommendations group on.
    // Cursor rows get an empty "[]" signature, and cluster_id starts NULL until recluster_prompts
    // fills it.
    const std::string norm = sessions::normalize_prompt(content);
    state()
        .lock_db()
        ->prepare(
            "INSERT INTO session_user_prompts (id, project_path, provider, session_id, content, content_hash, "
            "signature, cluster_id, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8)")
        .bind_all(
            std::to_string(++next_id_), project, provider, session, content, sha256_hex(norm),
            provider == "cursor" ? std::string("[]") : sessions::signature_json(sessions::minhash_signature(norm)), at)
        .execute();
  }
  // Writes one aggregate usage row per skill and project. ?4 is bound once and used for both
  // first_seen_at and last_seen_at, and the provider is always 'claude'.
  void usage(const std::string& skill, const std::string& project, int64_t n, const std::string& last) {
    state()
        .lock_db()
        ->prepare(
            "INSERT INTO session_skill_usage (skill_id, project_path, provider, invocation_count, first_seen_at, "
            "last_seen_at) VALUES (?1, ?2, 'claude', ?3, ?4, ?4)")
        .bind_all(skill, project, n, last)
        .execute();
  }
  // Every invocation uses project '/p', session 's' and transcript '/t'. Only the skill, the time
  // and the optional content hash vary; std::nullopt stands for a use recorded without a hash.
  void invocation(const std::string& skill, const std::string& at, const std::optional<std::string>& hash) {
    state()
        .lock_db()
        ->prepare(
            "INSERT INTO session_skill_invocations (id, skill_id, project_path, provider, session_id, invoked_at, "
            "content_hash, transcript_path) VALUES (?1, ?2, '/p', 'claude', 's', ?3, ?4, '/t')")
        .bind_all(std::to_string(++next_id_), skill, at, hash)
        .execute();
  }
  // This counter is pre-incremented and shared by prompt() and invocation(), so the first row
  // written gets id "1", the next "2", and so on. The trigger in the rollback test relies on this.
  int next_id_ = 0;
};

// "/Users/Doz/My_App" loses its slashes and underscore and is lower-cased. In the second path the
// backslashes and hyphen go but the colon stays, and Ä/Ö fold to ä/ö.
TEST(SessionProjectKey, DropsSeparatorsAndLowerCasesUnicode) {
  EXPECT_EQ(sessions::project_match_key("/Users/Doz/My_App"), "usersdozmyapp");
  EXPECT_EQ(sessions::project_match_key("C:\\Ärger\\Ölfeld-X"), "c:ärgerölfeldx");
}

// The first two rows and the query all reduce to "usersdozmyapp", so two match and
// "/Users/Doz/Other" does not. "/home/ÄNN/Proj" and "/home/änn/proj" both reduce to "homeännproj".
TEST_F(SessionQueries, ProjectMatchingIgnoresCaseSeparatorsAndUnicodeCase) {
  prompt("/users/doz/my-app", "claude", "a", "first matching prompt", "2026-01-01T00:00:00Z");
  prompt("/Users/Doz/My/App", "claude", "b", "second matching prompt", "2026-01-02T00:00:00Z");
  prompt("/Users/Doz/Other", "claude", "c", "a prompt elsewhere", "2026-01-03T00:00:00Z");
  prompt("/home/ÄNN/Proj", "cursor", "d", "a prompt under an umlaut", "2026-01-04T00:00:00Z");
  EXPECT_EQ(ok("get_project_recent_prompts", {{"projectPath", "/Users/Doz/My_App"}}).size(), 2u);
  // SQLite's own LOWER() leaves "Ä" alone; the shared key does not.
  EXPECT_EQ(ok("get_project_recent_prompts", {{"projectPath", "/home/änn/proj"}}).size(), 1u);
}

// The query returns newest first: the 130-é row (260 bytes), then the 130-x row, then 210 older
// bulk rows, 212 rows in all.
TEST_F(SessionQueries, RecentPromptsLimitAndPreview) {
  const std::string long_ascii(130, 'x');
  std::string multibyte;
  for (int i = 0; i < 130; ++i) multibyte += "é";
  prompt("/p", "claude", "s", long_ascii, "2026-01-01T00:00:00Z");
  prompt("/p", "claude", "s", multibyte, "2026-01-02T00:00:00Z");
  for (int i = 0; i < 210; ++i)
    prompt("/p", "claude", "bulk", "bulk prompt number " + std::to_string(i), "2025-06-01T00:00:00Z");
  struct Case {
    Json limit;
    size_t rows;
  } cases[] = {{nullptr, 20}, {0, 1}, {-5, 1}, {1000, 200}, {7, 7}};
  for (const auto& c : cases) {
    Json args = {{"projectPath", "/p"}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    EXPECT_EQ(ok("get_project_recent_prompts", args).size(), c.rows) << c.limit.dump();
  }
  const Json rows = ok("get_project_recent_prompts", {{"projectPath", "/p"}, {"limit", 2}});
  // The preview is cut at 120 characters, not 120 bytes, so the two-byte é row keeps 240 bytes
  // while the content_full field stays whole.
  EXPECT_EQ(rows[0]["content_preview"].get<std::string>().size(), 240u);  // 120 two-byte characters
  EXPECT_EQ(rows[0]["content_full"], multibyte);
  EXPECT_EQ(rows[1]["content_preview"], std::string(120, 'x'));
}

// The command writes its rows straight to text: exactly the records' JSON, with previews cut
// inside odd bytes and escapes.
TEST_F(SessionQueries, RecentPromptsWrittenStraightToTextMatchTheRecordsJson) {
  // The byte \xe9 followed by \xff is not valid UTF-8 and sits right at the 120th position, where
  // the preview cut falls.
  prompt("/p", "claude", "s", std::string(119, 'x') + "\xe9\xff tail", "2026-01-03T00:00:00Z");
  // Quote, backslash, tab and an embedded NUL all need JSON escaping; the NUL is appended
  // separately because a literal would end the string there.
  prompt("/p", "cursor", "s", "quote \" back \\ tab\t nul " + std::string(1, '\0') + " end", "2026-01-02T00:00:00Z");
  // U+2028 is three bytes starting at the 119th character, so the preview cut lands inside this
  // multi-byte sequence.
  prompt("/p", "claude", "s", std::string(118, 'y') + "\xe2\x80\xa8 line separator", "2026-01-01T00:00:00Z");
  std::string all;
  // Each limit is checked two ways: records converted to Json and dumped, against the direct text
  // writer. The two must match byte for byte.
  for (const std::optional<int64_t> limit : {std::optional<int64_t>(), std::optional<int64_t>(2)}) {
    auto db = state().lock_db();
    const std::string from_records = dump_json(Json(sessions::project_recent_prompts(*db, "/p", limit)));
    EXPECT_EQ(sessions::project_recent_prompts_json(*db, "/p", limit).text, from_records);
    // The unlimited dump is kept so the command's own output can be compared with it below.
    if (!limit) all = from_records;
  }
  const Outcome outcome = call("get_project_recent_prompts", {{"projectPath", "/p"}});
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, all);
  EXPECT_EQ(Json::parse(all).size(), 3u);
}

TEST_F(SessionQueries, SummaryOverlapAndUsage) {
  const std::string today = now_rfc3339();
  const std::string old = "2020-01-01T00:00:00Z";
  // Four prompts are dated now and one in 2020. The claude rows span sessions s1, s2 and s3, with
  // s1 used twice.
  prompt("/p", "claude", "s1", "Deploy the staging build", today);
  prompt("/p", "claude", "s2", "deploy  the STAGING build", today);
  prompt("/p", "claude", "s3", "deploy the staging build", old);
  prompt("/p", "cursor", "w", "Deploy the staging build", today);
  prompt("/p", "claude", "s1", "only asked here", today);

  // "/P" is echoed back as given but still matches the "/p" rows through the shared match key.
  // Claude gives 3 sessions and 4 prompts; cursor gives 1 prompt.
  const Json summary = ok("get_project_sessions_summary", {{"projectPath", "/P"}});
  EXPECT_EQ(summary["project_path"], "/P");
  std::map<std::string, Json> by_provider;
  for (const auto& c : summary["per_provider_counts"]) by_provider[c["provider"]] = c;
  EXPECT_EQ(by_provider["claude"]["session_count"], 3);
  EXPECT_EQ(by_provider["claude"]["prompt_count"], 4);
  EXPECT_EQ(by_provider["cursor"]["prompt_count"], 1);
  int64_t recent = 0;
  for (const auto& d : summary["daily_activity"]) {
    EXPECT_EQ(d["date"], today.substr(0, 10));  // the 2020 prompt counts above but not here
    recent += d["event_count"].get<int64_t>();
  }
  EXPECT_EQ(recent, 4);

  // The four "deploy the staging build" wordings share one normalised hash, so they form one
  // overlap group of 4. That includes the 2020 row, with providers listed in sorted order.
  const Json overlap = ok("get_project_cross_tool_overlap", {{"projectPath", "/p"}});
  ASSERT_EQ(overlap.size(), 1u);
  EXPECT_EQ(overlap[0]["occurrences"], 4);
  EXPECT_EQ(overlap[0]["providers"], (Json{"claude", "cursor"}));

  // Totals come out as git 9, pdf 5+2=7 and zip 7. pdf's last use is the later of its two rows,
  // and its /b project is listed ahead of /a, which has more invocations.
  usage("pdf", "/a", 5, "2026-01-05T00:00:00Z");
  usage("pdf", "/b", 2, "2026-02-01T00:00:00Z");
  usage("git", "/a", 9, "2026-01-01T00:00:00Z");
  usage("zip", "/a", 7, "2026-01-01T00:00:00Z");
  const Json stats = ok("get_skill_usage_stats");
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[0]["skill_id"], "git");
  EXPECT_EQ(stats[1]["skill_id"], "pdf");  // 7 like zip; ascending id order among equals
  EXPECT_EQ(stats[1]["total_invocations"], 7);
  EXPECT_EQ(stats[1]["project_count"], 2);
  EXPECT_EQ(stats[1]["last_invoked_at"], "2026-02-01T00:00:00Z");
  EXPECT_EQ(stats[1]["projects"][0]["project_path"], "/b");
}

// A file whose table lost its NOT NULL constraints (written by hand or by another tool): the
// rows that cannot be read are left out of the listing, the rest still listed, and the query
// logs its first skipped row once.
TEST_F(SessionQueries, UnreadableRowsAreSkippedAndLoggedOncePerQuery) {
  // The table is recreated with nullable skill_id and project_path, which makes it possible to
  // store rows the reader cannot map.
  state().lock_db()->execute_batch(
      "DROP TABLE session_skill_usage; CREATE TABLE session_skill_usage (skill_id TEXT, project_path TEXT, provider "
      "TEXT NOT NULL DEFAULT 'claude', invocation_count INTEGER NOT NULL DEFAULT 0, first_seen_at TEXT, last_seen_at "
      "TEXT, PRIMARY KEY (skill_id, project_path));");
  usage("pdf", "/a", 5, "2026-01-05T00:00:00Z");
  usage("git", "/a", 9, "2026-01-01T00:00:00Z");
  // Two bad rows are added: 'zip' has a NULL project and the other has a NULL skill. Because of
  // that, pdf's total drops to 5, and zip vanishes from the listing.
  state().lock_db()->execute_batch(
      "INSERT INTO session_skill_usage (skill_id, project_path, invocation_count, first_seen_at, last_seen_at) VALUES "
      "('zip', NULL, 7, 'x', 'x'), (NULL, '/b', 3, 'x', 'x');");

  // The query runs twice to show the warning is per query, not per process: each run logs exactly
  // one line, even though two rows are skipped.
  for (int run = 0; run < 2; ++run) {
    test::LogCapture logs("warn");
    const Json stats = ok("get_skill_usage_stats");
    ASSERT_EQ(stats.size(), 2u) << stats.dump();
    EXPECT_EQ(stats[0]["skill_id"], "git");
    EXPECT_EQ(stats[1]["skill_id"], "pdf");
    EXPECT_EQ(stats[1]["total_invocations"], 5);
    size_t skipped = 0;
    for (const std::string& line : logs.lines())
      skipped += line.find("skill usage: skipped a row") != std::string::npos;
    EXPECT_EQ(skipped, 1u) << "run " << run;
  }
}

// The four variants are inserted twice, giving 8 rows. n%2 alternates between /b and /a, so the
// cluster spans two projects, and n%3 makes rows 0, 3 and 6 cursor rows.
TEST_F(SessionQueries, ReclusterGroupsNearDuplicatesAndListReadsThemBack) {
  const char* variants[] = {"please refactor the payment service module for clarity now",
                            "please refactor the payment service module for clarity",
                            "refactor the payment service module for clarity now",
                            "please refactor the payment service module for clarity now!"};
  int n = 0;
  for (int round = 0; round < 2; ++round)
    for (const char* v : variants)
      prompt(n % 2 ? "/a" : "/b", n % 3 ? "claude" : "cursor", "s" + std::to_string(n), v, "2026-01-01T00:00:00Z"), ++n;
  prompt("/a", "claude", "x", "write the release notes for version two", "2026-01-01T00:00:00Z");
  prompt("/a", "claude", "y", "write the release notes for version two", "2026-01-02T00:00:00Z");

  // The release-notes pair has only 2 occurrences, below the minimum of 3. Only the payment
  // cluster is returned, showing 5 of its 8 rows as examples.
  const Json clusters = ok("recluster_prompts", {{"minOccurrences", 3}});
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0]["occurrences"], 8);
  EXPECT_EQ(clusters[0]["project_count"], 2);
  EXPECT_EQ(clusters[0]["examples"].size(), 5u);
  // variants[2] is 51 characters long, shorter than variants[1] at 54.
  EXPECT_EQ(clusters[0]["representative"], variants[2]);  // the shortest
  EXPECT_EQ(clusters[0]["backend"], "minhash");
  // The pair below the minimum still got a cluster id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE cluster_id IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT cluster_id) FROM session_user_prompts"), 2);

  // A minimum of 1 lists both stored clusters, the larger first.
  const Json listed = ok("list_prompt_clusters", {{"minOccurrences", 1}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["cluster_id"], clusters[0]["cluster_id"]);
  EXPECT_EQ(listed[0]["occurrences"], 8);
  EXPECT_EQ(listed[1]["occurrences"], 2);
}

TEST_F(SessionQueries, AFailedClusterUpdateRollsBackAndFails) {
  // This row gets id "1", and the prompt added after the first recluster gets id "2", the one the
  // trigger blocks.
  prompt("/a", "claude", "x", "write the release notes for version two", "2026-01-01T00:00:00Z");
  ok("recluster_prompts", {{"minOccurrences", 1}});
  const int64_t before = count("SELECT COUNT(*) FROM session_user_prompts WHERE cluster_id IS NOT NULL");
  prompt("/a", "claude", "y", "another prompt entirely about databases", "2026-01-01T00:00:00Z");
  state().lock_db()->execute_batch(
      "CREATE TRIGGER no_cluster BEFORE UPDATE OF cluster_id ON session_user_prompts WHEN NEW.id = '2' BEGIN SELECT "
      "RAISE(ABORT, 'no'); END;");
  // The error mentions the update, and the count of assigned rows stays as before. The whole
  // recluster was rolled back, including the changes to row 1.
  EXPECT_NE(err("recluster_prompts").find("update: "), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_user_prompts WHERE cluster_id IS NOT NULL"), before);
}

TEST_F(SessionQueries, DriftHintsFollowTheLatestHashedUse) {
  // A skill in the home's assistant folder: a root the hints may read below.
  const fs::path skill = home() / ".claude" / "skills" / "pdf" / "SKILL.md";
  fs::create_directories(skill.parent_path());
  std::ofstream(skill) << "# pdf\n";
  // Only the hashed January use counts, so it is the "last run" that the file's current hash ("#
  // pdf\n") is compared against. The two differ, so the kind is edited_since_last_run.
  invocation("pdf", "2026-01-01T00:00:00Z", "feed");
  invocation("pdf", "2026-09-01T00:00:00Z", std::nullopt);  // no hash: never counts
  const Json files = {{"pdf", skill.string()}};
  Json hints = ok("get_session_drift_hints", {{"skillFiles", files}});
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0]["kind"], "edited_since_last_run");
  EXPECT_EQ(hints[0]["last_invoked_at"], "2026-01-01T00:00:00Z");

  // Acknowledging clears the hint without creating a usage row.
  ok("acknowledge_session_drift", {{"skillId", "pdf"}, {"projectPath", "/p"}, {"filePath", skill.string()}});
  EXPECT_EQ(ok("get_session_drift_hints", {{"skillFiles", files}}), Json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_skill_usage"), 0);

  // Appending changes the file's hash, so the hint returns and reports the new content's hash.
  std::ofstream(skill, std::ios::app) << "x";
  hints = ok("get_session_drift_hints", {{"skillFiles", files}});
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0]["current_hash"], sha256_hex("# pdf\nx"));

  // Once the file is gone, the hint turns to missing with an empty hash. Acknowledging then fails
  // with an error starting "read ".
  fs::remove(skill);
  hints = ok("get_session_drift_hints", {{"skillFiles", files}});
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0]["kind"], "missing_since_last_run");
  EXPECT_EQ(hints[0]["current_hash"], "");
  EXPECT_EQ(err("acknowledge_session_drift", {{"skillId", "pdf"}, {"projectPath", "/p"}, {"filePath", skill.string()}})
                .rfind("read ", 0),
            0u);

  // Not regular files: answered "missing" at once, never read.
  const fs::path fifo = home() / "fifo.md";
  // Both a FIFO and /dev/zero would block or never end if read. "unused" has no invocation, so it
  // yields no hint.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  invocation("fifo", "2026-01-02T00:00:00Z", "beef");
  invocation("zero", "2026-01-03T00:00:00Z", "beef");
  hints = ok("get_session_drift_hints",
             {{"skillFiles", {{"fifo", fifo.string()}, {"zero", "/dev/zero"}, {"unused", "/x"}}}});
  ASSERT_EQ(hints.size(), 2u);
  // zero (Jan 3) is listed ahead of fifo (Jan 2).
  EXPECT_EQ(hints[0]["skill_id"], "zero");  // latest first
  EXPECT_EQ(hints[0]["kind"], "missing_since_last_run");
  EXPECT_EQ(hints[1]["kind"], "missing_since_last_run");
  EXPECT_EQ(ok("get_session_drift_hints", {{"skillFiles", Json::object()}}), Json::array());
}

TEST(SessionRecommendations, SuggestedNames) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"Please refactor the payment-service module for clarity!", "refactor-payment-service-module-clarity"},
      {"the and for to a please", "repeated-workflow"},
      {"(Write) tests, then docs; then ship it now please", "write-tests-then-docs-then"},
      // Characters outside ASCII letters and digits are stripped from the ends only.
      {"Ünïcode stays but ASCII FOLDS…", "nïcode-stays-but-ascii-folds"},
  };
  // Stop words such as "the", "for" and "please" are dropped, and hyphens split words. At most
  // five words are kept, so "ship it now" is cut off. When nothing is left, the name falls back to
  // "repeated-workflow".
  for (const auto& c : cases) EXPECT_EQ(sessions::suggest_skill_name(c.text), c.name) << c.text;
}

TEST_F(SessionQueries, RecommendationsGroupByClusterOrHash) {
  // Three wordings share one normalised hash, giving 3 occurrences, which meets the default
  // minimum. The "twice" pair only appears once the minimum is lowered to 1. The shown prompt is
  // the latest wording, from cursor, and "the" is dropped from the name.
  prompt("/p", "claude", "a", "Run the full test suite", "2026-01-01T00:00:00Z");
  prompt("/p", "claude", "b", "run the full  test suite", "2026-01-02T00:00:00Z");
  prompt("/p", "cursor", "c", "Run the full test suite", "2026-01-03T00:00:00Z");
  prompt("/p", "claude", "d", "something said only twice", "2026-01-01T00:00:00Z");
  prompt("/p", "claude", "e", "something said only twice", "2026-01-01T00:00:00Z");
  Json recs = ok("get_session_skill_recommendations", {{"projectPath", "/p"}});
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["occurrences"], 3);
  EXPECT_EQ(recs[0]["providers"], (Json{"claude", "cursor"}));
  EXPECT_EQ(recs[0]["prompt"], "Run the full test suite");
  EXPECT_EQ(recs[0]["last_seen_at"], "2026-01-03T00:00:00Z");
  EXPECT_EQ(recs[0]["suggested_name"], "run-full-test-suite");
  EXPECT_EQ(ok("get_session_skill_recommendations", {{"projectPath", "/p"}, {"minOccurrences", 1}}).size(), 2u);

  // Different wording in one cluster: the group shows the most recent wording.
  state().lock_db()->execute_batch("UPDATE session_user_prompts SET cluster_id = 'k' WHERE session_id IN ('a', 'd');");
  recs = ok("get_session_skill_recommendations", {{"projectPath", "/p"}, {"minOccurrences", 2}});
  ASSERT_EQ(recs.size(), 2u);

  // The inner loop runs i%4+3 times, giving five groups each of 3, 4, 5 and 6 rows. All 20 meet
  // the minimum, but only 12 are returned: the five 6s, the five 5s, then two 4s.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j <= i % 4 + 2; ++j)
      prompt("/many", "claude", "s" + std::to_string(i * 10 + j), "group number " + std::to_string(i) + " asks this",
             "2026-01-01T00:00:00Z");
  recs = ok("get_session_skill_recommendations", {{"projectPath", "/many"}});
  EXPECT_EQ(recs.size(), 12u);
  EXPECT_EQ(recs[0]["occurrences"], 6);
  EXPECT_EQ(recs[11]["occurrences"], 4);
}

TEST(SessionProjectDirs, DecodingFollowsTheFoldersThatExist) {
  TempDir t;
  const std::string base = t.path().string();
  fs::create_directories(t.path() / "Users" / "doz" / "my-app");
  fs::create_directories(t.path() / "deep" / "a-b" / "c" / "d-e-f" / "g_h" / "last-one");
  // The encoding turns every '/' into '-'. This makes dashes ambiguous: a dash may be a separator
  // or part of a folder name.
  auto encode = [](const std::string& p) {
    std::string s = p;
    for (char& c : s)
      if (c == '/') c = '-';
    return s;
  };
  struct Case {
    std::string path;
    bool exists;
    std::string expect;
  } cases[] = {
      {base + "/Users/doz/my-app", true, base + "/Users/doz/my-app"},
      {base + "/deep/a-b/c/d-e-f/g_h/last-one", true, base + "/deep/a-b/c/d-e-f/g_h/last-one"},
      {base + "/Users/doz/none-here", false, ""},
  };
  // Decoding checks which folders exist, so "a-b", "d-e-f" and "last-one" keep their dashes. For a
  // path that does not exist, the expected result is the naive decode, where every '-' becomes
  // '/'.
  for (const auto& c : cases) {
    const auto d = sessions::decode_claude_project_dir(encode(c.path));
    EXPECT_EQ(d.exists, c.exists) << c.path;
    std::string naive = encode(c.path);
    naive[0] = '/';
    std::replace(naive.begin(), naive.end(), '-', '/');
    EXPECT_EQ(d.project_path, c.exists ? c.expect : naive) << c.path;
  }
}

}  // namespace
}  // namespace dm::test
