/*
 * Backs the lift commands, which move AI coding artifacts from one project into another.
 * compare_projects reads inventory rows under the database lock and hands them to
 * compare_loaded_projects, which groups artifacts by a case-folded name key and reports drift,
 * gaps and estimated minutes. After collect_source_artifacts reads a guarded source folder,
 * scan_artifact_references finds old-project references in it, and llm_plan_lift asks the
 * Anthropic Messages API for a plan and parses the reply strictly. plan_lift_targets previews
 * where each path would land, and apply_lift writes the items. Both judge paths with the same
 * refuse_item and landing_place rules, and register_lift_commands exposes every command.
 */
#include "lift/lift.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "app/command_table.h"
#include "app/guarded_paths.h"
#include "drift/overwrite_watch.h"
#include "drift/tracked_files.h"
#include "lift/boilerplate.h"
#include "lift/bootstrap.h"
#include "platform/anthropic.h"
#include "platform/http.h"
#include "projects/project_rows.h"
#include "settings/config.h"
#include "util/atomic_write.h"
#include "util/credential_files.h"
#include "util/files.h"
#include "util/path_guard.h"
#include "util/time.h"
#include "util/unicode.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace dm::lift {
namespace fs = std::filesystem;

// ---- records ----

void to_json(Json& j, const ContentDrift& v) {
  // Each variant is written as a two-element array [label, hash], in the order
  // compare_loaded_projects stored it.
  j = Json::object();
  j["name"] = v.name;
  Json variants = Json::array();
  for (const auto& [label, hash] : v.variants) variants.push_back(Json::array({label, hash}));
  j["variants"] = std::move(variants);
}

void to_json(Json& j, const MissingArtifact& v) {
  j = Json::object();
  j["name"] = v.name;
  j["present_in"] = v.present_in;
  j["missing_from"] = v.missing_from;
}

void to_json(Json& j, const DriftComparison& v) {
  j = Json::object();
  j["project_count"] = v.project_count;
  j["total_unique_artifacts"] = v.total_unique_artifacts;
  j["shared_artifacts"] = v.shared_artifacts;
  j["in_sync_count"] = v.in_sync_count;
  j["content_drift"] = v.content_drift;
  j["missing"] = v.missing;
  j["fully_in_sync"] = v.fully_in_sync;
  j["reconcile_minutes"] = v.reconcile_minutes;
  j["maintenance_minutes_per_change"] = v.maintenance_minutes_per_change;
}

void to_json(Json& j, const ReferenceFinding& v) {
  j = Json::object();
  j["artifact_path"] = v.artifact_path;
  j["kind"] = v.kind;
  j["matched"] = v.matched;
  j["suggested_replacement"] = v.suggested_replacement;
  j["line"] = v.line;
}

void to_json(Json& j, const ArtifactRewrite& v) {
  j = Json::object();
  j["artifact_path"] = v.artifact_path;
  j["rewritten_content"] = v.rewritten_content;
}

void to_json(Json& j, const LiftPlan& v) {
  j = Json::object();
  j["selected_artifact_paths"] = v.selected_artifact_paths;
  j["rewrites"] = v.rewrites;
  j["notes"] = v.notes;
  j["left_out"] = v.left_out;
}

// rel_path and content are required; content_too_large may be absent or null, and then keeps the
// member's default.
void from_json(const Json& j, LiftItem& v) {
  args::require_object(j, "LiftItem");
  v.rel_path = args::decode<std::string>(args::required_member(j, "rel_path"));
  v.content = args::decode<std::string>(args::required_member(j, "content"));
  if (auto it = j.find("content_too_large"); it != j.end() && !it->is_null())
    v.content_too_large = args::decode<bool>(*it);
}

void to_json(Json& j, const LiftFailure& v) {
  j = Json::object();
  j["rel_path"] = v.rel_path;
  j["error"] = v.error;
}

void to_json(Json& j, const LiftResult& v) {
  j = Json::object();
  j["copied"] = v.copied;
  j["failed"] = v.failed;
}

// ---- compare_projects ----

