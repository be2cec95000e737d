/*
 * Turns a GitHub repository into library records in two steps. Detection lists the candidate
 * files, downloads each one's raw text and returns DetectedSkill values carrying score, blob SHA
 * and branch. Storing parses each picked file's front matter into an ImportedRecord and inserts a
 * skill row plus its GitHub coordinates. DetectedSkill converts to and from JSON so it can pass
 * between the two steps. Failures are per file: a file that fails to download, parse or insert is
 * logged and skipped, and the rest continue.
 */
#include "github/import.h"

#include <fmt/format.h>

#include "app/command_table.h"
#include "github/candidates.h"
#include "library/skill_markdown.h"
#include "library/skill_rows.h"
#include "util/frontmatter.h"
#include "util/log.h"
#include "util/yaml.h"

namespace dm::github {

namespace {
// A 32-bit score as the shortest decimal that reads back as it (0.9, not 0.8999999761581421).
double score_for_json(float score) { return std::stod(fmt::format("{}", score)); }
}  // namespace

void to_json(Json& j, const DetectedSkill& d) {
  j = Json::object();
  j["name"] = d.name;
  j["path"] = d.path;
  j["content"] = d.content;
  // The float goes out as its shortest decimal, so 0.9f becomes 0.9 rather than the double nearest
  // the float.
  j["confidence"] = score_for_json(d.confidence);
  j["detected_type"] = d.detected_type;
  // An absent sha or git_ref is written as JSON null, which from_json reads back as an empty
  // optional.
  j["sha"] = d.sha ? Json(*d.sha) : Json(nullptr);
  j["git_ref"] = d.git_ref ? Json(*d.git_ref) : Json(nullptr);
}

void from_json(const Json& j, DetectedSkill& d) {
  args::require_object(j, "DetectedSkill");
  args::read_member(j, "name", d.name);
  args::read_member(j, "path", d.path);
  args::read_member(j, "content", d.content);
  const Json& confidence = args::required_member(j, "confidence");
  // Any JSON number is accepted and narrowed to float; a string such as "0.9" is rejected with the
  // mismatch text naming f32.
  if (!confidence.is_number()) throw CommandError(args::mismatch_text(confidence, "f32"));
  d.confidence = confidence.get<float>();
  args::read_member(j, "detected_type", d.detected_type);
  // A missing or null sha or git_ref leaves the member unset; any other value must decode as a
  // string.
  for (auto [key, out] : {std::pair{"sha", &d.sha}, std::pair{"git_ref", &d.git_ref}}) {
    auto it = j.find(key);
    if (it != j.end() && !it->is_null()) *out = args::decode<std::string>(*it);
  }
}

namespace {

constexpr std::string_view kDefaultRef = "main";

// A path is a candidate unless is_excluded_repo_path rejects it or score_skill_candidate gives no
// score; the score becomes the entry's confidence.
AcceptanceTest candidate_test() { return {is_excluded_repo_path, score_skill_candidate}; }

}  // namespace

ImportedRecord parse_imported_content(std::string_view path, std::string_view repo, std::string_view content) {
  ImportedRecord r;
  const auto pieces = frontmatter_splitn(content);
  // Front matter counts only when the split gives three pieces and the first piece is blank after
  // trimming; otherwise the whole text becomes the body.
  if (pieces.size() == 3 && trim_unicode(pieces[0]).empty()) {
    const auto document = yaml::parse_first_document(pieces[1]);  // throws yaml::ParseError
    if (!document) throw std::runtime_error("Empty YAML");
    const yaml::Node& doc = **document;
    const yaml::Node* name = doc.get("name");
    // The YAML name is used only when it is a string; otherwise the name is derived from the path
    // and repo alone.
    r.name = derive_skill_name(path, repo, name && name->is_string() ? std::optional(name->value) : std::nullopt);
    const yaml::Node* description = doc.get("description");
    // An empty or non-string description falls back to "Imported skill", while a file without
    // front matter gets "Imported from GitHub".
    r.description =
        description && description->is_string() && !description->value.empty() ? description->value : "Imported skill";
    r.platforms = library::yaml_string_list(doc, "platforms");
    r.triggers = library::yaml_string_list(doc, "triggers");
    r.tags = library::yaml_string_list(doc, "tags");
    r.body = std::string(trim_unicode(pieces[2]));
  } else {
    r.name = derive_skill_name(path, repo);
    r.description = "Imported from GitHub";
    r.body = std::string(content);
  }
  // Both branches reach this line, so a record with no platforms listed targets claude.
  if (r.platforms.empty()) r.platforms = {"claude"};
  return r;
}

std::optional<std::string> imported_library_form(const GitHubCoords& coords) {
  try {
    // Any parse or render failure ends in nullopt. The author github and license MIT match the row
    // store_selected_skills inserts.
    const ImportedRecord r = parse_imported_content(coords.path, coords.repo, coords.imported_raw_content);
    return library::render_skill_markdown(r.name, r.description, "1.0.0", r.triggers, r.platforms, r.tags, "github",
                                          "MIT", r.body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<DetectedSkill> detect_repository_skills(Client& client, std::string_view url) {
  const OwnerRepo target = parse_github_url(url);
  const RepoListing listing = client.list_repository_files(target.owner, target.repo, candidate_test());
  std::vector<DetectedSkill> out;
  out.reserve(listing.entries.size());
  for (const RepoEntry& entry : listing.entries) {
    std::string content;
    try {
      // A download failure is logged and the file left out, so the result can be shorter than the
      // listing.
      content = client.download_raw(target.owner, target.repo, listing.branch, entry.path);
    } catch (const CommandError& e) {
      log::warn(kLogTarget, "Failed to fetch raw content for {}: {}", entry.path, e.what());
      continue;
    }
    DetectedSkill d;
    d.name = derive_skill_name(entry.path, target.repo);
    d.path = entry.path;
    d.detected_type = detected_type(entry.path, content);
    d.content = std::move(content);
    d.confidence = entry.score;
    // An entry with no SHA still sets sha, to an empty string, which is later stored as an empty
    // blob_sha.
    d.sha = entry.sha;
    d.git_ref = listing.branch;
    out.push_back(std::move(d));
  }
  return out;
}

namespace {

// One picked file inside the selection's transaction: all of its rows or none of them.
class FileSavepoint {
 public:
  // The fixed savepoint name works because each file's savepoint is released or rolled back before
  // the next one opens.
  explicit FileSavepoint(db::Connection& c) : c_(c) { c_.execute_batch("SAVEPOINT import_file"); }
  ~FileSavepoint() {
    // Reached without release() when a write threw. Rolling back undoes that file's rows, and
    // releasing the savepoint leaves the outer transaction open for the next file.
    if (done_) return;
    try {
      c_.execute_batch("ROLLBACK TO import_file; RELEASE import_file");
    } catch (const DbError& e) {
      // The outer transaction's rollback covers it.
      log::warn(kLogTarget, "rolling back one imported file failed: {}", e.what());
    }
  }
  void release() {
    c_.execute_batch("RELEASE import_file");
    done_ = true;
  }

 private:
  db::Connection& c_;
  bool done_ = false;
};

}  // namespace

std::vector<library::SkillMeta> store_selected_skills(db::Connection& c, const Endpoints& endpoints,
                                                      const std::vector<DetectedSkill>& skills,
                                                      std::string_view source_url) {
  const OwnerRepo target = parse_github_url(source_url);
  std::vector<library::SkillMeta> created;
  // One transaction for the selection (one commit instead of one per file); each file inside a
  // savepoint of its own, so a file that fails leaves nothing behind and the others still go in.
  db::Transaction tx(c);
  for (const DetectedSkill& candidate : skills) {
    // A missing or empty git_ref falls back to main, the same default as stored coordinates
    // without one.
    const std::string ref =
        candidate.git_ref && !candidate.git_ref->empty() ? *candidate.git_ref : std::string(kDefaultRef);
    ImportedRecord record;
    try {
      record = parse_imported_content(candidate.path, target.repo, candidate.content);
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "Failed to parse skill {}: {}", candidate.path, e.what());
      // A file that fails to parse is skipped before any savepoint opens, so it writes nothing.
      continue;
    }
    try {
      // A path or ref that could step out of the repository never becomes a stored origin.
      if (auto problem = repo_path_problem(candidate.path)) throw CommandError(*problem);
      if (auto problem = ref_problem(ref)) throw CommandError(*problem);
      FileSavepoint savepoint(c);
      const library::Skill skill = library::insert_skill(
          c, {.name = record.name,
              .description = record.description,
              .body = record.body,
              .platforms = record.platforms,
              .triggers = record.triggers,
              .tags = record.tags,
              .author = "github",
              .license = "MIT",
              .source_url = web_blob_url(endpoints, target.owner, target.repo, ref, candidate.path),
              .artifact_type = "skill"});
      // The downloaded text is kept as imported_raw_content, the input imported_library_form later
      // re-renders.
      set_github_coords(
          c, skill.id,
          GitHubCoords{target.owner, target.repo, ref, candidate.path, candidate.sha.value_or(""), candidate.content});
      savepoint.release();
      // Only files whose savepoint was released are reported as created.
      created.push_back(library::skill_meta_from_skill(skill));
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "Failed to insert {}: {}", candidate.path, e.what());
    }
  }
  // Commits even when every file failed, in which case the returned list is empty.
  tx.commit();
  return created;
}

std::vector<DetectedSkill> import_from_github(AppState& state, const std::string& url) {
  github::Client client(github::Endpoints::from_environment(state.env()), github::settings_token(state.app_data_dir));
  return github::detect_repository_skills(client, url);
}

std::vector<library::SkillMeta> import_selected_skills(AppState& state, const std::vector<DetectedSkill>& skills,
                                                       const std::string& source_url) {
  (void)github::parse_github_url(source_url);  // the URL's error comes before anything else
  // The database lock is held for the whole selection's transaction.
  auto c = state.lock_db();
  return github::store_selected_skills(*c, github::Endpoints::from_environment(state.env()), skills, source_url);
}

std::vector<std::string> list_github_skill_ids(AppState& state) {
  auto c = state.lock_db();
  std::vector<std::string> ids;
  // Records whose coordinates do not decode were already dropped by list_tracked_skills.
  for (auto& tracked : list_tracked_skills(*c)) ids.push_back(std::move(tracked.id));
  return ids;
}

}  // namespace dm::github
