// Checks on every value that reaches git's command line from the interface, made before git runs.
#pragma once
#include <string_view>

namespace dm::git {

// 1 to 256 bytes, not starting with "-", no control character (C0, DEL or C1). `what` names the
// value in the refusal: "Rejected unsafe {what} filter: {value}".
void check_filter_value(std::string_view what, std::string_view value);

// 1 to 256 bytes of ASCII letters, digits and + - . / @ _, not starting with "-", without "..".
// Refusal: "Rejected unsafe branch name: {value}".
void check_branch_name(std::string_view value);

}  // namespace dm::git
