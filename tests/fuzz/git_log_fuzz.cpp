// `git log` output read into commits: fields never move, whatever a subject or name holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "git/log_records.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = dm::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const dm::git::CommitNode& commit : dm::git::parse_log_records(text)) {
    FUZZ_CHECK(!commit.hash.empty());
    for (char c : commit.hash) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    FUZZ_CHECK(commit.author_name.find('\0') == std::string::npos);
  }
  return 0;
}
