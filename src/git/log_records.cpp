#include "git/log_records.h"

#include <array>

#include "git/classify.h"

namespace dm {
namespace {

constexpr size_t kFields = 8;

bool is_object_name(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

CommitNode make_node(const std::array<std::string_view, kFields>& f) {
  CommitNode node;
  node.hash = std::string(f[0]);
  node.short_hash = std::string(f[1]);
  node.message = std::string(f[2]);
  if (!f[3].empty()) node.body = std::string(f[3]);
  node.author_name = std::string(f[4]);
  node.author_email = std::string(f[5]);
  node.date = std::string(f[6]);
  apply_decoration(f[7], node);
  Classification c = classify_subject(node.message);
  node.commit_type = c.type;
  node.scope = std::move(c.scope);
  node.is_breaking = c.is_breaking;
  return node;
}

}  // namespace

void apply_decoration(std::string_view decoration, CommitNode& node) {
  constexpr std::string_view kSeparator = ", ";
  constexpr std::string_view kHead = "HEAD -> ";
  node.refs.clear();
  node.branch.reset();
  if (decoration.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t end = decoration.find(kSeparator, start);
    node.refs.emplace_back(decoration.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + kSeparator.size();
  }
  for (const auto& ref : node.refs) {
    if (ref.starts_with(kHead)) {
      node.branch = ref.substr(kHead.size());
      break;
    }
  }
}

std::vector<CommitNode> parse_log_records(std::string_view text) {
  std::vector<CommitNode> nodes;
  std::array<std::string_view, kFields> fields;
  size_t pos = 0;
  while (true) {
    // Git separates records with a line feed after the last field's NUL.
    while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
    if (pos >= text.size()) break;
    size_t n = 0;
    for (; n < kFields; ++n) {
      const size_t end = text.find('\0', pos);
      if (end == std::string_view::npos) break;
      fields[n] = text.substr(pos, end - pos);
      pos = end + 1;
    }
    if (n < kFields) break;  // a cut-off last record
    if (is_object_name(fields[0])) nodes.push_back(make_node(fields));
  }
  return nodes;
}

}  // namespace dm