namespace {

std::string unicode_lower(std::string_view text) { return unicode_to_lower(text); }

// The last component of a slash-separated relative path ("" for ".." or a trailing slash).
std::string_view last_component(std::string_view path) {
  // Example: "a/b/SKILL.md" gives "SKILL.md", "a/.." gives "", and "a/" gives "" because nothing
  // follows the slash.
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == ".." || name == "." ? std::string_view() : name;
}

// The file name without its last extension; a name whose only dot leads it is its own stem.
std::string_view file_stem(std::string_view name) {
  // Example: "SKILL.md" gives "SKILL", "a.tar.gz" gives "a.tar", and ".env" stays ".env".
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Each reconcile or maintenance step is costed at four minutes, and the result is clamped to the
// largest int32_t rather than wrapping.
int32_t minutes(uint64_t steps) {
  const uint64_t m = steps * 4;
  return m > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                        : static_cast<int32_t>(m);
}

}  // namespace

// Builds the name two projects' artifacts are matched by. Example: "rules/Lint.md/" gives "lint",
// and "skills/Review/SKILL.md" gives "review" because a generic skill or agent file takes its
// folder's name. A path that is not valid UTF-8 yields the empty key.
std::string artifact_compare_key(std::string_view rel_path) {
  if (!is_valid_utf8(rel_path)) return {};
  std::string_view path = rel_path;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::string_view name = last_component(path);
  std::string key = unicode_lower(file_stem(name));
  // The stem is compared after lowercasing, so "Agent.md" and "SKILL.MD" both take their folder
  // name when there is one.
  if (key == "skill" || key == "agent") {
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
      const std::string_view folder = last_component(path.substr(0, slash));
      if (!folder.empty()) key = unicode_lower(folder);
    }
  }
  return key;
}

// Counts are per compare key, not per file. A key held by two or more projects is shared. It is in
// sync only when every project holds it with one hash, and it drifts when its holders disagree.
// Any key some project lacks is also listed as missing.
DriftComparison compare_loaded_projects(const std::vector<ComparedProject>& projects) {
  const size_t d = projects.size();
  // Holder views point into the callers' hash strings, and by_key's keys view the item keys, so
  // `projects` must outlive both, which it does within this call.
  struct Holder {
    size_t project;
    std::string_view hash;
    bool operator<(const Holder& o) const { return project != o.project ? project < o.project : hash < o.hash; }
    bool operator==(const Holder& o) const { return project == o.project && hash == o.hash; }
  };
  std::unordered_map<std::string_view, std::vector<Holder>> by_key;
  for (size_t p = 0; p < d; ++p)
    for (const auto& [key, hash] : projects[p].items) by_key[key].push_back({p, hash});
  std::vector<std::string_view> keys;
  keys.reserve(by_key.size());
  for (const auto& entry : by_key) keys.push_back(entry.first);
  // Sorting the keys makes the order of content_drift and missing independent of hash-map
  // iteration.
  std::sort(keys.begin(), keys.end());

  // Projects in ascending byte order of their labels; equal labels keep their given order.
  std::vector<size_t> by_label(d), rank(d);
  for (size_t i = 0; i < d; ++i) by_label[i] = i;
  std::stable_sort(by_label.begin(), by_label.end(),
                   [&](size_t a, size_t b) { return projects[a].label < projects[b].label; });
  for (size_t i = 0; i < d; ++i) rank[by_label[i]] = i;

  DriftComparison out;
  out.project_count = d;
  out.total_unique_artifacts = keys.size();
  uint64_t reconcile = 0, maintenance = 0;
  std::vector<bool> present(d);
  std::vector<std::string_view> hashes;
  for (const std::string_view key : keys) {
    auto& holders = by_key[key];
    // One entry per (project, distinct hash).
    std::sort(holders.begin(), holders.end());
    // A project that lists the same key twice with the same hash counts once. Two different hashes
    // from one project both stay.
    holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
    std::fill(present.begin(), present.end(), false);
    // k is the number of distinct projects that hold this key.
    size_t k = 0;
    for (const auto& h : holders)
      if (!present[h.project]) present[h.project] = true, ++k;
    hashes.clear();
    for (const auto& h : holders) hashes.push_back(h.hash);
    std::sort(hashes.begin(), hashes.end());
    // The size of the largest group of projects that share one hash.
    size_t m = 0, run = 0, distinct = 0;
    for (size_t i = 0; i < hashes.size(); ++i) {
      run = (i > 0 && hashes[i] == hashes[i - 1]) ? run + 1 : (++distinct, 1);
      m = std::max(m, run);
    }
    const bool identical = distinct <= 1;

    // With fewer than two holders a key counts as in sync only when k equals d, which means a
    // one-project comparison.
    if (k < 2) {
      if (identical && k == d) ++out.in_sync_count;
    } else {
      ++out.shared_artifacts;
      // One change to a shared artifact must be repeated in the other k - 1 holders.
      maintenance += k - 1;
      // An identical key held by only some projects falls through both branches here and is
      // reported only as missing below.
      if (k == d || !identical) {
        if (identical) {
          ++out.in_sync_count;
        } else {
          ContentDrift drift{std::string(key), {}};
          std::vector<Holder> ordered = holders;
          std::sort(ordered.begin(), ordered.end(), [&](const Holder& a, const Holder& b) {
            return rank[a.project] != rank[b.project] ? rank[a.project] < rank[b.project] : a.hash < b.hash;
          });
          for (const auto& h : ordered) drift.variants.emplace_back(projects[h.project].label, std::string(h.hash));
          out.content_drift.push_back(std::move(drift));
          // Reconciling costs one step for each holder outside the largest agreeing group.
          // Example: three projects with hashes a, a, b add 3 - 2 = 1.
          reconcile += k - m;
        }
      }
    }
    // present_in follows label order and missing_from follows the given order. Each absent project
    // adds one copy step, d - k.
    if (k < d) {
      MissingArtifact missing{std::string(key), {}, {}};
      for (size_t p : by_label)
        if (present[p]) missing.present_in.push_back(projects[p].label);
      for (size_t p = 0; p < d; ++p)
        if (!present[p]) missing.missing_from.push_back(projects[p].label);
      out.missing.push_back(std::move(missing));
      reconcile += d - k;
    }
  }
  // A comparison of fewer than two projects, or one with no artifacts, is never reported as fully
  // in sync.
  out.fully_in_sync = d >= 2 && !keys.empty() && out.content_drift.empty() && out.missing.empty();
  out.reconcile_minutes = minutes(reconcile);
  out.maintenance_minutes_per_change = minutes(maintenance);
  return out;
}

