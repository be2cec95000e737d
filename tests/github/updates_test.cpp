// Imports, upstream checks, sweeps and pending updates through the real command table, against
// a fake GitHub that serves a real git repository to which the tests add commits.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "github/checks.h"
#include "github/pending_rows.h"
#include "github/scheduler.h"
#include "main/setup.h"
#include "platform/http.h"
#include "support/fake_github.h"
#include "support/test_env.h"

namespace dm::github {
namespace {

using test::FakeGitHub;
using test::GitRepo;
namespace fs = std::filesystem;

// The frontmatter gives a name, a description and one trigger; importing it yields the description
// "Reviews a diff" and a body that starts "Check the diff.".
constexpr const char* kReview =
    "---\nname: review\ndescription: Reviews a diff\ntriggers:\n  - review\n---\n\nCheck the diff.\n";

std::string read_text(const fs::path& p) {
  // Binary mode keeps CRLF bytes as they are, so the text is compared exactly as written on disk.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every regular file below `dir` whose text contains `needle`.
std::vector<fs::path> files_containing(const fs::path& dir, const std::string& needle) {
  std::vector<fs::path> out;
  // Each file is read whole, so this suits the small trees of deployed files that the tests
  // inspect.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && read_text(e.path()).find(needle) != std::string::npos) out.push_back(e.path());
  return out;
}

// Each test starts from an upstream repository holding three files in one commit, a fake server
// built over it, and settings that point the API, raw and web bases at that server.
class GitHubUpdates : public test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    repo_.emplace(temp_.path() / "upstream");
    repo_->write("skills/review/SKILL.md", kReview);
    repo_->write("skills/lint.md", "# Lint\n\nRun the linter.\n");
    repo_->write("rules/.cursorrules", "Be brief.\n");
    repo_->commit("first");
    // The fake is built only after the first commit, so it starts out serving that commit.
    fake_.emplace(*repo_);
    with_setting("DUNMARROW_GITHUB_API_URL", fake_->api_base());
    with_setting("DUNMARROW_GITHUB_RAW_URL", fake_->raw_base());
    with_setting("DUNMARROW_GITHUB_WEB_URL", fake_->web_base());
  }
  void TearDown() override {
    // The app fixture is torn down first, while the fake server it talks to is still running; only
    // then is the server released.
    AppFixture::TearDown();
    fake_.reset();
  }

  // Imports every candidate; returns the new records' ids by name.
  std::map<std::string, std::string> import_all() {
    // Lists every candidate, then imports all of them with the same source URL; if two records
    // shared a name, the map would keep only the last id.
    const Json candidates = ok("import_from_github", {{"url", fake_->repo_url()}});
    const Json created = ok("import_selected_skills", {{"skills", candidates}, {"sourceUrl", fake_->repo_url()}});
    std::map<std::string, std::string> ids;
    // Keyed by each created record's name, which the tests then use to look up ids.
    for (const auto& m : created) ids[m["name"]] = m["id"];
    return ids;
  }

  void push(const std::string& path, const std::string& content) {
    repo_->write(path, content);
    repo_->commit("change " + path);
    // Every commit goes through here, so publish on the fake always follows a commit before any
    // check runs.
    fake_->publish();
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& [name, payload] : host_.events())
      if (name.starts_with("vellomar://updates")) names.push_back(name);
    return names;
  }

  std::optional<GitRepo> repo_;
  std::optional<FakeGitHub> fake_;
};

