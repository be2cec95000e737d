// The URL scopes of the platform services: what shell open and the opener may hand to the
// system. Both refuse control characters outright, whatever the scope says.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace dm::shell {

// Shell open's scope "^https?://": the URL starts with "http://" or "https://" exactly (the
// expression is case-sensitive). "file:", "javascript:" and every other scheme are refused.
bool shell_open_allowed(std::string_view url);

// True when the URL matches one of the glob patterns ("mailto:*", "https://*"); "*" matches any
// run of characters, everything else itself.
bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns);

// Glob match of one pattern.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace dm::shell