// Without ids, every portfolio project is compared. With ids, duplicates are skipped, and an id
// with no portfolio row is labelled by the id itself. The database lock is held until the
// comparison returns.
DriftComparison compare_projects(AppState& state, const std::optional<std::vector<std::string>>& project_ids) {
  std::vector<ComparedProject> projects;
  auto db = state.lock_db();
  const std::vector<projects::PortfolioProject> portfolio = projects::list_portfolio_project_rows(*db);
  if (!project_ids) {
    for (const auto& p : portfolio) projects.push_back({p.id, p.name, {}});
  } else {
    std::set<std::string> seen;
    for (const auto& id : *project_ids) {
      if (!seen.insert(id).second) continue;  // one project counts once, however often it is named
      auto it = std::find_if(portfolio.begin(), portfolio.end(),
                             [&](const projects::PortfolioProject& p) { return p.id == id; });
      projects.push_back({id, it == portfolio.end() ? id : it->name, {}});
    }
  }
  for (auto& project : projects) {
    // Each included inventory path is reduced to its compare key, so items from different folders
    // can meet under one key.
    for (auto& [rel_path, hash] : projects::list_included_inventory_hashes(*db, project.id))
      project.items.emplace_back(artifact_compare_key(rel_path), std::move(hash));
  }
  return compare_loaded_projects(projects);
}

// ---- collect_source_artifacts ----

std::vector<ArtifactContent> collect_source_artifacts(AppState& state, const AppHandle& app,
                                                      const std::string& source_path) {
  // A missing source path gets its own message. Read failures below it are rewrapped with the
  // path, and file text is capped at kMaxLiftedTextBytes.
  refuse_nul_in_path(source_path);
  const GuardedPath guarded = open_guarded_path(state, app, source_path);
  if (guarded.root.stat(guarded.rel).kind == EntryKind::Missing)
    throw CommandError(fmt::format("Source path does not exist: {}", source_path));
  try {
    ProjectFolder source = guarded.root.below(guarded.rel, false, source_path);
    return collect_context_files(source, kMaxLiftedTextBytes);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("Failed to read {}: {}", source_path, e.what()));
  }
}

// ---- scan_artifact_references ----

namespace {

// Hyphens, underscores and Unicode letters or digits count as slug characters, so "my-api" does
// not contain a separate word "api".
bool is_slug_code_point(char32_t c) { return c == U'-' || c == U'_' || is_unicode_alphanumeric(c); }

// Whether the character that ends just before `pos` is a slug character.
bool slug_before(std::string_view line, size_t pos) {
  if (pos == 0) return false;
  size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
  const size_t len = utf8_sequence_length(line, start);
  // If the sequence found there does not end exactly at pos, the bytes are not one well-formed
  // character, and no slug is assumed.
  if (len == 0 || start + len != pos) return false;
  return is_slug_code_point(utf8_decode_at(line, start, len));
}

// Whether the character that starts at `pos` is a slug character.
bool slug_at(std::string_view line, size_t pos) {
  if (pos >= line.size()) return false;
  const size_t len = utf8_sequence_length(line, pos);
  if (len == 0) return false;
  return is_slug_code_point(utf8_decode_at(line, pos, len));
}

// Start offsets of the non-overlapping occurrences of a non-empty needle, left to right.
std::vector<size_t> occurrences(std::string_view line, std::string_view needle) {
  std::vector<size_t> out;
  // Each search resumes after the previous match, so "aaa" with needle "aa" yields only [0].
  for (size_t pos = line.find(needle); pos != std::string_view::npos; pos = line.find(needle, pos + needle.size()))
    out.push_back(pos);
  return out;
}

}  // namespace

