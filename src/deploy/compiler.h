// The artifact compiler: one library skill turned into the file an assistant reads, in that
// assistant's layout, and the marked blocks through which several skills share one
// instruction file. Pure text work: nothing here touches the file system.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/records.h"
#include "util/errors.h"

namespace dm {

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
CompiledArtifact compile_skill(const Skill& skill, std::string_view platform);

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

// The form of a platform or skill id inside a marker: ASCII letters lower-cased, digits and
// "-", "." and "_" kept, any other byte "-"; "-" trimmed from both ends; "unnamed" if empty.
std::string marker_slug(std::string_view text);

std::string marker_start(std::string_view platform, std::string_view skill_id);
std::string marker_end(std::string_view platform, std::string_view skill_id);

// The text without the blocks that deploys wrote into it: every "<!-- dunmarrow:start ... -->"
// line up to the end marker of the same platform and skill, markers included. Those blocks
// are copies of library items, so collecting a shared file into the library leaves them
// out. A start marker without its end is kept with the text after it (user text is never
// dropped). Runs of blank lines left where blocks stood become one blank line.
std::string strip_deployed_blocks(std::string_view text);

// Places `compiled_content` in the skill's marked block inside `existing` (none: no file):
// a first block is appended after one blank line, a later one replaces the old block in place.
// Text outside the block is kept as it is, apart from the blank lines where it meets the
// block; the result ends with exactly one line feed. A start marker without an end after it
// is left in the text as it stands; a block runs from an end marker back to the nearest start
// before it, so a stray start marker earlier in the file never swallows the text after it.
std::string merge_marker_block(const std::optional<std::string>& existing, std::string_view platform,
                               std::string_view skill_id, std::string_view compiled_content);

// One block to merge: the platform, the skill and its compiled text (borrowed).
struct MarkerMerge {
  std::string_view platform;
  std::string_view skill_id;
  std::string_view compiled_content;
};

// The same bytes as applying merge_marker_block for each of `merges` in turn, in time linear
// in the text: the file is split once into its blocks and the text between them, each merge
// replaces or appends one piece, and the text is joined once at the end. A file or a compiled
// text whose markers do not pair up cleanly goes the step-by-step way instead.
std::string merge_marker_blocks(const std::optional<std::string>& existing, const std::vector<MarkerMerge>& merges);

}  // namespace dm
