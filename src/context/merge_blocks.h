// The marked blocks through which several library skills share one instruction file: a
// deploy merges its compiled text into the skill's block, and collecting a shared file into
// the library leaves the blocks out. Pure text work: nothing here touches the file system.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dm {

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