// Lines are numbered from 1, with a trailing '\r' dropped. Every occurrence of the source path
// becomes a "path" finding. The source name is searched only when it is non-empty and differs from
// the path. A name occurrence is skipped when it lies inside a path match or touches a slug
// character on either side.
std::vector<ReferenceFinding> scan_artifact_references(const std::vector<ArtifactContent>& artifacts,
                                                       const std::string& source_name, const std::string& source_path,
                                                       const std::string& dest_name, const std::string& dest_path) {
  std::vector<ReferenceFinding> findings;
  const bool names = !source_name.empty() && source_name != source_path;
  for (const auto& artifact : artifacts) {
    std::string_view rest = artifact.content;
    uint64_t number = 0;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // A final newline leaves rest empty and ends the loop, so it adds no empty last line.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++number;

      std::vector<std::pair<size_t, size_t>> path_ranges;
      if (!source_path.empty()) {
        for (size_t pos : occurrences(line, source_path)) {
          path_ranges.emplace_back(pos, pos + source_path.size());
          findings.push_back({artifact.path, "path", source_path, dest_path, number});
        }
      }
      if (!names) continue;
      for (size_t pos : occurrences(line, source_name)) {
        const size_t end = pos + source_name.size();
        const bool inside_path = std::any_of(path_ranges.begin(), path_ranges.end(),
                                             [&](const auto& r) { return pos >= r.first && end <= r.second; });
        // Example: with name "api", "use api." is a finding, while "my-api" and "apis" are not.
        if (inside_path || slug_before(line, pos) || slug_at(line, end)) continue;
        findings.push_back({artifact.path, "name", source_name, dest_name, number});
      }
    }
  }
  return findings;
}

// ---- llm_plan_lift ----

const std::string_view kLiftSystemPrompt =
    "You help migrate AI coding artifacts (skills, agents, rules, prompts) from one project into another. You decide "
    "which artifacts are relevant to the destination project and rewrite any references to the OLD project (its name "
    "or filesystem path) so they point at the NEW project. Be conservative: only rewrite genuine old-project "
    "references, never general prose. Respond with ONLY a JSON object, no prose, no markdown fences.";

namespace {

// Written into the user message as the exact reply shape the model is asked to return.
constexpr std::string_view kPlanShape =
    R"({"selected_artifact_paths": ["<artifact_path of each artifact worth bringing>"], "rewrites": [{"artifact_path": "<path>", "rewritten_content": "<full content with old-project references replaced by the destination equivalents>"}]})";

// 8192 output tokens stay far below this; a larger reply is not an answer to this request.
constexpr std::size_t kMaxPlanReplyBytes = 4u << 20;

// Thrown out of the JSON parser callback to stop parsing at a repeated member; parse_lift_plan
// catches it.
struct DuplicateMember {
  std::string name;
};

// Every plan parse failure reaches the caller as a CommandError with this prefix.
[[noreturn]] void plan_error(const std::string& cause) {
  throw CommandError(fmt::format("Could not parse the model's plan: {}", cause));
}

std::string plan_text_member(const Json& value) {
  if (!value.is_string()) plan_error(args::mismatch_text(value, "a string"));
  return value.get<std::string>();
}

std::vector<std::string> plan_paths(const Json& value) {
  if (!value.is_array()) plan_error(args::mismatch_text(value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : value) out.push_back(plan_text_member(item));
  return out;
}

// A rewrite may be a two-element array [path, content] or an object. Members other than the two
// required ones are ignored.
ArtifactRewrite plan_rewrite(const Json& value) {
  ArtifactRewrite r;
  if (value.is_array()) {
    if (value.size() != 2)
      plan_error(fmt::format("invalid length {}, expected struct RawRewrite with 2 elements", value.size()));
    return {plan_text_member(value[0]), plan_text_member(value[1])};
  }
  if (!value.is_object()) plan_error(args::mismatch_text(value, "struct RawRewrite"));
  auto path = value.find("artifact_path");
  if (path == value.end()) plan_error("missing field `artifact_path`");
  auto content = value.find("rewritten_content");
  if (content == value.end()) plan_error("missing field `rewritten_content`");
  return {plan_text_member(*path), plan_text_member(*content)};
}

std::vector<ArtifactRewrite> plan_rewrites(const Json& value) {
  if (!value.is_array()) plan_error(args::mismatch_text(value, "a sequence"));
  std::vector<ArtifactRewrite> out;
  for (const auto& item : value) out.push_back(plan_rewrite(item));
  return out;
}

// Parses JSON text, refusing an object that names one member twice.
Json parse_without_duplicates(std::string_view text) {
  // One set of member names for each object currently open, so a nested object's keys are checked
  // only against its own siblings.
  std::vector<std::set<std::string>> open;
  Json::parser_callback_t watch = [&open](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == Json::parse_event_t::key && !open.empty()) {
      const std::string name = parsed.get<std::string>();
      if (!open.back().insert(name).second) throw DuplicateMember{name};
    }
    // Returning true keeps every parsed value; the callback only watches.
    return true;
  };
  return Json::parse(text.begin(), text.end(), watch);
}

}  // namespace

