#include "library/folder_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "library/skill_markdown.h"
#include "library/skill_rows.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/log.h"
#include "util/path_guard.h"
#include "util/project_files.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace dm::library {
namespace fs = std::filesystem;

namespace {

// The walk of one chosen folder, through the door that opened it. Files are read as they are
// found, from the folder the listing came from, so nothing is looked up by its path again.
class ImportWalk {
 public:
  ImportWalk(const ProjectFolder& folder, const ImportLimits& limits, LongTask* task)
      : folder_(folder), limits_(limits), task_(task) {}

  // The folder open at `fd`, which lies at `rel` below the chosen one.
  void walk(int fd, const std::string& rel, size_t depth) {
    if (depth > limits_.max_depth) {
      refuse_larger(fmt::format("is nested more than {} folders deep", limits_.max_depth));
    }
    std::vector<ListedEntry> children;
    try {
      // One past what the budget still allows, to learn that the folder holds more.
      const uint64_t left = limits_.max_entries - entries_;
      children = folder_.list_open(fd, rel, static_cast<size_t>(std::min<uint64_t>(left + 1, SIZE_MAX)));
    } catch (const ProjectFileError& e) {
      log::debug(log::target::commands_library, "import skipped {}", e.what());
      return;
    }
    entries_ += children.size();
    if (entries_ > limits_.max_entries) {
      refuse_larger(fmt::format("holds more than {} files and folders", limits_.max_entries));
    }
    for (const ListedEntry& child : children) {
      const std::string child_rel = rel.empty() ? child.name : rel + "/" + child.name;
      if (task_) {
        task_->check();
        task_->advance(display_path(folder_.shown_path(child_rel)));
      }
      switch (child.kind) {
        case EntryKind::Folder: enter(fd, rel, child.name, child_rel, depth); break;
        case EntryKind::Regular: take_file(fd, rel, child.name); break;
        case EntryKind::Link: take_link(fd, rel, child.name); break;
        default: break;  // a FIFO, socket or device is never opened
      }
    }
  }

  // A file in the folder open at `fd`, read when its name is importable.
  void take_file(int fd, const std::string& rel, const std::string& name) {
    if (!has_importable_name(name)) return;
    try {
      FileFacts facts;
      const UniqueFd file = folder_.open_file_in(fd, rel, name, &facts);
      take_bytes(facts.size);
      FileRead read = read_open_file_whole(file.get());
      if (!read.ok()) {
        log::debug(log::target::commands_library, "import skipped {}: {}", display_path(folder_.shown_path(rel) / name),
                   read.error_text);
        return;
      }
      // Where the opened file really is keys its record: a link's target for a link.
      const auto real = open_folder_path(file.get());
      if (!real || !is_valid_utf8(real->native())) return;
      files_.push_back({real->native(), std::move(*read.bytes)});
    } catch (const ProjectFileError& e) {
      skipped(e.what(), e.fault() == ProjectFileFault::LinkOutside);
    }
  }

  std::vector<ImportableFile> take_files() { return std::move(files_); }

 private:
  void enter(int fd, const std::string& rel, const std::string& name, const std::string& child_rel, size_t depth) {
    // No path below a folder whose name is not UTF-8 can be imported; it is not read.
    if (!is_valid_utf8(name)) return;
    UniqueFd child;
    try {
      child = folder_.open_child_folder(fd, rel, name, false);
    } catch (const ProjectFileError& e) {
      skipped(e.what(), e.fault() == ProjectFileFault::LinkOutside);
      return;
    }
    walk(child.get(), child_rel, depth + 1);
  }

  // A link is taken when it leads to a regular file inside the chosen folder; a linked folder
  // is not entered, and a link that leads out is skipped with a line in the log.
  void take_link(int fd, const std::string& rel, const std::string& name) {
    if (!has_importable_name(name)) return;
    const FileFacts facts = folder_.stat_in(fd, rel, name);
    if (facts.kind == EntryKind::LinkOutside) {
      skipped(facts.error_text, true);
    } else if (facts.kind == EntryKind::Regular) {
      take_file(fd, rel, name);
    }
  }

  static void skipped(const std::string& why, bool leads_out) {
    if (leads_out) {
      log::info(log::target::commands_library, "import skipped {}", why);
    } else {
      log::debug(log::target::commands_library, "import skipped {}", why);
    }
  }

  void take_bytes(uint64_t n) {
    bytes_ += n;
    if (bytes_ > limits_.max_bytes) refuse_larger(fmt::format("holds more than {} bytes of files", limits_.max_bytes));
  }

  [[noreturn]] void refuse_larger(const std::string& what) const {
    throw CommandError(
        fmt::format("Refused to import {}: it {}; choose a smaller folder", display_path(folder_.shown()), what));
  }

