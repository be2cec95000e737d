/*
 * Reads git log text whose records are eight NUL-terminated fields: full hash, short hash,
 * subject, body, author name, author email, date and decoration. for_each_log_record finds the
 * complete records. parse_log_records turns each into a classified CommitNode.
 * write_log_records_json streams the same JSON straight to a writer without building nodes,
 * optionally keeping only some commit types.
 */
#include "git/log_records.h"

#include <algorithm>
#include <array>

#include "git/classify.h"

namespace dm::git {
namespace {

constexpr size_t kFields = 8;

bool is_object_name(std::string_view s) {
  // A full object name is 40 lower-case hex digits for SHA-1 or 64 for SHA-256.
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
  // An empty body field becomes an absent body, which JSON shows as null.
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

// Clears refs and branch first, so a reused node keeps nothing old. "HEAD -> main, origin/main,
// tag: v1" gives those three refs and branch "main"; the first HEAD ref wins. An empty decoration
// gives no refs and no branch.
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

namespace {

// Calls `visit` with the fields of each complete record whose hash is an object name.
template <class Visit>
void for_each_log_record(std::string_view text, Visit&& visit) {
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
      // Fields are views into `text`, so a visitor must copy what it keeps beyond the call.
      fields[n] = text.substr(pos, end - pos);
      pos = end + 1;
    }
    if (n < kFields) break;  // a cut-off last record
    // A record with a bad hash has still been consumed, so parsing goes on with the next one.
    if (is_object_name(fields[0])) visit(fields);
  }
}

void write_optional(JsonWriter& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

}  // namespace

std::vector<CommitNode> parse_log_records(std::string_view text) {
  std::vector<CommitNode> nodes;
  for_each_log_record(text, [&](const std::array<std::string_view, kFields>& f) { nodes.push_back(make_node(f)); });
  return nodes;
}

void write_log_records_json(std::string_view text, const std::vector<CommitType>& keep, JsonWriter& w) {
  // Member for member what to_json(CommitNode) writes for the nodes parse_log_records reads.
  std::vector<std::string_view> refs;  // reused from record to record
  w.begin_array();
  for_each_log_record(text, [&](const std::array<std::string_view, kFields>& f) {
    Classification c = classify_subject(f[2]);
    // An empty `keep` keeps every commit; otherwise the type classified from the subject decides,
    // before anything is written for the record.
    if (!keep.empty() && std::find(keep.begin(), keep.end(), c.type) == keep.end()) return;
    w.begin_object();
    w.key("hash");
    w.string(f[0]);
    w.key("short_hash");
    w.string(f[1]);
    w.key("message");
    w.string(f[2]);
    w.key("body");
    if (f[3].empty()) {
      w.null();
    } else {
      w.string(f[3]);
    }
    w.key("author_name");
    w.string(f[4]);
    w.key("author_email");
    w.string(f[5]);
    w.key("date");
    w.string(f[6]);
    w.key("commit_type");
    w.string(commit_type_name(c.type));
    w.key("scope");
    write_optional(w, c.scope);
    w.key("is_breaking");
    w.boolean(c.is_breaking);
    // The decoration split as apply_decoration splits it.
    std::string_view branch;
    bool has_branch = false;
    constexpr std::string_view kSeparator = ", ";
    constexpr std::string_view kHead = "HEAD -> ";
    const std::string_view decoration = f[7];
    refs.clear();
    if (!decoration.empty()) {
      size_t start = 0;
      while (true) {
        const size_t end = decoration.find(kSeparator, start);
        refs.push_back(decoration.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + kSeparator.size();
      }
    }
    for (const auto ref : refs) {
      if (ref.starts_with(kHead)) {
        branch = ref.substr(kHead.size());
        has_branch = true;
        break;
      }
    }
    w.key("branch");
    if (has_branch) {
      w.string(branch);
    } else {
      w.null();
    }
    w.key("refs");
    w.begin_array();
    for (const auto ref : refs) w.string(ref);
    w.end_array();
    w.end_object();
  });
  w.end_array();
}

}  // namespace dm::git
