// Lift and shift: carrying AI coding artifacts from one project into another. Portfolio
// projects are compared by their tracked artifacts; a source folder's artifacts are listed
// with their text; mentions of the source project are found line by line (the type-based
// mode) or a model plans the move and rewrites the texts (the Smart mode); the final texts
// are written into the destination under the path guard. Nothing here writes to the database.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "context/context_files.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::lift {

// ---- Comparing portfolio projects ----

struct ContentDrift {
  std::string name;
  std::vector<std::pair<std::string, std::string>> variants;  // (project label, content hash)
};

struct MissingArtifact {
  std::string name;
  std::vector<std::string> present_in;
  std::vector<std::string> missing_from;
};

struct DriftComparison {
  uint64_t project_count = 0;
  uint64_t total_unique_artifacts = 0;
  uint64_t shared_artifacts = 0;
  uint64_t in_sync_count = 0;
  std::vector<ContentDrift> content_drift;
  std::vector<MissingArtifact> missing;
  bool fully_in_sync = false;
  int32_t reconcile_minutes = 0;
  int32_t maintenance_minutes_per_change = 0;
};

void to_json(Json& j, const ContentDrift& v);
void to_json(Json& j, const MissingArtifact& v);
void to_json(Json& j, const DriftComparison& v);

// The key an inventory item is compared under: its file stem lower-cased, or for a file
// named skill.* or agent.* its folder's name (skills/deploy/SKILL.md gives "deploy").
std::string artifact_compare_key(std::string_view rel_path);

// One compared project: its id (what keeps two projects apart) and the label shown for it.
struct ComparedProject {
  std::string id;
  std::string label;
  // (key, content hash) of each included inventory item.
  std::vector<std::pair<std::string, std::string>> items;
};

// The comparison itself, over projects already loaded.
DriftComparison compare_loaded_projects(const std::vector<ComparedProject>& projects);

DriftComparison compare_projects(AppState& state, const std::optional<std::vector<std::string>>& project_ids);

// ---- Source artifacts and references ----

// The most text lift and shift carries per file. It writes the text it was given, so a file it
// collects comes whole or is marked too large, never cut to what a view would show (views
// carry kMaxCarriedTextBytes).
inline constexpr uint64_t kMaxLiftedTextBytes = 16u << 20;

// The source folder's artifacts with their whole text, up to kMaxLiftedTextBytes per file.
std::vector<ArtifactContent> collect_source_artifacts(AppState& state, const AppHandle& app,
                                                      const std::string& source_path);

struct ReferenceFinding {
  std::string artifact_path;
  std::string kind;  // "path" or "name"
  std::string matched;
  std::string suggested_replacement;
  uint64_t line = 0;
};

void to_json(Json& j, const ReferenceFinding& v);

std::vector<ReferenceFinding> scan_artifact_references(const std::vector<ArtifactContent>& artifacts,
                                                       const std::string& source_name, const std::string& source_path,
                                                       const std::string& dest_name, const std::string& dest_path);

// ---- The Smart mode ----

struct ArtifactRewrite {
  std::string artifact_path;
  std::string rewritten_content;
};

struct LiftPlan {
  std::vector<std::string> selected_artifact_paths;
  std::vector<ArtifactRewrite> rewrites;
  // What was changed in the model's plan before it was handed on (paths left out).
  std::vector<std::string> notes;
  // Paths of the artifacts that were not sent because their text was too large to collect.
  std::vector<std::string> left_out;
};

// Leaves out of the plan every path (selected or rewritten) that names no artifact that was
// sent, with one note per path left out: the model may answer about files it never saw.
void drop_unsent_paths(LiftPlan& plan, const std::vector<ArtifactContent>& sent);

void to_json(Json& j, const ArtifactRewrite& v);
void to_json(Json& j, const LiftPlan& v);

inline constexpr std::string_view kLiftModel = "claude-sonnet-4-6";
inline constexpr int kLiftMaxTokens = 8192;
inline constexpr std::size_t kLiftMaxArtifactBytes = 600'000;
inline constexpr std::chrono::seconds kLiftTimeout{120};
extern const std::string_view kLiftSystemPrompt;

// The user text and the request body sent for a set of artifacts.
std::string lift_user_text(const std::vector<ArtifactContent>& artifacts, std::string_view source_name,
                           std::string_view source_path, std::string_view dest_name, std::string_view dest_path);
Json lift_request_body(const std::vector<ArtifactContent>& artifacts, std::string_view source_name,
                       std::string_view source_path, std::string_view dest_name, std::string_view dest_path);

// The plan cut out of the model's reply text and parsed; throws CommandError with the
// command's texts. A member given twice is an error.
LiftPlan parse_lift_plan(std::string_view reply);

LiftPlan plan_lift(const AppHandle& app, const std::vector<ArtifactContent>& artifacts, const std::string& source_name,
                   const std::string& source_path, const std::string& dest_name, const std::string& dest_path,
                   std::chrono::milliseconds timeout);

LiftPlan llm_plan_lift(AppHandle& app, const std::vector<ArtifactContent>& artifacts, const std::string& source_name,
                       const std::string& source_path, const std::string& dest_name, const std::string& dest_path);

// ---- Writing into the destination ----

struct LiftItem {
  std::string rel_path;
  std::string content;
  // The source file was too large to collect (its artifact came marked): nothing is written.
  bool content_too_large = false;
};

struct LiftFailure {
  std::string rel_path;
  std::string error;
};

struct LiftResult {
  std::vector<std::string> copied;
  std::vector<LiftFailure> failed;
};

void from_json(const Json& j, LiftItem& v);
void to_json(Json& j, const LiftFailure& v);
void to_json(Json& j, const LiftResult& v);

LiftResult apply_lift(AppState& state, AppHandle& app, const std::vector<LiftItem>& items,
                      const std::string& dest_project_path);

// ---- What the writes would replace ----

// Where one planned file lands in the destination and what is there now, for the plan the user
// ticks items in before anything is written.
struct LiftTarget {
  std::string rel_path;
  // Something is already at rel_path in the destination (a file, a folder or a link).
  bool exists = false;
  // The path below the destination a link inside it leads the write to; none when the write
  // lands at rel_path itself (or leads out, where the write is refused).
  std::optional<std::string> lands_at;
  // The text the write would replace, when it is a readable text file of at most
  // kMaxCarriedTextBytes; replaces_size is its size in bytes whenever a file is there.
  std::optional<std::string> replaces;
  uint64_t replaces_size = 0;
  bool replaces_too_large = false;
  // Targets with the same group land in the same file: the index of the first of them.
  uint64_t group = 0;
  // Why the item would not be written (a path that leads out, a refused file); none otherwise.
  std::optional<std::string> refused;
};

void to_json(Json& j, const LiftTarget& v);

// One target per distinct relative path, in the order first given.
std::vector<LiftTarget> plan_lift_targets(AppState& state, AppHandle& app, const std::vector<std::string>& rel_paths,
                                          const std::string& dest_project_path);

// Registers the lift, boilerplate and bootstrap commands.
void register_lift_commands(CommandTable& table);

}  // namespace dm::lift