TEST_F(GitHubUpdates, ImportListsCandidatesAndStoresTheirOrigin) {
  // Surrounding spaces, a ".git" suffix and a trailing slash are accepted in the URL.
  const Json candidates = ok("import_from_github", {{"url", "  " + fake_->repo_url() + ".git/ "}});
  // Candidates come back ordered rules/.cursorrules, skills/lint.md, skills/review/SKILL.md. The
  // rules file takes the repository's name, "tools", and the three confidences are 0.9, 0.6 and
  // 1.0.
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0]["path"], "rules/.cursorrules");
  EXPECT_EQ(candidates[0]["name"], "tools");
  EXPECT_EQ(candidates[0]["confidence"], 0.9);
  EXPECT_EQ(candidates[0]["detected_type"], "cursorrules");
  EXPECT_EQ(candidates[1]["name"], "lint");
  EXPECT_EQ(candidates[1]["confidence"], 0.6);
  EXPECT_EQ(candidates[2]["name"], "review");
  EXPECT_EQ(candidates[2]["confidence"], 1.0);
  EXPECT_EQ(candidates[2]["detected_type"], "skill_md");
  EXPECT_EQ(candidates[2]["content"], kReview);
  EXPECT_EQ(candidates[2]["sha"], fake_->sha_of("skills/review/SKILL.md"));
  EXPECT_EQ(candidates[2]["git_ref"], "main");
  std::vector<std::string> keys;
  // Iterating the object checks the order of its keys, not just which keys are present.
  for (auto it = candidates[2].begin(); it != candidates[2].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "path", "content", "confidence", "detected_type", "sha", "git_ref"}));

  // One candidate comes back without its ref: it is stored with "main".
  Json picked = Json::array({candidates[2], candidates[1]});
  // The lint candidate loses its git_ref before import; the stored origin below shows it defaulted
  // to "main".
  picked[1].erase("git_ref");
  const Json created = ok("import_selected_skills", {{"skills", picked}, {"sourceUrl", fake_->repo_url()}});
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]["name"], "review");
  const Json review = ok("get_skill", {{"id", created[0]["id"]}});
  EXPECT_EQ(review["description"], "Reviews a diff");
  EXPECT_EQ(review["author"], "github");
  // The source URL joins the web base, owner, repository, "blob", ref and path.
  EXPECT_EQ(review["source_url"], fake_->web_base() + "/acme/tools/blob/main/skills/review/SKILL.md");
  EXPECT_EQ(ok("list_github_skill_ids").size(), 2u);

  // The database lock is held until the end of the test, and every command above has already
  // finished.
  auto c = state().lock_db();
  const auto coords = find_github_coords(*c, created[1]["id"].get<std::string>());
  ASSERT_TRUE(coords);
  EXPECT_EQ(coords->git_ref, "main");
  EXPECT_EQ(coords->imported_raw_content, "# Lint\n\nRun the linter.\n");
  // Importing writes no rows to the versions table.
  EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM versions"), 0);
}

TEST_F(GitHubUpdates, ImportErrorsAndFilesThatAreNotStored) {
  EXPECT_EQ(err("import_from_github", {{"url", "not a url"}}), "Invalid GitHub URL format");
  // A missing repository reports the HTTP status together with owner/repo.
  EXPECT_EQ(err("import_from_github", {{"url", "https://github.com/acme/missing"}}),
            "repo metadata: HTTP 404 Not Found for acme/missing");
  // An HTML page where the lint file should be: the candidate is dropped, never stored.
  fake_->set_intercept([](const httplib::Request& req, httplib::Response& res) {
    // The intercept answers the request itself when it returns true; when it returns false, the
    // fake serves the request as usual. This path is the raw-download form owner/repo/ref/path.
    if (req.path != "/acme/tools/main/skills/lint.md") return false;
    res.set_content("<html><body>Rate limit exceeded</body></html>", "text/html");
    return true;
  });
  const Json candidates = ok("import_from_github", {{"url", fake_->repo_url()}});
  // With the lint file answered by an HTML page, only the rules and review candidates remain.
  ASSERT_EQ(candidates.size(), 2u);
  for (const auto& c : candidates) EXPECT_NE(c["path"], "skills/lint.md");

  // A picked file with a path that leaves the repository, or with an empty frontmatter, is skipped.
  Json bad = candidates[1];
  bad["path"] = "../outside/SKILL.md";
  Json empty_yaml = candidates[1];
  empty_yaml["content"] = "---\n---\nbody\n";
  const Json created =
      ok("import_selected_skills", {{"skills", Json::array({bad, empty_yaml})}, {"sourceUrl", fake_->repo_url()}});
  // Neither pick creates a record; nothing is stored, rather than a half-finished record.
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(ok("list_skills").size(), 0u);

  // A file whose origin cannot be stored leaves no record behind; the others still go in.
  state().lock_db()->execute_batch(
      "CREATE TRIGGER refuse_origin BEFORE UPDATE OF github_coords_json ON skills WHEN NEW.name = 'tools' "
      "BEGIN SELECT RAISE(ABORT, 'origin refused'); END;");
  const Json stored = ok("import_selected_skills", {{"skills", candidates}, {"sourceUrl", fake_->repo_url()}});
  // Only review is stored, and the record list holds just that one, so the failed import left no
  // record behind.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["name"], "review");
  EXPECT_EQ(ok("list_skills").size(), 1u);
}