  const ProjectFolder& folder_;
  const ImportLimits& limits_;
  LongTask* task_;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
  std::vector<ImportableFile> files_;
};

[[noreturn]] void refuse_source(const fs::path& shown, const std::string& why) {
  throw CommandError(fmt::format("Refused to import {}: {}", display_path(shown), why));
}

[[noreturn]] void cannot_read(const fs::path& shown, int err) {
  throw CommandError(fmt::format("cannot read folder {}: {}", display_path(shown), os_error_text(err)));
}

// The folder at `real`, opened once without a link on the way; none when it is no folder.
std::optional<ProjectFolder> open_chosen_folder(const fs::path& real, const fs::path& shown) {
  try {
    return ProjectFolder::open_resolved(real, false, shown);
  } catch (const ProjectFileError& e) {
    if (e.fault() == ProjectFileFault::NotFolder) return std::nullopt;
    if (e.fault() == ProjectFileFault::LinkOutside) throw CommandError(e.what());
    cannot_read(shown, e.error());
  }
}

// A chosen file: its folder opened once, and the file itself read from there alone.
std::vector<ImportableFile> collect_chosen_file(const fs::path& real, const fs::path& shown,
                                                const ImportContext& context) {
  std::optional<ProjectFolder> parent = open_chosen_folder(real.parent_path(), shown.parent_path());
  if (!parent) cannot_read(shown, ENOTDIR);
  const std::string name = real.filename().native();
  const FileFacts facts = parent->stat_in(parent->fd(), "", name);
  if (facts.kind == EntryKind::Missing) cannot_read(shown, ENOENT);
  if (facts.kind == EntryKind::LinkOutside) throw CommandError(facts.error_text);
  if (facts.kind != EntryKind::Regular) {
    throw CommandError(fmt::format("cannot import {}: not a folder or a file", display_path(shown)));
  }
  if (auto why = source_path_refusal((parent->real() / name).native(), context.home, context.app_data_dir)) {
    refuse_source(shown, *why);
  }
  ImportWalk walk(*parent, context.limits, nullptr);
  walk.take_file(parent->fd(), "", name);
  return walk.take_files();
}

}  // namespace

bool has_importable_name(std::string_view name) {
  const std::string ext = fs::path(std::string(name)).extension().native();
  return ext == ".md" || ext == ".skill";
}

std::vector<ImportableFile> collect_importable_files(const std::string& path, const ImportContext& context,
                                                     LongTask* task) {
  std::error_code ec;
  fs::path shown = fs::absolute(fs::path(path), ec);
  if (ec) shown = fs::path(path);
  // Judged as written and where its links lead, before anything below it is opened.
  if (auto why = source_path_refusal(shown.native(), context.home, context.app_data_dir)) refuse_source(shown, *why);
  const fs::path real = fs::canonical(shown, ec);
  if (ec) cannot_read(shown, ec.value());

  std::optional<ProjectFolder> folder = open_chosen_folder(real, shown);
  if (!folder) return collect_chosen_file(real, shown, context);
  // Judged again where it was opened: a folder swapped between the judgement and the open.
  if (auto why = source_path_refusal(folder->real().native(), context.home, context.app_data_dir)) {
    refuse_source(shown, *why);
  }
  ImportWalk walk(*folder, context.limits, task);
  walk.walk(folder->fd(), "", 0);
  return walk.take_files();
}

std::vector<SkillMeta> import_from_directory(AppState& state, const std::string& path, LongTask* task) {
  refuse_nul_in_path(path);
  refuse_file_system_root(path, "import");

  // Walk and parse before the database is taken, so other commands wait only for the writes.
  std::vector<Skill> parsed;
  const ImportContext context{state.env().home, state.app_data_dir, ImportLimits{}};
  for (const ImportableFile& file : collect_importable_files(path, context, task)) {
    if (task) task->check();
    try {
      parsed.push_back(parse_skill_bytes(file.bytes, file.path));
    } catch (const std::exception& e) {
      log::debug(log::target::commands_library, "import skipped {}: {}", lossy_utf8(file.path), e.what());
    }
  }

  std::vector<SkillMeta> result;
  auto db = state.lock_db();
  // One transaction for the run, a savepoint per file: each file's rows go in whole or not at
  // all, and the run costs one commit instead of one per file.
  db::Transaction tx(*db);
  for (const Skill& skill : parsed) {
    const std::string& file_path = *skill.file_path;
    std::optional<Skill> existing;
    try {
      existing = find_skill_id_by_file_path(*db, file_path);
    } catch (const DbError&) {
      // The lookup's failure ends the run; the files handled before stay stored if they can.
      try {
        tx.commit();
      } catch (const DbError& commit_failed) {
        log::warn(log::target::commands_library, "keeping the files imported before failed: {}", commit_failed.what());
      }
      throw;
    }

    db->execute_batch("SAVEPOINT import_file");
    try {
      Skill stored;
      if (!existing) {
        stored = insert_skill(*db, {.name = skill.name,
                                    .description = skill.description,
                                    .body = skill.body,
                                    .platforms = skill.platforms,
                                    .triggers = skill.triggers,
                                    .tags = skill.tags,
                                    .author = skill.author,
                                    .license = skill.license,
                                    .source_url = skill.source_url,
                                    .artifact_type = skill.artifact_type});
        const UtcTime now = UtcTime::now();
        db->prepare("UPDATE skills SET file_path = ?1, updated_at = ?2 WHERE id = ?3")
            .bind_all(file_path, format_rfc3339(now), stored.id)
            .execute();
        stored.file_path = file_path;
        stored.updated_at = now;
      } else {
        SkillUpdate update;
        update.name = skill.name;
        update.description = skill.description;
        update.body = skill.body;
        update.platforms = skill.platforms;
        update.triggers = skill.triggers;
        update.tags = skill.tags;
        update.version = skill.version;
        update.artifact_type = skill.artifact_type;
        stored = update_skill_record(*db, existing->id, update);
      }
      db->execute_batch("RELEASE import_file");
      result.push_back(skill_meta_from_skill(stored));
    } catch (const DbError& e) {
      db->execute_batch("ROLLBACK TO import_file; RELEASE import_file");
      log::debug(log::target::commands_library, "import skipped {}: {}", lossy_utf8(file_path), e.what());
    }
  }
  tx.commit();
  return result;
}

}  // namespace dm::library
