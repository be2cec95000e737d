/*
 * Turns tracked project files into library skills through two commands that follow the same path.
 * Ids are looked up under one database lock, each file is then read and parsed into an
 * IncomingArtifact with no lock held, and the lock is taken again to compare with or write to the
 * library. detect_library_conflicts reports items whose name matches a library skill but whose
 * body or description differs. sync_to_library applies one action per item and counts the
 * outcomes. Blocks written by our own deploys are stripped before parsing, and a file that is then
 * blank is left out.
 */
#include "projects/library_sync.h"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "app/command_table.h"
#include "app/guarded_paths.h"
#include "context/merge_blocks.h"
#include "library/skill_rows.h"
#include "projects/inventory.h"
#include "projects/project_rows.h"
#include "projects/scanner.h"
#include "settings/providers.h"
#include "util/credential_files.h"
#include "util/files.h"
#include "util/frontmatter.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"
#include "util/yaml.h"

namespace dm::projects {
namespace fs = std::filesystem;

namespace {

// A byte count, not a character count; truncate_preview may keep fewer bytes so that it ends on a
// whole UTF-8 character.
constexpr size_t kPreviewBytes = 4000;

// The file name of a path text and the name of the folder holding it, when they exist.
std::pair<std::optional<std::string_view>, std::optional<std::string_view>> name_and_folder(std::string_view path) {
  const auto name = path_file_name(path);
  // With no file name, both halves of the pair come back empty.
  if (!name) return {};
  const auto parts = path_components(path);
  std::optional<std::string_view> folder;
  // The folder is the second-to-last component, so a bare "SKILL.md" has none, and
  // "skills/pdf/SKILL.md" gives "pdf".
  if (parts.size() >= 2) folder = path_file_name(parts[parts.size() - 2]);
  return {name, folder};
}

// Case-insensitive: "SKILL", "Skill" and "skill" all match.
bool is_skill_stem(std::string_view stem) { return ascii_lower(stem) == "skill"; }

bool is_credential_item(const InventoryItem& item) {
  // Either path can mark a credential file, and the check needs no read of the file.
  return is_credential_file(fs::path(item.abs_path)) || is_credential_file(fs::path(item.rel_path));
}

// The item's file as UTF-8 text, read without the database lock: judged by the path guard and
// read through the door below the allowed root that holds it, so a link that leads out of it,
// a FIFO or a device is refused. Throws with the path and the reason it cannot be read.
std::string read_item_text(const InventoryItem& item, const GuardedRoots& guard) {
  // Checked before the guard opens anything, so a credential file is never opened.
  if (is_credential_item(item)) throw CommandError("credential files are never imported as text");
  const GuardedPath guarded = guard.open(item.abs_path);
  std::string text = guarded.root.read(guarded.rel);
  // Invalid UTF-8 throws rather than being repaired, so the caller treats the item as unreadable.
  if (!is_valid_utf8(text)) throw CommandError("stream did not contain valid UTF-8");
  // Blocks our own deploys wrote are copies of library items: they never come back.
  return strip_deployed_blocks(text);
}

// A shared file that holds nothing but deployed blocks has nothing of the user's to collect.
bool nothing_of_the_users(std::string_view text) { return trim_unicode(text).empty(); }

// One lookup per id under a single lock. An unknown id gives an empty slot, so the result stays
// aligned index for index with ids.
std::vector<std::optional<InventoryItem>> load_items(AppState& state, const std::vector<std::string>& ids) {
  std::vector<std::optional<InventoryItem>> out;
  out.reserve(ids.size());
  auto db = state.lock_db();
  for (const auto& id : ids) out.push_back(find_inventory_item(*db, id));
  return out;
}

std::string library_kind(const InventoryItem& item) {
  // An artifact type that the settings cannot normalize is stored as "skill".
  return settings::normalize_artifact_kind(item.artifact_type).value_or("skill");
}

// Inserts a library skill made from a project file.
void import_item_as_skill(db::Connection& c, std::string_view name, std::string_view description, std::string_view body,
                          std::string_view kind) {
  // Every skill made here gets the same fixed author and license. A DbError from the insert
  // reaches the caller, which counts the item as skipped.
  library::insert_skill(c, {.name = name,
                            .description = description,
                            .body = body,
                            .author = "vellomar",
                            .license = "MIT",
                            .artifact_type = kind});
}

}  // namespace

void to_json(Json& j, const FieldDiff& d) {
  j = Json::object();
  j["field"] = d.field;
  j["local"] = d.local;
  j["incoming"] = d.incoming;
}

void to_json(Json& j, const LibraryConflict& c) {
  j = Json::object();
  j["inventory_item_id"] = c.inventory_item_id;
  j["local_skill_id"] = c.local_skill_id;
  j["artifact_name"] = c.artifact_name;
  j["field_diffs"] = c.field_diffs;
}

void to_json(Json& j, const LibrarySyncResult& r) {
  j = Json::object();
  j["imported_count"] = r.imported_count;
  j["replaced_count"] = r.replaced_count;
  j["kept_both_count"] = r.kept_both_count;
  j["skipped_count"] = r.skipped_count;
  j["errors"] = r.errors;
}

namespace {

using args::require_object;

}  // namespace

// Both members are required; a non-object or a missing member fails through the args helpers.
void from_json(const Json& j, SyncResolution& r) {
  require_object(j, "SyncResolution");
  r.item_id = args::decode<std::string>(args::required_member(j, "item_id"));
  r.action = args::decode<std::string>(args::required_member(j, "action"));
}

void from_json(const Json& j, SyncPlan& p) {
  require_object(j, "SyncPlan");
  // Resolutions may name ids that are not in item_ids; sync_to_library only looks up resolutions
  // for the listed ids.
  p.item_ids = args::required_member(j, "item_ids").get<std::vector<std::string>>();
  p.resolutions = args::required_member(j, "resolutions").get<std::vector<SyncResolution>>();
}

std::string first_heading_title(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_unicode(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line == "---") continue;
    // Any first non-blank line counts, heading or not. For "---\n\n## Intro \n", the "---" and
    // blank lines are skipped and "Intro" is returned. A line made only of "#"s yields an empty
    // title rather than moving on.
    std::string_view title = line;
    while (title.starts_with('#')) title.remove_prefix(1);
    return std::string(trim_unicode(title));
  }
  // Text that is blank or holds only "---" lines has no title.
  return "";
}