// Each artifact is wrapped in START/END markers under its path, type and provider. The trailing
// instruction tells the model to omit rewrites for files with no old-project reference.
std::string lift_user_text(const std::vector<ArtifactContent>& artifacts, std::string_view source_name,
                           std::string_view source_path, std::string_view dest_name, std::string_view dest_path) {
  std::string block;
  for (const auto& a : artifacts)
    block += fmt::format(
        "\n--- artifact_path: {}\ntype: {} | provider: {}\n===ARTIFACT CONTENT START===\n{}\n===ARTIFACT CONTENT "
        "END===\n",
        a.path, a.artifact_type, a.provider, a.content);
  return fmt::format(
      "Source project: name=\"{}\" path=\"{}\"\nDestination project: name=\"{}\" path=\"{}\"\n\nArtifacts available "
      "to lift from the source:\n{}\n\nReturn ONLY this JSON shape:\n{}\nOnly include a rewrite when the artifact "
      "actually contains an old-project reference; otherwise omit it and it will be copied verbatim.",
      source_name, source_path, dest_name, dest_path, block, kPlanShape);
}

// One user message, with the fixed model, token limit and system prompt.
Json lift_request_body(const std::vector<ArtifactContent>& artifacts, std::string_view source_name,
                       std::string_view source_path, std::string_view dest_name, std::string_view dest_path) {
  Json body = Json::object();
  body["model"] = kLiftModel;
  body["max_tokens"] = kLiftMaxTokens;
  body["system"] = kLiftSystemPrompt;
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = lift_user_text(artifacts, source_name, source_path, dest_name, dest_path);
  body["messages"] = Json::array({message});
  return body;
}

// Only the first balanced JSON object in the reply is parsed, so text around it is ignored. With
// no object, the error quotes the reply. In the object form both members are optional, and a
// missing one leaves its list empty.
LiftPlan parse_lift_plan(std::string_view reply) {
  const auto plan_text = anthropic::first_balanced_object(reply);
  if (!plan_text)
    throw CommandError(fmt::format("Could not find a JSON plan in the model reply: {}", lossy_utf8(reply)));
  Json value;
  try {
    value = parse_without_duplicates(*plan_text);
  } catch (const DuplicateMember& d) {
    plan_error(fmt::format("duplicate field `{}`", d.name));
  } catch (const Json::exception& e) {
    plan_error(args::strip_json_prefix(e.what()));
  }

  LiftPlan plan;
  if (value.is_array()) {
    if (value.size() != 2)
      plan_error(fmt::format("invalid length {}, expected struct LiftPlan with 2 elements", value.size()));
    plan.selected_artifact_paths = plan_paths(value[0]);
    plan.rewrites = plan_rewrites(value[1]);
    return plan;
  }
  if (!value.is_object()) plan_error(args::mismatch_text(value, "struct LiftPlan"));
  if (auto it = value.find("selected_artifact_paths"); it != value.end())
    plan.selected_artifact_paths = plan_paths(*it);
  if (auto it = value.find("rewrites"); it != value.end()) plan.rewrites = plan_rewrites(*it);
  return plan;
}