TEST_F(GitHubUpdates, ImportThenUpstreamCommitsThenSweepPreviewApplyAndRedeploy) {
  const auto ids = import_all();
  const std::string review = ids.at("review");

  // Two registered projects hold the record; the second pins it.
  std::vector<std::string> projects;
  // Each project directory is created under the home directory before it is registered, and review
  // is deployed to both projects.
  for (const char* name : {"shop", "blog"}) {
    fs::create_directories(home() / name);
    projects.push_back(
        ok("add_project", {{"name", name}, {"path", (home() / name).string()}, {"platform", "claude"}})["id"]);
    ok("deploy_skill", {{"skillId", review}, {"projectId", projects.back()}});
  }
  // Pins every deployment in the second project ("blog"); review is the only record deployed
  // there.
  state()
      .lock_db()
      ->prepare("UPDATE project_skills SET pinned = 1 WHERE project_id = ?1")
      .bind(1, projects[1])
      .execute();

  // Nothing changed upstream: nothing pending, one event.
  Json report = ok("check_all_for_updates");
  // The count of 3 covers every imported record. With no upstream change, the report carries no
  // errors and is not rate-limited.
  EXPECT_EQ(report, Json::parse(R"({"checked":3,"updates_found":0,"errors":[],"rate_limited":false})"));
  EXPECT_EQ(event_names(), std::vector<std::string>{"vellomar://updates-checked"});
  // Each checked record gets a last-check time, even when no update is found.
  EXPECT_EQ(state().lock_db()->query_int64("SELECT COUNT(*) FROM skills WHERE last_checked_at IS NOT NULL"), 3);

  // Two commits upstream before the next sweep: one row, with the latest version.
  push("skills/review/SKILL.md", std::string(kReview) + "\nAlso check the tests.\n");
  report = ok("check_all_for_updates");
  EXPECT_EQ(report["updates_found"], 1);
  const Json first = ok("list_pending_updates");
  ASSERT_EQ(first.size(), 1u);
  push("skills/review/SKILL.md", std::string(kReview) + "\nAlso check the tests and the docs.\n");
  // A second commit found by a single-record check returns true and rewrites that same row: it
  // keeps its id but gets the newest blob sha.
  EXPECT_EQ(ok("check_skill_for_updates", {{"skillId", review}}), true);
  const Json pending = ok("list_pending_updates");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["id"], first[0]["id"]);
  EXPECT_EQ(pending[0]["upstream_blob_sha"], fake_->sha_of("skills/review/SKILL.md"));
  EXPECT_EQ(pending[0]["user_diverged"], false);  // imported and never edited
  EXPECT_EQ(pending[0]["coords"]["path"], "skills/review/SKILL.md");
  // Unchanged since the row was written: false, row untouched.
  EXPECT_EQ(ok("check_skill_for_updates", {{"skillId", review}}), false);
  EXPECT_EQ(ok("list_pending_updates")[0]["detected_at"], pending[0]["detected_at"]);
  const auto events = event_names();
  // Across the sweep, the later detection and the repeat check, only one updates-available event
  // was sent.
  EXPECT_EQ(std::count(events.begin(), events.end(), "vellomar://updates-available"), 1);

  const Json preview = ok("get_update_preview", {{"skillId", review}});
  EXPECT_EQ(preview["skill_name"], "review");
  EXPECT_EQ(preview["upstream_raw_content"], std::string(kReview) + "\nAlso check the tests and the docs.\n");
  // The preview lists both deployments, with the second one marked as pinned.
  ASSERT_EQ(preview["deployed_to_projects"].size(), 2u);
  EXPECT_EQ(preview["deployed_to_projects"][1]["pinned"], true);

  // includePinned is false and the list holds an id that no project has. The result updates only
  // shop, reports blog as skipped for "pinned", and leaves the unknown id out of both lists.
  const Json applied = ok("apply_update", {{"skillId", review},
                                           {"updateInventory", true},
                                           {"projectIds", Json::array({projects[0], projects[1], "no-such-project"})},
                                           {"includePinned", false}});
  EXPECT_EQ(applied["inventory_updated"], true);
  EXPECT_EQ(applied["projects_updated"], Json::array({projects[0]}));
  EXPECT_EQ(applied["projects_skipped"], Json::parse(R"([{"project_id":")" + projects[1] + R"(","reason":"pinned"}])"));
  EXPECT_TRUE(applied["backup_version_id"].is_string());
  // The new text reaches shop's deployed files, but not the pinned deployment in blog.
  EXPECT_EQ(files_containing(home() / "shop", "the tests and the docs").size(), 1u);
  EXPECT_TRUE(files_containing(home() / "blog", "the tests and the docs").empty());

  const Json history = ok("get_skill_history", {{"skillId", review}});
  std::vector<std::string> messages;
  for (const auto& v : history) messages.push_back(v["message"]);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "pre-update backup"), messages.end());
  // The sync message holds the first seven characters of the new blob sha, for example "upstream
  // sync (abc1234)" for a sha that starts with abc1234.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "upstream sync (" + fake_->sha_of("skills/review/SKILL.md").substr(0, 7) + ")"),
            messages.end());
  // The stored body is the text after the frontmatter, without the blank line that follows the
  // frontmatter or the final newline.
  EXPECT_EQ(ok("get_skill", {{"id", review}})["body"], "Check the diff.\n\nAlso check the tests and the docs.");
  // Applying removed the pending row, and a new check finds nothing because the stored sha now
  // matches upstream.
  EXPECT_TRUE(ok("list_pending_updates").empty());
  EXPECT_EQ(ok("check_skill_for_updates", {{"skillId", review}}), false);

  // A dismissed update comes back at the next check.
  push("skills/lint.md", "# Lint\n\nRun the linter twice.\n");
  EXPECT_EQ(ok("check_skill_for_updates", {{"skillId", ids.at("lint")}}), true);
  ok("dismiss_update", {{"skillId", ids.at("lint")}});
  // Dismissing when nothing is pending still succeeds.
  ok("dismiss_update", {{"skillId", ids.at("lint")}});  // nothing pending: still fine
  EXPECT_TRUE(ok("list_pending_updates").empty());
  // Dismissing only deletes the row: upstream still differs, so the next check creates it again.
  EXPECT_EQ(ok("check_skill_for_updates", {{"skillId", ids.at("lint")}}), true);

  // Pinned deployments are redeployed when asked for; without the library update the row stays.
  const Json pinned = ok("apply_update", {{"skillId", ids.at("lint")},
                                          {"updateInventory", false},
                                          {"projectIds", Json::array()},
                                          {"includePinned", true}});
  EXPECT_EQ(
      pinned,
      Json::parse(
          R"({"skill_id":")" + ids.at("lint") +
          R"(","inventory_updated":false,"projects_updated":[],"projects_skipped":[],"backup_version_id":null})"));
  EXPECT_EQ(ok("list_pending_updates").size(), 1u);
  // Review's row was consumed by the earlier apply, so both apply and preview now refuse.
  EXPECT_EQ(
      err("apply_update",
          {{"skillId", review}, {"updateInventory", true}, {"projectIds", Json::array()}, {"includePinned", false}}),
      "no pending update");
  EXPECT_EQ(err("get_update_preview", {{"skillId", review}}), "no pending update for this skill");
}

