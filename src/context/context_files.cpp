/*
 * Collects the assistants' context files in one project folder. kContextSources lists every place
 * to look, built from each assistant layout. `collect_context_files` stats each place through the
 * ProjectFolder: a link leading out is only noted, a single file is read directly, and a folder is
 * listed one level deep, where a sub-folder gives at most one entry file. `take` does the bounded
 * read and drops credential files, unreadable files and text that is not UTF-8. `to_json` and
 * `from_json` convert ArtifactContent records.
 */
#include "context/context_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "app/command_table.h"
#include "util/assistant_layouts.h"
#include "util/credential_files.h"
#include "util/files.h"
#include "util/path_guard.h"
#include "util/utf8.h"

namespace dm {
namespace fs = std::filesystem;

namespace {

// Per assistant, in table order: its settings file, instruction file, skills, agents, rules
// and commands folders, MCP files, system prompt and older location.
std::vector<ContextSource> context_sources() {
  std::vector<ContextSource> out;
  // Fields a layout leaves empty, or a kind it lacks, add no source.
  auto add = [&](std::string_view rel, bool folder, std::string_view kind, std::string provider) {
    if (!rel.empty() && !kind.empty()) out.push_back({rel, folder, kind, std::move(provider)});
  };
  for (const AssistantLayout& l : kAssistantLayouts) {
    const std::string id(l.provider);
    add(l.config_file, false, "config", id);
    add(l.instruction_file, false, l.instruction_kind, id);
    add(l.skills_folder, true, "skill", id);
    add(l.agents_folder, true, "agent", id);
    add(l.rules_folder, true, "rule", id);
    add(l.commands_folder, true, "command", id);
    for (std::string_view mcp : l.mcp_files) add(mcp, false, "mcp", id);
    add(l.system_prompt_file, false, "context", id);
    // A provider's older location is kept apart by the "_legacy" suffix on its id.
    add(l.legacy_file, false, l.legacy_kind, id + "_legacy");
  }
  return out;
}

}  // namespace

const std::vector<ContextSource> kContextSources = context_sources();

namespace {

// Checked in this sequence; the first candidate found in a sub-folder stops the search.
constexpr std::string_view kFolderEntryFiles[] = {"SKILL.md", "AGENT.md", "index.md", "README.md"};
// Compared exactly as written, so "NOTES.MD" (extension ".MD") is not listed.
constexpr std::string_view kListedExtensions[] = {".md", ".mdc", ".rules", ".json", ".yml", ".yaml", ".txt"};

// The file's text, when it is a regular file whose bytes are valid UTF-8 and whose name is
// not a credential file's. A file larger than the limit is taken without its text, marked too
// large.
void take(std::vector<ArtifactContent>& out, const ProjectFolder& project, const fs::path& rel,
          const ContextSource& source, uint64_t max_bytes) {
  const fs::path shown = project.shown_path(rel);
  // Credential files are refused by name before anything is opened.
  if (is_credential_file(shown)) return;
  FileFacts facts;
  BoundedRead read;
  try {
    const UniqueFd fd = project.open_file(rel, &facts);
    read = read_open_file_up_to(fd.get(), max_bytes);
  } catch (const ProjectFileError&) {
    return;  // not a regular file inside the project: not an artifact
  }
  // A too-large read has no text, so it skips the UTF-8 check and is kept with empty content and
  // the too-large mark.
  if (read.error != 0 || (read.text && !is_valid_utf8(*read.text))) return;
  ArtifactContent a;
  a.path = display_path(shown);
  a.name = display_path(rel.filename());
  a.size_bytes = read.size;
  a.content_too_large = read.too_large;
  if (read.text) a.content = std::move(*read.text);
  a.artifact_type = source.artifact_type;
  a.provider = source.provider;
  a.modified = facts.mtime;
  out.push_back(std::move(a));
}

// A link leading out where an artifact would be: named, not read.
void note_link_outside(std::vector<ArtifactContent>* out, const ProjectFolder& project, const fs::path& rel,
                       const ContextSource& source, const FileFacts& facts) {
  // A null list means the caller does not want outside links recorded.
  if (!out) return;
  ArtifactContent a;
  a.path = display_path(project.shown_path(rel));
  a.name = display_path(rel.filename());
  a.artifact_type = source.artifact_type;
  a.provider = source.provider;
  a.skipped = facts.error_text;
  out->push_back(std::move(a));
}

bool has_listed_extension(const std::string& name) {
  // A name that is only a dot-suffix, such as ".md", has an empty extension and is not listed.
  const std::string ext = fs::path(name).extension().native();
  return std::find(std::begin(kListedExtensions), std::end(kListedExtensions), ext) != std::end(kListedExtensions);
}

}  // namespace

// `content` is always written, even when empty; `skipped` only when set; `modified` never.
void to_json(Json& j, const ArtifactContent& a) {
  j = Json::object();
  j["path"] = a.path;
  j["name"] = a.name;
  j["content"] = a.content;
  j["artifact_type"] = a.artifact_type;
  j["provider"] = a.provider;
  j["size_bytes"] = a.size_bytes;
  j["content_too_large"] = a.content_too_large;
  if (a.skipped) j["skipped"] = *a.skipped;
}

void from_json(const Json& j, ArtifactContent& a) {
  args::require_object(j, "ArtifactContent");
  auto member = [&](const char* key) -> const Json& { return args::required_member(j, key); };
  a.path = args::decode<std::string>(member("path"));
  a.name = args::decode<std::string>(member("name"));
  a.content = args::decode<std::string>(member("content"));
  a.artifact_type = args::decode<std::string>(member("artifact_type"));
  a.provider = args::decode<std::string>(member("provider"));
  a.size_bytes = args::decode<uint64_t>(member("size_bytes"));
  // Absent or null keeps the field's current value; `skipped` and `modified` are never read back.
  if (auto it = j.find("content_too_large"); it != j.end() && !it->is_null())
    a.content_too_large = args::decode<bool>(*it);
}

std::vector<ArtifactContent> collect_context_files(const ProjectFolder& project, uint64_t max_text_bytes,
                                                   std::vector<ArtifactContent>* links_outside) {
  std::vector<ArtifactContent> out;
  for (const ContextSource& source : kContextSources) {
    const fs::path rel{std::string(source.rel_path)};
    const FileFacts facts = project.stat(rel);
    if (facts.kind == EntryKind::LinkOutside) {
      note_link_outside(links_outside, project, rel, source, facts);
      continue;
    }
    if (!source.folder) {
      // A single-file source is taken only when it is a regular file; a folder there is ignored.
      if (facts.kind == EntryKind::Regular) take(out, project, rel, source, max_text_bytes);
      continue;
    }
    if (facts.kind != EntryKind::Folder) continue;
    std::vector<ListedEntry> entries;
    try {
      entries = project.list(rel);
    } catch (const ProjectFileError&) {
      continue;  // unreadable: nothing to take
    }
    for (const ListedEntry& entry : entries) {
      const fs::path entry_rel = rel / entry.name;
      // Only links are stat'd again, to learn what they lead to; other entries keep the kind the
      // listing gave.
      const FileFacts entry_facts = entry.kind == EntryKind::Link ? project.stat(entry_rel) : FileFacts{};
      const EntryKind kind = entry.kind == EntryKind::Link ? entry_facts.kind : entry.kind;
      if (kind == EntryKind::LinkOutside) {
        note_link_outside(links_outside, project, entry_rel, source, entry_facts);
      } else if (kind == EntryKind::Folder) {
        for (std::string_view candidate : kFolderEntryFiles) {
          const fs::path file = entry_rel / candidate;
          const FileFacts file_facts = project.stat(file);
          // A candidate linking out ends the search too, so a later regular candidate in the same
          // sub-folder is not taken.
          if (file_facts.kind == EntryKind::LinkOutside) {
            note_link_outside(links_outside, project, file, source, file_facts);
            break;
          }
          if (file_facts.kind == EntryKind::Regular) {
            take(out, project, file, source, max_text_bytes);
            break;
          }
        }
      } else if (kind == EntryKind::Regular && has_listed_extension(entry.name)) {
        take(out, project, entry_rel, source, max_text_bytes);
      }
    }
  }
  return out;
}

}  // namespace dm