std::string truncate_preview(std::string_view text) {
  if (text.size() <= kPreviewBytes) return std::string(text);
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on the first byte of a
  // character. If a 3-byte character starts at byte 3999, the byte at 4000 is a continuation byte,
  // cut becomes 3999, and the whole character is dropped.
  size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The ellipsis adds three UTF-8 bytes, so a preview can be up to 4003 bytes long.
  return fmt::format("{}…", text.substr(0, cut));
}

IncomingArtifact incoming_artifact(std::string_view rel_path, std::string_view abs_path, std::string_view text) {
  IncomingArtifact in;
  const auto [file_name, folder] = name_and_folder(rel_path);
  if (!file_name) {
    // A path with no file name is used whole as the name.
    in.name = lossy_utf8(rel_path);
  } else {
    in.name = file_stem(lossy_utf8(*file_name));
    // A skill file is named after the folder that holds it (skills/pdf/SKILL.md is "pdf").
    if (is_skill_stem(in.name)) {
      // A relative path with no folder, such as "SKILL.md", falls back to the folder of the
      // absolute path.
      const auto holder = folder ? folder : name_and_folder(abs_path).second;
      if (holder) in.name = lossy_utf8(*holder);
    }
  }

  std::optional<std::string> description;
  const auto pieces = frontmatter_splitn(text);
  // Three pieces means the text splits around a frontmatter block, with the middle piece parsed as
  // YAML; any other split leaves the whole text as body.
  if (pieces.size() == 3) {
    in.body = strip_frontmatter(text);
    try {
      if (const auto doc = yaml::parse_first_document(pieces[1])) {
        // An empty or non-string frontmatter name keeps the name taken from the path.
        if (const yaml::Node* name = (*doc)->get("name"); name && name->is_string() && !name->value.empty()) {
          in.name = name->value;
        }
        // A string description is kept even when empty, so an empty frontmatter description does
        // not fall back to the heading.
        if (const yaml::Node* d = (*doc)->get("description"); d && d->is_string()) description = d->value;
      }
    } catch (const yaml::ParseError&) {
      description.reset();  // unreadable frontmatter: names come from the path and the body
    }
  } else {
    in.body = std::string(text);
  }
  // The heading fallback reads the stripped body, so a line inside the frontmatter is never picked
  // as the title.
  in.description = description ? *description : first_heading_title(in.body);
  return in;
}