TEST_F(GitHubUpdates, AnEditedRecordIsDivergedButLineEndingsAloneAreNot) {
  const auto ids = import_all();
  // Editing the body makes review differ from the text it was imported with.
  ok("update_skill", {{"id", ids.at("review")}, {"updates", {{"body", "My own review steps."}}}});
  // The lint record's text becomes its upstream text with CRLF line ends: not an edit.
  {
    // The lint record now holds its imported text with CRLF line ends instead of LF.
    auto c = state().lock_db();
    c->prepare("UPDATE skills SET raw_content = ?1 WHERE id = ?2")
        .bind_all("# Lint\r\n\r\nRun the linter.\r\n", ids.at("lint"))
        .execute();
  }
  push("skills/review/SKILL.md", std::string(kReview) + "v2\n");
  push("skills/lint.md", "# Lint v2\n");
  ok("check_all_for_updates");
  std::map<std::string, bool> diverged;
  for (const auto& p : ok("list_pending_updates")) diverged[p["skill_name"]] = p["user_diverged"];
  // Only the real edit counts as divergence.
  EXPECT_EQ(diverged, (std::map<std::string, bool>{{"lint", false}, {"review", true}}));

  // Each CRLF pair counts as one LF, but a lone CR is not the same as LF.
  EXPECT_FALSE(content_differs_ignoring_crlf("a\r\nb", "a\nb"));
  EXPECT_TRUE(content_differs_ignoring_crlf("a\rb", "a\nb"));
}

