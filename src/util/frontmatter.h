// Frontmatter of Markdown files: a block that starts with a first line of exactly "---" and
// ends at the next line of exactly "---". A rule or table later in a body is never taken for it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dm {

// At most three pieces: the text before the opening line (always empty when found), the
// block between the two lines, and everything after the closing "---" (starting with its
// line break). One piece, the whole text, when the text has no frontmatter.
std::vector<std::string_view> frontmatter_splitn(std::string_view text);

// The body after the frontmatter, trimmed of surrounding white space; the text unchanged
// (untrimmed) when it has no frontmatter.
std::string strip_frontmatter(std::string_view text);

// The body of a context file: with leading white space removed, a text that starts with "---"
// and holds "\n---" after those three characters has the body that follows that "\n---";
// any other text is its own body.
std::string_view context_body(std::string_view text);

// Trims ASCII and Unicode white space from the start.
std::string_view trim_start_unicode(std::string_view text);

// Trims ASCII and Unicode white space from both ends.
std::string_view trim_unicode(std::string_view text);

}  // namespace dm