std::vector<LibraryConflict> detect_library_conflicts(AppState& state, const AppHandle& app,
                                                      const std::vector<std::string>& item_ids) {
  // Slots for unknown ids stay empty and are skipped below; only found items can be reported.
  const auto items = load_items(state, item_ids);

  // Files are read without the database lock.
  const GuardedRoots guard(state, app);
  std::vector<std::pair<const InventoryItem*, IncomingArtifact>> incoming;
  for (const auto& item : items) {
    // Credential items are dropped before any read, so they produce neither a log line nor a
    // conflict.
    if (!item || is_credential_item(*item)) continue;
    std::string text;
    try {
      text = read_item_text(*item, guard);
      // Text that is blank once deployed blocks are stripped is not compared.
      if (nothing_of_the_users(text)) continue;
    } catch (const std::exception& e) {
      // An unreadable or refused file counts as empty; the comparison goes on without it.
      log::debug("vellomar_lib::commands::library_sync", "{} read as empty: {}", lossy_utf8(item->abs_path), e.what());
      text.clear();
    }
    // The pointer refers into items, which does not change after this point, so it stays valid for
    // the locked pass. A file that failed to read still yields an artifact, named from its path,
    // with an empty body and description.
    incoming.emplace_back(&*item, incoming_artifact(item->rel_path, item->abs_path, text));
  }

  std::vector<LibraryConflict> conflicts;
  auto db = state.lock_db();
  for (const auto& [item, in] : incoming) {
    // Matching is by name only; an item with no library skill of that name is never a conflict.
    const std::optional<library::Skill> skill = library::find_skill_id_by_name(*db, in.name);
    if (!skill) continue;
    LibraryConflict conflict{item->id, skill->id, in.name, {}};
    if (skill->body != in.body) {
      // Only the bodies are shortened for the preview; descriptions go in whole.
      conflict.field_diffs.push_back({"body", truncate_preview(skill->body), truncate_preview(in.body)});
    }
    // An empty incoming description is never a difference, so a file without one does not clash
    // with a skill that has one.
    if (!in.description.empty() && in.description != skill->description) {
      conflict.field_diffs.push_back({"description", skill->description, in.description});
    }
    // A name match with equal body and description is not reported.
    if (!conflict.field_diffs.empty()) conflicts.push_back(std::move(conflict));
  }
  return conflicts;
}