// The API key is checked before anything else, so a missing key fails even with no artifacts.
// Oversized artifacts are set aside, the rest are sent if they fit kLiftMaxArtifactBytes, and the
// reply is parsed. Paths the model invented are then dropped.
LiftPlan plan_lift(const AppHandle& app, const std::vector<ArtifactContent>& artifacts, const std::string& source_name,
                   const std::string& source_path, const std::string& dest_name, const std::string& dest_path,
                   std::chrono::milliseconds timeout) {
  const settings::AppConfig config = settings::load_app_config(app);
  if (!config.anthropic_api_key || config.anthropic_api_key->empty())
    throw CommandError("Add your Anthropic API key in Settings to use Smart lift.");
  const std::string& key = *config.anthropic_api_key;
  // No artifacts means no request and an empty plan.
  if (artifacts.empty()) return {};

  // An artifact collected without its text would reach the model as an empty file, and its
  // "rewrite" would replace the real one: it is left out of the request and named in the plan.
  std::vector<ArtifactContent> sent;
  std::vector<std::string> left_out;
  std::size_t total = 0;
  for (const auto& a : artifacts) {
    if (a.content_too_large) {
      left_out.push_back(a.path);
      continue;
    }
    total += a.content.size();
    sent.push_back(a);
  }
  if (total > kLiftMaxArtifactBytes)
    throw CommandError("Too many or too large artifacts for Smart lift \u2014 deselect some, or use type-based mode.");
  // Left with only oversized artifacts, the call sends no request and returns a plan that just
  // lists them as left out.
  if (sent.empty()) {
    LiftPlan plan;
    plan.left_out = std::move(left_out);
    return plan;
  }

  const anthropic::Reply reply = anthropic::post_messages(
      app.environment(), key, dump_json(lift_request_body(sent, source_name, source_path, dest_name, dest_path)),
      timeout, kMaxPlanReplyBytes);
  const long status = reply.status;
  // Known statuses take their prepared text first, then 5xx gets the service-error text, and
  // anything else names the bare code.
  if (status < 200 || status > 299) {
    if (auto text = anthropic::common_status_text(status)) throw CommandError(*text);
    if (status >= 500 && status <= 599)
      throw CommandError(fmt::format("Anthropic service error ({}). Try again shortly.", http::status_line(status)));
    throw CommandError(fmt::format("Anthropic API error ({}).", status));
  }
  LiftPlan plan;
  try {
    plan = parse_lift_plan(anthropic::reply_text(reply.body));
  } catch (const CommandError& e) {
    // A parse error can quote the model's reply, so its text is passed through anthropic::redact
    // with the key before it is rethrown.
    throw CommandError(anthropic::redact(e.what(), key));
  }
  // Runs before left_out is filled, so its notes cover only paths that were never in the request.
  drop_unsent_paths(plan, sent);
  plan.left_out = std::move(left_out);
  return plan;
}

// Removes every selected path and rewrite that names an artifact not sent. A path dropped from
// both lists is noted once.
void drop_unsent_paths(LiftPlan& plan, const std::vector<ArtifactContent>& sent) {
  std::set<std::string_view> known;
  for (const auto& a : sent) known.insert(a.path);
  std::set<std::string> dropped;
  auto note = [&](const std::string& path) {
    if (dropped.insert(path).second)
      plan.notes.push_back(fmt::format("Left out {}: the plan named a file that was not sent", lossy_utf8(path)));
  };
  std::erase_if(plan.selected_artifact_paths, [&](const std::string& path) {
    if (known.count(path)) return false;
    note(path);
    return true;
  });
  std::erase_if(plan.rewrites, [&](const ArtifactRewrite& r) {
    if (known.count(r.artifact_path)) return false;
    note(r.artifact_path);
    return true;
  });
}

LiftPlan llm_plan_lift(AppHandle& app, const std::vector<ArtifactContent>& artifacts, const std::string& source_name,
                       const std::string& source_path, const std::string& dest_name, const std::string& dest_path) {
  // The command form uses the fixed kLiftTimeout.
  return plan_lift(app, artifacts, source_name, source_path, dest_name, dest_path, kLiftTimeout);
}

// ---- apply_lift ----