TEST_F(GitHubUpdates, ARateLimitInTheMiddleOfASweepStopsItAndKeepsTheCounts) {
  import_all();
  // Only the rules file changes upstream, but every record's metadata is still requested.
  push("rules/.cursorrules", "Be briefer.\n");
  int metadata_requests = 0;
  fake_->set_intercept([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("/contents/") == std::string::npos) return false;
    // Only the second contents request is answered with 429 and a Retry-After; the first and any
    // later ones pass through.
    if (++metadata_requests != 2) return false;
    res.status = 429;
    res.set_header("Retry-After", "30");
    return true;
  });
  const Json report = ok("check_all_for_updates");
  // One record was checked before the 429 stopped the sweep, and the error for the limited record
  // ends with the pause note.
  EXPECT_EQ(report["checked"], 1);
  EXPECT_EQ(report["rate_limited"], true);
  ASSERT_EQ(report["errors"].size(), 1u);
  EXPECT_TRUE(report["errors"][0].get<std::string>().ends_with(": rate-limited; pausing sweep"));
  // The counter staying at 2 shows that no request was made for the third record.
  EXPECT_EQ(metadata_requests, 2);  // the third record was skipped
  // A sweep stopped by a rate limit still sends its updates-checked event.
  EXPECT_EQ(event_names().front(), "vellomar://updates-checked");
}

TEST_F(GitHubUpdates, OtherFailuresBecomeErrorsOfTheSweepAndNothingIsStored) {
  const auto ids = import_all();
  push("skills/lint.md", "# Lint v2\n");
  push("skills/review/SKILL.md", "changed\n");
  fake_->set_intercept([](const httplib::Request& req, httplib::Response& res) {
    // Lint's raw download gets an HTML page, while review's metadata request gets a 500; the rules
    // record is not intercepted and is the one checked record.
    if (req.path == "/acme/tools/main/skills/lint.md") {
      res.set_content("<html>Service unavailable</html>", "text/html");
      return true;
    }
    if (req.path == "/repos/acme/tools/contents/skills/review/SKILL.md") {
      res.status = 500;
      return true;
    }
    return false;
  });
  const Json report = ok("check_all_for_updates");
  EXPECT_EQ(report["checked"], 1);
  EXPECT_EQ(report["rate_limited"], false);
  std::set<std::string> errors(report["errors"].begin(), report["errors"].end());
  // Each sweep error is prefixed with the record's name and "network: ".
  EXPECT_EQ(errors, (std::set<std::string>{"lint: network: the server sent an HTML page instead of the file",
                                           "review: network: HTTP 500 Internal Server Error"}));
  // Both lint and review changed upstream, but a failed check stores no pending row.
  EXPECT_TRUE(ok("list_pending_updates").empty());
  // A single-record check reports the same failure without the name prefix.
  EXPECT_EQ(err("check_skill_for_updates", {{"skillId", ids.at("review")}}), "network: HTTP 500 Internal Server Error");
}