LibrarySyncResult sync_to_library(AppState& state, const AppHandle& app, const SyncPlan& plan) {
  // A later resolution for the same item id overwrites an earlier one.
  std::map<std::string, std::string> actions;
  for (const auto& r : plan.resolutions) actions[r.item_id] = r.action;

  const auto items = load_items(state, plan.item_ids);

  // Files are read without the database lock; a failure is reported in its item's turn.
  struct Loaded {
    std::optional<IncomingArtifact> incoming;
    std::string error;
    bool only_deployed_blocks = false;
  };
  // One slot per item, by index. A found item ends up with either incoming set,
  // only_deployed_blocks set, or an error text.
  std::vector<Loaded> loaded(items.size());
  {
    // The guard lives only inside this block, so it is gone before the database lock is taken.
    const GuardedRoots guard(state, app);
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i]) continue;
      try {
        const std::string text = read_item_text(*items[i], guard);
        if (nothing_of_the_users(text)) {
          loaded[i].only_deployed_blocks = true;
          continue;
        }
        loaded[i].incoming = incoming_artifact(items[i]->rel_path, items[i]->abs_path, text);
      } catch (const std::exception& e) {
        loaded[i].error = fmt::format("could not read {}: {}", items[i]->abs_path, e.what());
      }
    }
  }

  LibrarySyncResult result;
  auto db = state.lock_db();
  std::optional<std::vector<PortfolioProject>> portfolio;  // read once, when keep_both first needs it
  for (size_t i = 0; i < items.size(); ++i) {
    // plan.item_ids and items share indices, because load_items keeps one slot per id.
    const std::string& id = plan.item_ids[i];
    if (!items[i]) {
      result.errors.push_back(fmt::format("inventory item {} not found", id));
      ++result.skipped_count;
      continue;
    }
    // A file that is blank after stripping is skipped silently, with no error entry.
    if (loaded[i].only_deployed_blocks) {
      ++result.skipped_count;
      continue;
    }
    if (!loaded[i].incoming) {
      result.errors.push_back(std::move(loaded[i].error));
      ++result.skipped_count;
      continue;
    }
    const InventoryItem& item = *items[i];
    const IncomingArtifact& in = *loaded[i].incoming;
    const std::string kind = library_kind(item);
    const std::optional<library::Skill> existing =
        library::find_skill_id_by_name(*db, in.name);  // a failure ends the sync

    // By default, a name already in the library is skipped and a new one is imported. A resolution
    // overrides this, and "replace" with nothing to replace becomes "import". For example, an
    // existing "pdf" with no resolution gives skip, and "replace" for an unknown name gives
    // import.
    std::string action = existing ? "skip" : "import";
    if (auto it = actions.find(id); it != actions.end()) action = it->second;
    if (action == "replace" && !existing) action = "import";

    if (action == "replace") {
      try {
        library::SkillUpdate update;
        update.description = in.description;
        update.body = in.body;
        update.artifact_type = kind;
        // Only description, body and type are set in the update; the name is not part of it, and
        // the skill is addressed by its existing id.
        library::update_skill_record(*db, existing->id, update);
        ++result.replaced_count;
      } catch (const DbError& e) {
        result.errors.push_back(fmt::format("replace failed for {}: {}", in.name, e.what()));
        ++result.skipped_count;
      }
    } else if (action == "keep_both") {
      if (!portfolio) portfolio = list_portfolio_project_rows(*db);  // a failure ends the sync
      // keep_both also runs when no skill of this name exists. The copy is named after the item's
      // portfolio project when that project has a name, as in "pdf (from Website)"; otherwise it
      // is "pdf (imported)".
      std::string new_name = fmt::format("{} (imported)", in.name);
      for (const auto& project : *portfolio) {
        if (project.id == item.project_id && !project.name.empty()) {
          new_name = fmt::format("{} (from {})", in.name, project.name);
          break;
        }
      }
      try {
        import_item_as_skill(*db, new_name, in.description, in.body, kind);
        ++result.kept_both_count;
      } catch (const DbError& e) {
        result.errors.push_back(fmt::format("keep_both failed for {}: {}", in.name, e.what()));
        ++result.skipped_count;
      }
    } else if (action == "import") {
      try {
        import_item_as_skill(*db, in.name, in.description, in.body, kind);
        ++result.imported_count;
      } catch (const DbError& e) {
        result.errors.push_back(fmt::format("import failed for {}: {}", in.name, e.what()));
        ++result.skipped_count;
      }
    } else if (action == "skip") {
      ++result.skipped_count;
    } else {
      // Any other action string is reported and the item is skipped; the sync carries on with the
      // next item.
      result.errors.push_back(fmt::format("unknown action '{}' for item {}", action, id));
      ++result.skipped_count;
    }
  }
  // Each listed id adds one to exactly one counter, so on return the four counts sum to
  // item_ids.size().
  return result;
}

void register_library_sync_commands(CommandTable& table) {
  using K = CommandKind;
  // Each command reads one argument, under the key listed for it.
  table.add("detect_library_conflicts", K::Asynchronous, detect_library_conflicts, {"itemIds"});
  table.add("sync_to_library", K::Asynchronous, sync_to_library, {"plan"});
}

}  // namespace dm::projects
