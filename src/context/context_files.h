// The context-file collector: every instruction, rule, skill, agent, command and settings
// file that the assistants would read in one project folder, each with its text. The
// project artifact commands list these, the deployment drift view compares their times, and
// lift and shift offers them for moving.
#pragma once
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.h"
#include "util/json.h"
#include "util/project_files.h"

namespace dm {

// One artifact file with its text. Fields in serialisation order.
struct ArtifactContent {
  std::string path;           // absolute
  std::string name;           // file name
  std::string content;        // the text (valid UTF-8)
  std::string artifact_type;  // context, skill, agent, command, mcp, rule, config
  std::string provider;       // provider id; "_legacy" appended for a provider's old location
  uint64_t size_bytes = 0;
  bool content_too_large = false;  // larger than the collector's limit: `content` is empty
  // Set for a link that leads out of the project: why it was not read ("{path} is a link to
  // {where}, outside the project"). `content` is then empty and `size_bytes` 0.
  std::optional<std::string> skipped;
  // Not part of the record: when the file was last modified, as the collector found it.
  std::optional<struct timespec> modified;
};

void to_json(Json& j, const ArtifactContent& a);
// Strict: the first six members are required ("missing field `path`"); content_too_large may be absent.
void from_json(const Json& j, ArtifactContent& a);

// One place the collector looks, relative to the project folder.
struct ContextSource {
  std::string_view rel_path;
  bool folder;  // a folder listed one level deep, or a single file
  std::string_view artifact_type;
  std::string provider;
};

// The places, in the order they are visited.
extern const std::vector<ContextSource> kContextSources;

// The context files of `project`, in the order of kContextSources; a folder's entries in byte
// order of their names. Everything is reached through the door to project files, so a link is
// followed only while it stays inside the folder. A file is taken when it is a regular file whose
// text is valid UTF-8; in a listed folder, a sub-folder gives the first of SKILL.md, AGENT.md,
// index.md, README.md it holds, and a file is taken when its extension is md, mdc, rules,
// json, yml, yaml or txt. Credential files are never taken. Nothing here fails: what cannot
// be read is left out. A file larger than `max_text_bytes` is listed without its text, marked
// too large. A link that leads out of the project, where a file or folder would be taken, goes
// to `links_outside` when given, marked skipped with the door's words.
std::vector<ArtifactContent> collect_context_files(const ProjectFolder& project,
                                                   uint64_t max_text_bytes = kMaxCarriedTextBytes,
                                                   std::vector<ArtifactContent>* links_outside = nullptr);

}  // namespace dm