TEST_F(GitHubUpdates, RecordsWithoutReadableOriginAreNotTracked) {
  const auto ids = import_all();
  {
    auto c = state().lock_db();
    // Lint's origin becomes text that cannot be parsed, and tools' origin loses its blob_sha and
    // git_ref.
    c->prepare("UPDATE skills SET github_coords_json = '{not json' WHERE id = ?1").bind(1, ids.at("lint")).execute();
    c->prepare("UPDATE skills SET github_coords_json = ?1 WHERE id = ?2")
        .bind_all(R"({"owner":"acme","repo":"tools","path":"rules/.cursorrules","imported_raw_content":"x"})",
                  ids.at("tools"))
        .execute();
  }
  // Only records whose origin still parses are listed, so an origin without blob_sha is dropped
  // just like unparsable text.
  EXPECT_EQ(ok("list_github_skill_ids"), Json::array({ids.at("review")}));
  EXPECT_EQ(ok("check_all_for_updates")["checked"], 1);
  // Checking an unparsable origin directly reports the serialization error instead of leaving the
  // record out.
  EXPECT_EQ(err("check_skill_for_updates", {{"skillId", ids.at("lint")}}).rfind("Serialization error: ", 0), 0u);
  const Json plain = ok("create_skill", {{"name", "mine"},
                                         {"description", ""},
                                         {"body", "x"},
                                         {"platforms", Json::array()},
                                         {"triggers", Json::array()},
                                         {"tags", Json::array()},
                                         {"artifactType", nullptr}});
  // A record created locally and an id that matches no record both get the same refusal.
  EXPECT_EQ(err("check_skill_for_updates", {{"skillId", plain["id"]}}), "skill is not GitHub-tracked");
  EXPECT_EQ(err("check_skill_for_updates", {{"skillId", "nope"}}), "skill is not GitHub-tracked");
}

TEST(UpdateScheduler, ScheduleComesFromTheEnvironment) {
  Environment env;
  // With no settings, the first sweep comes after 20 s and later sweeps every 24 h.
  EXPECT_EQ(update_schedule(env).first_delay, std::chrono::seconds(20));
  EXPECT_EQ(update_schedule(env).interval, std::chrono::hours(24));
  env.settings = {{"DUNMARROW_UPDATE_CHECK_DELAY_SECS", "0"}, {"DUNMARROW_UPDATE_CHECK_INTERVAL_SECS", "5"}};
  // A delay of 0 is accepted, but an interval of 0 is not: in the loop below, "0" leaves the
  // interval at 24 h.
  EXPECT_EQ(update_schedule(env).first_delay, std::chrono::seconds(0));
  EXPECT_EQ(update_schedule(env).interval, std::chrono::seconds(5));
  // Negative, non-numeric, exponent-form and overflowing delays each fall back to the 20 s
  // default.
  for (const char* bad : {"-1", "soon", "1e3", "99999999999999999999"}) {
    env.settings = {{"DUNMARROW_UPDATE_CHECK_DELAY_SECS", bad}, {"DUNMARROW_UPDATE_CHECK_INTERVAL_SECS", "0"}};
    EXPECT_EQ(update_schedule(env).first_delay, std::chrono::seconds(20)) << bad;
    EXPECT_EQ(update_schedule(env).interval, std::chrono::hours(24));
  }
}

TEST_F(GitHubUpdates, TheSetUpHookStartsTheSchedulerAndStopReturnsAtOnce) {
  // Setting up the app in SetUp registered the scheduler job under this name.
  const auto job = host_.jobs().find(std::string(kUpdateSchedulerJob));
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->running());  // asleep in its first 20 s
  const auto started = std::chrono::steady_clock::now();
  // Stopping must end the job's sleep rather than wait for it to run out.
  host_.jobs().stop_all();
  EXPECT_FALSE(job->running());
  // A stop that waited for the first delay's sleep to run out would take all of it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, UpdateSchedule{}.first_delay);
}

