#include "health/fs_probe.h"

#include <system_error>

#include "util/files.h"
#include "util/utf8.h"

namespace dm::health {
namespace fs = std::filesystem;

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<uint64_t> regular_file_size(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

std::optional<std::string> read_bytes(const fs::path& p) { return try_read_regular_file(p).bytes; }

std::optional<std::string> read_text(const fs::path& p) {
  auto bytes = read_bytes(p);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> read_head(const fs::path& p) {
  return try_read_regular_file_head(p, kMaxCarriedTextBytes).bytes;
}

std::optional<std::string> read_text_head(const fs::path& p) {
  auto head = read_head(p);
  if (head && head->size() == kMaxCarriedTextBytes) {
    const size_t last = boundary_before(*head, head->size() - 1);
    if (utf8_sequence_length(*head, last) == 0) head->resize(last);
  }
  if (!head || !is_valid_utf8(*head)) return std::nullopt;
  return head;
}

}  // namespace dm::health
