// The skill file format: Markdown with a YAML frontmatter block between two "---" lines.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/records.h"
#include "util/project_files.h"
#include "util/yaml.h"

namespace dm::library {

// Writes `value` bare, or double-quoted when it would not read back as the same string.
std::string yaml_quote_skill_value(std::string_view value);

// "  - item" lines joined by "\n", no trailing newline; empty for an empty list.
std::string format_yaml_list_lines(const std::vector<std::string>& items);

std::string render_skill_markdown(std::string_view name, std::string_view description, std::string_view version,
                                  const std::vector<std::string>& triggers, const std::vector<std::string>& platforms,
                                  const std::vector<std::string>& tags, std::string_view author,
                                  std::string_view license, std::string_view body);

// The string items of a sequence under `key`; empty for anything else.
std::vector<std::string> yaml_string_list(const yaml::Node& document, std::string_view key);

// Reads the skill file at `rel` below `folder` through the door into a record (nothing is
// stored); `file_path` is the path the record is keyed by. Throws CommandError with the texts
// the library reports: the door's read error (a link out of the folder, a FIFO, a folder), text
// that is not UTF-8, a missing frontmatter, or the YAML problem.
Skill read_skill_file(const ProjectFolder& folder, const std::filesystem::path& rel, const std::string& file_path);

// A skill file's bytes already read: refused unless they are UTF-8, then parsed as below.
Skill parse_skill_bytes(std::string_view bytes, const std::string& file_path);

// Parses text already read; `file_path` is the path the record is keyed by.
Skill parse_skill_text(std::string_view text, const std::string& file_path);

}  // namespace dm::library