TEST_F(GitHubUpdates, TheSchedulerSweepsInTheBackgroundAndAStopAbortsAStalledRequest) {
  import_all();
  // The app's own scheduler is stopped so that only the job built below sweeps and sends events.
  host_.jobs().stop_all();
  push("skills/lint.md", "# Lint v2\n");

  // A sweep on a drivable clock: nothing before the first delay; the first sweep meets a server
  // error, and the schedule goes on to the next day's sweep, which finds the update.
  auto wait_for_events = [&](size_t n) {
    // Polls for up to 500 × 20 ms, about 10 s, until n update events have arrived.
    for (int i = 0; i < 500 && event_names().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  fake_->set_intercept([](const httplib::Request& req, httplib::Response& res) {
    // Every metadata request fails with 500, so the first sweep reports one error for each of the
    // three records.
    if (req.path.find("/contents/") == std::string::npos) return false;
    res.status = 500;
    return true;
  });
  auto clock = std::make_shared<ManualClock>();
  BackgroundJob job("update-scheduler-test", clock, nullptr);
  job.start(update_scheduler_body(host_, UpdateSchedule{std::chrono::seconds(20), std::chrono::hours(24)}));
  // await_sleepers(1) waits until the job is blocked on the manual clock, so no sweep can start
  // until advance is called.
  ASSERT_TRUE(clock->await_sleepers(1));
  EXPECT_TRUE(event_names().empty());
  clock->advance(std::chrono::seconds(20));
  wait_for_events(1);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"vellomar://updates-checked"}));
  EXPECT_EQ(host_.events().back().second["errors"].size(), 3u);
  // After the failed sweep the job is asleep again, waiting for the 24 h interval and not for a
  // retry.
  ASSERT_TRUE(clock->await_sleepers(1));  // asleep until the next day
  fake_->set_intercept(nullptr);
  clock->advance(std::chrono::hours(23));
  // 23 h in, the job is still asleep and no new event has been sent.
  ASSERT_TRUE(clock->await_sleepers(1));
  EXPECT_EQ(event_names().size(), 1u);
  // The final hour completes the interval; this sweep finds lint's change and sends
  // updates-checked, then updates-available.
  clock->advance(std::chrono::hours(1));
  wait_for_events(3);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"vellomar://updates-checked", "vellomar://updates-checked",
                                                     "vellomar://updates-available"}));
  ASSERT_TRUE(clock->await_sleepers(1));
  job.stop();
  job.join();

  // A server that stalls: the stop ends the sweep without waiting for the transfer limits.
  std::atomic<bool> stalled{false};
  // Each request is answered with a chunked body whose provider writes nothing and only pauses
  // while the sink is writable, so the transfer never completes on its own.
  fake_->set_intercept([&](const httplib::Request&, httplib::Response& res) {
    stalled = true;
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      return sink.is_writable() && fake_->api_server().pause(std::chrono::milliseconds(100));
    });
    return true;
  });
  BackgroundJob stalling("update-scheduler-stall", clock, nullptr);
  // A zero first delay starts the sweep at once, so the stall is reached without advancing the
  // clock.
  stalling.start(update_scheduler_body(host_, UpdateSchedule{std::chrono::seconds(0), std::chrono::hours(24)}));
  // Waits up to about 5 s for the stalled request to arrive.
  for (int i = 0; i < 500 && !stalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(stalled);
  const auto asked = std::chrono::steady_clock::now();
  stalling.stop();
  stalling.join();
  // The stalled transfer would otherwise end only at the client's own limits.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, http::kLowSpeedTime);
  // The sweep that was stopped sends no event, so the count stays at 3.
  EXPECT_EQ(event_names().size(), 3u);  // the stopped sweep sent nothing
}

}  // namespace
}  // namespace dm::github
