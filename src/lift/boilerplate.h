// New projects from boilerplates: any folder can be the template of a new project. Its text
// files may hold {{NAME}} placeholders; the folder is copied into the new project's folder with
// the placeholders filled in, library artifacts are deployed into it for the chosen assistants
// through the shared deploy routine, and the folder is registered as a deployment project.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "deploy/records.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/project_files.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::lift {

struct BoilerplateVariable {
  std::string name;
  std::vector<std::string> files;
};

struct BoilerplateRequest {
  std::string boilerplate_path;
  std::string dest_path;
  std::string project_name;
  std::vector<std::string> artifact_ids;
  std::vector<std::string> platforms;
  std::vector<std::pair<std::string, std::string>> variables;
  bool overwrite = false;
};

struct BoilerplateResult {
  deploy::Project project;
  uint64_t files_copied = 0;
  uint64_t artifacts_deployed = 0;
  std::vector<std::string> failures;
};

void to_json(Json& j, const BoilerplateVariable& v);
void from_json(const Json& j, BoilerplateRequest& v);
void to_json(Json& j, const BoilerplateResult& v);

// One entry of a boilerplate walk, its path relative to the boilerplate folder.
struct BoilerplateEntry {
  enum class Kind { Folder, File, Link, Special };
  std::string rel_path;
  Kind kind;
  int folder = -1;         // the open folder it lies in, valid while it is visited
  std::string folder_rel;  // that folder's path relative to the boilerplate folder
  std::string name;
};

// How far a boilerplate walk goes before it stops with a text naming the limit met. A
// boilerplate is a template for one project; these are far above any real one.
struct BoilerplateLimits {
  uint64_t max_entries = 50'000;      // files, links and folders together
  size_t max_depth = 64;              // folder levels below the boilerplate folder
  uint64_t max_bytes = 256ull << 20;  // bytes of the files read
};

// What the folder rule and the walk need besides the paths: the user's home and data folder
// (none when unknown) and the limits.
struct BoilerplateContext {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> app_data_dir;
  BoilerplateLimits limits;
  const ReplaceLook* look = nullptr;  // looks at each file a copy replaces, right before the rename
};

// Counts what a walk has taken and stops it (CommandError naming the limit) once a limit is met.
class BoilerplateBudget {
 public:
  explicit BoilerplateBudget(const BoilerplateLimits& limits) : limits_(limits) {}
  void take_entries(uint64_t n);
  void enter_depth(size_t depth) const;
  uint64_t entries_left() const { return limits_.max_entries - entries_; }
  // The bytes a file may still have; take_bytes then counts what was read.
  uint64_t bytes_left() const { return limits_.max_bytes - bytes_; }
  void take_bytes(uint64_t n);
  [[noreturn]] void bytes_exceeded() const;

 private:
  BoilerplateLimits limits_;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
};

// Visits every entry below `root` at any depth, in byte order of names within each folder, a
// folder before its contents, holding only the folders on the way down open. Links are listed,
// never followed; anything named ".git" is left out with everything below it; a folder that
// cannot be listed or opened (a folder swapped for a link leading out) gives no entries. Stops
// with the budget's text when a limit is met.
void walk_boilerplate(const ProjectFolder& root, BoilerplateBudget& budget,
                      const std::function<void(const BoilerplateEntry&)>& visit);

std::vector<BoilerplateVariable> detect_boilerplate_variables(AppState& state, const std::string& boilerplate_path);

// Counts of the copy step alone (without deploys or registration).
struct BoilerplateCopy {
  uint64_t files_copied = 0;
  std::vector<std::string> skipped;  // texts for entries that were not copied
};

// Checks the source and destination and copies the boilerplate into it; throws CommandError
// with the command's texts. `values` fill the placeholders (a name given twice keeps its last
// value).
BoilerplateCopy copy_boilerplate(const std::string& boilerplate_path, const std::string& dest_path,
                                 const std::vector<std::pair<std::string, std::string>>& values, bool overwrite,
                                 const BoilerplateContext& context = {});

BoilerplateResult create_project_from_boilerplate(AppState& state, AppHandle& app, const BoilerplateRequest& req);

void register_boilerplate_commands(CommandTable& table);

}  // namespace dm::lift