namespace {

// The file name of a path, ignoring trailing separators and "." components.
fs::path last_name(const fs::path& p) {
  fs::path t = p;
  while (t.has_relative_path() && (t.filename().empty() || t.filename() == ".")) t = t.parent_path();
  return t.filename();
}

// An item's path below the destination, in its plain form; throws the guard's texts for one
// that climbs out or is absolute.
fs::path item_path(const std::string& rel_path) {
  // Returns the normalized relative path. It throws PathGuardError when the path contains NUL,
  // climbs above its start, or is absolute.
  refuse_nul_in_path(rel_path);
  const auto normalized = normalize_relative_path(rel_path);
  if (!normalized) throw PathGuardError(fmt::format("path traversal rejected: {}", display_path(rel_path)));
  if (normalized->is_absolute())
    throw PathGuardError(fmt::format("absolute path rejected in safe_join: {}", display_path(rel_path)));
  return *normalized;
}

// Links followed on the way to where a write lands before the way is taken to loop.
constexpr int kMaxLinks = 16;

// Where a write of `rel` below `root` lands as the door takes it, with nothing made: the
// folders that exist followed to where they are, a link inside (to a folder or a file, there
// or not yet) followed by its text, and what does not exist yet appended as named. None when
// the way leads out of `root` or loops: the write itself then refuses it in the door's words.
std::optional<fs::path> landing_place(const ProjectFolder& root, const fs::path& rel, int links = 0) {
  // More than kMaxLinks chained links are taken as a loop.
  if (links > kMaxLinks) return std::nullopt;
  const std::vector<fs::path> parts(rel.begin(), rel.end());
  try {
    UniqueFd folder = root.open_folder({}, false);
    fs::path walked;
    for (size_t i = 0; i < parts.size(); ++i) {
      const fs::path here = walked / parts[i];
      if (i + 1 < parts.size()) {
        try {
          // Each existing intermediate folder is opened through the guarded root and walked into.
          folder = root.open_child_folder(folder.get(), walked.native(), parts[i].native(), false);
          walked = here;
          continue;
        } catch (const ProjectFileError& e) {
          // A missing folder ends the walk there, and the remaining parts are appended as named.
          // Any other fault gives no landing.
          if (e.fault() != ProjectFileFault::Missing) return std::nullopt;
        }
      }
      // The file itself, or the first folder that cannot be opened: as named, or where its link leads.
      const auto real_folder = open_folder_path(folder.get());
      if (!real_folder) return std::nullopt;
      const bool link = root.entry_kind(here) == EntryKind::Link;
      fs::path place = *real_folder / parts[i];
      if (link) {
        const fs::path text = root.link_text(here);
        const auto below = plain_rel_path(
            (text.is_absolute() ? text : *real_folder / text).lexically_normal().lexically_relative(root.real()));
        if (!below || below->empty()) return std::nullopt;
        place = *below;
      }
      for (size_t j = i + 1; j < parts.size(); ++j) place /= parts[j];
      // A link's target is walked again from the root, so chains of links are followed until
      // kMaxLinks.
      return link ? landing_place(root, place, links + 1) : std::optional<fs::path>(place);
    }
  } catch (const ProjectFileError&) {
  }
  return std::nullopt;
}

// Throws the refusal of an item the lift never writes, judged by its path and by where it
// lands: a credential file, anything inside a .git folder, an application file, a folder.
void refuse_item(const LiftItem& item, const fs::path& rel, const GuardedPath& dest, const AppHandle& app) {
  const auto landing = landing_place(dest.root, dest.rel / rel);
  if (is_credential_file(last_name(item.rel_path)) || (landing && is_credential_file(last_name(*landing))))
    throw CommandError(fmt::format("Refused to write a credential file: {}", item.rel_path));
  // A repository's hooks and configuration run code: never written, whatever the plan says.
  if (is_inside_git_folder(rel) || (landing && is_inside_git_folder(*landing)))
    throw CommandError(fmt::format("Refused to write inside a .git folder: {}", item.rel_path));
  // An empty rel comes from a path such as "." that names the destination itself.
  if (names_a_folder(item.rel_path) || rel.empty())
    throw CommandError(
        fmt::format("Failed to write: {} names a folder, not a file", display_path(dest.resolved / item.rel_path)));
  if (landing) refuse_app_owned_file(*landing, app);
}

}  // namespace

// Per-item problems are collected in `failed` and never thrown, so one bad item does not stop the
// others. A failure to open the destination is kept and reported for each item only after that
// item's own refusal checks.
LiftResult apply_lift(AppState& state, AppHandle& app, const std::vector<LiftItem>& items,
                      const std::string& dest_project_path) {
  refuse_nul_in_path(dest_project_path);
  const GuardedPath guarded = open_guarded_path(state, app, dest_project_path);
  // Opened once below its root and judged as a project folder where it was opened (the data
  // folder too is a root of the guard, so the guard alone would let a destination swapped for
  // a link to it through); every item is written relative to it, a link inside followed, one
  // leading out refused.
  std::optional<ProjectFolder> dest;
  std::string dest_error;
  try {
    dest = open_guarded_destination(state, guarded);
  } catch (const ProjectFileError& e) {
    dest_error = e.what();
  }
  LiftResult result;
  // Every write goes through this watch, so overwrites of tracked files are seen.
  drift::OverwriteWatch watch(*state.db, drift::folder_rule_of(state));
  WriteOptions options;
  options.look = &watch;
  for (const auto& item : items) {
    auto fail = [&](std::string error) { result.failed.push_back({item.rel_path, std::move(error)}); };
    // The item holds no text of its file; writing it would leave an empty file in its place.
    if (item.content_too_large) {
      fail(fmt::format("Not copied: the source file is larger than {} MiB, too large to lift; nothing was written",
                       kMaxLiftedTextBytes >> 20));
      continue;
    }
    fs::path rel;
    try {
      rel = item_path(item.rel_path);
      refuse_item(item, rel, guarded, app);
    } catch (const CommandError& e) {
      fail(e.what());
      continue;
    }
    if (!dest) {
      fail(fmt::format("Failed to create dir: {}", dest_error));
      continue;
    }
    UniqueFd folder;
    try {
      // The true flag and the failure text show that missing parent folders are made here.
      folder = dest->open_folder(rel.parent_path(), true);
    } catch (const ProjectFileError& e) {
      fail(fmt::format("Failed to create dir: {}", e.what()));
      continue;
    }
    try {
      dest->write_in(folder.get(), rel.parent_path().native(), rel.filename().native(), item.content, options);
    } catch (const ProjectFileError& e) {
      fail(fmt::format("Failed to write: {}", e.what()));
      continue;
    }
    // copied shows the path as named below the destination, not where a link inside led the write.
    const fs::path target = guarded.resolved / rel;
    result.copied.push_back(display_path(target));
  }
  // A lift into a tracked file is not drift: its row takes the lifted text.
  watch.accept();
  watch.announce(app);
  return result;
}

