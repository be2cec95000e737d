// The artifact compiler: one library skill turned into the file an assistant reads, in that
// assistant's layout (context/merge_blocks.h places it in a shared instruction file). Pure
// text work: nothing here touches the file system.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "library/records.h"
#include "util/errors.h"

namespace dm::deploy {

struct CompiledArtifact {
  std::string content;    // the whole file text, before any merge
  std::string rel_path;   // relative to the provider's deployment folder
  std::string file_name;  // last component of rel_path
};

// An unrecognised platform: "Unsupported platform: {}" with the argument unchanged.
class CompileError : public CommandError {
 public:
  using CommandError::CommandError;
};

// The seven platforms the compiler writes for, in the order they are matched.
inline constexpr std::string_view kCompileTargets[] = {"claude", "cursor", "windsurf", "copilot",
                                                       "codex",  "gemini", "opencode"};

// Compiles `skill` for `platform` (compared case-insensitively). Throws CompileError.
CompiledArtifact compile_skill(const library::Skill& skill, std::string_view platform);
// The parts of the same: where the file goes, and its text. Each throws CompileError as
// compile_skill does.
std::string compiled_rel_path(const library::Skill& skill, std::string_view platform);
std::string compiled_text(const library::Skill& skill, std::string_view platform);

// A frontmatter scalar: bare when it reads back as the same string, double-quoted otherwise.
std::string yaml_quote_scalar(std::string_view value);

// Appends "key: []\n" for an empty list, else "key:\n" and one "  - item" line per item.
void write_yaml_list(std::string& frontmatter, std::string_view key, const std::vector<std::string>& items);

// The description as Cursor and Windsurf frontmatter carry it: bare when it is made only of
// ASCII letters, digits, blanks and , - . / : _ and reads back as the same string; otherwise
// double-quoted with YAML escapes.
std::string rule_frontmatter_description(std::string_view description);

// `sanitize_file_stem` of the name, lower-cased.
std::string compiled_file_stem(std::string_view name);

}  // namespace dm::deploy