// ---- plan_lift_targets ----

void to_json(Json& j, const LiftTarget& v) {
  // Optional members become JSON through optional_json; refused carries the refusal text when the
  // path would not be written.
  j = Json::object();
  j["rel_path"] = v.rel_path;
  j["exists"] = v.exists;
  j["lands_at"] = optional_json(v.lands_at);
  j["replaces"] = optional_json(v.replaces);
  j["replaces_size"] = v.replaces_size;
  j["replaces_too_large"] = v.replaces_too_large;
  j["group"] = v.group;
  j["refused"] = optional_json(v.refused);
}

namespace {

// What is at one relative path of the destination now, and where a write there would land
// (absolute; the path as named when a link's way cannot be followed).
LiftTarget look_at_target(const GuardedPath& dest, const AppHandle& app, const std::string& rel_path,
                          fs::path& landing) {
  LiftTarget t;
  t.rel_path = rel_path;
  landing = dest.resolved / rel_path;
  fs::path rel;
  try {
    rel = item_path(rel_path);
    // The same refusals apply as in apply_lift, judged on an item with empty content.
    refuse_item(LiftItem{rel_path, {}, false}, rel, dest, app);
  } catch (const CommandError& e) {
    t.refused = e.what();
    return t;
  }
  landing = (dest.resolved / rel).lexically_normal();
  const fs::path below_root = dest.rel / rel;
  t.exists = dest.root.entry_kind(below_root) != EntryKind::Missing;
  // A target that does not exist yet gets no lands_at or replaces.
  if (!t.exists) return t;
  if (const auto place = landing_place(dest.root, below_root)) {
    if (*place != landing) {
      const fs::path shown = place->lexically_relative(dest.resolved);
      // lands_at is shown relative to the destination when it lies inside it, and absolute
      // otherwise.
      t.lands_at = display_path(shown.empty() || *shown.begin() == ".." ? *place : shown);
      landing = *place;
    }
  }
  const BoundedRead current = dest.root.read_up_to(below_root, kMaxCarriedTextBytes);
  t.replaces_size = current.size;
  t.replaces_too_large = current.too_large;
  if (current.text && !current.too_large) t.replaces = lossy_utf8(*current.text);
  return t;
}

}  // namespace

// Repeated paths are listed once. group is the index of the first target landing at the same
// place. Example: "a.md" and a link "b.md" to it both get group 0, so two items would write one
// file.
std::vector<LiftTarget> plan_lift_targets(AppState& state, AppHandle& app, const std::vector<std::string>& rel_paths,
                                          const std::string& dest_project_path) {
  refuse_nul_in_path(dest_project_path);
  const GuardedPath dest = open_guarded_path(state, app, dest_project_path);
  std::vector<LiftTarget> targets;
  std::set<std::string_view> seen;
  std::map<fs::path, uint64_t> group_of_landing;
  for (const auto& rel_path : rel_paths) {
    if (!seen.insert(rel_path).second) continue;
    fs::path landing;
    LiftTarget t = look_at_target(dest, app, rel_path, landing);
    t.group = group_of_landing.try_emplace(landing, targets.size()).first->second;
    targets.push_back(std::move(t));
  }
  return targets;
}

// Each command is registered under its name with its argument keys. Only llm_plan_lift, which
// waits on the network, is asynchronous.
void register_lift_commands(CommandTable& t) {
  using K = CommandKind;
  t.add("compare_projects", K::Synchronous, compare_projects, {"projectIds"});
  t.add("collect_source_artifacts", K::Synchronous, collect_source_artifacts, {"sourcePath"});
  t.add("scan_artifact_references", K::Synchronous, scan_artifact_references,
        {"artifacts", "sourceName", "sourcePath", "destName", "destPath"});
  t.add("llm_plan_lift", K::Asynchronous, llm_plan_lift,
        {"artifacts", "sourceName", "sourcePath", "destName", "destPath"});
  t.add("apply_lift", K::Synchronous, apply_lift, {"items", "destProjectPath"});
  t.add("plan_lift_targets", K::Synchronous, plan_lift_targets, {"relPaths", "destProjectPath"});
  // The boilerplate and bootstrap commands are registered into the same table.
  register_boilerplate_commands(t);
  register_bootstrap_commands(t);
}

}  // namespace dm::lift
