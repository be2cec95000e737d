#include "context/merge_blocks.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "util/frontmatter.h"
#include "util/utf8.h"

namespace dm {
namespace {

// The text without trailing white space (Unicode White_Space).
std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const size_t n = utf8_sequence_length(text, start);
    if (n != end - start || !is_unicode_whitespace(utf8_decode_at(text, start, n))) break;
    end = start;
  }
  return text.substr(0, end);
}

bool is_blank(std::string_view text) { return trim_end(text).empty(); }

// Every marker starts with this; its "<" appears nowhere else in a marker, so no marker can
// begin in one piece of a file and end in the next.
constexpr std::string_view kMarkerHead = "<!-- dunmarrow:";

struct ParsedMarker {
  bool start = false;
  std::string_view middle;  // "platform=... skill=..."
  size_t length = 0;
};

// The whole marker at `at` (which holds kMarkerHead), or none when it is not one.
std::optional<ParsedMarker> parse_marker(std::string_view text, size_t at) {
  std::string_view rest = text.substr(at + kMarkerHead.size());
  ParsedMarker m;
  if (rest.starts_with("start ")) {
    m.start = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("end ")) {
    rest.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  const size_t close = rest.find(" -->");
  if (close == std::string_view::npos) return std::nullopt;
  m.middle = rest.substr(0, close);
  if (m.middle.find_first_of("<\n") != std::string_view::npos) return std::nullopt;
  m.length = static_cast<size_t>(m.middle.data() - (text.data() + at)) + close + 4;
  return m;
}

// A skill's whole block: its start marker, the compiled text, its end marker, one per line.
std::string marker_block(std::string_view start, std::string_view inner, std::string_view end) {
  std::string block;
  block.reserve(start.size() + inner.size() + end.size() + 2);
  block += start;
  block += '\n';
  block += inner;
  block += '\n';
  block += end;
  return block;
}

// Whether `block` is exactly marker_block(start, inner, end), compared without building it.
bool holds_block(std::string_view block, std::string_view start, std::string_view inner, std::string_view end) {
  if (block.size() != start.size() + inner.size() + end.size() + 2) return false;
  const size_t inner_at = start.size() + 1;
  return block.starts_with(start) && block[start.size()] == '\n' && block.substr(inner_at, inner.size()) == inner &&
         block[inner_at + inner.size()] == '\n' && block.ends_with(end);
}

// A shared instruction file as text pieces and whole marked blocks: texts_[i] stands before
// blocks_[i], texts_.back() after the last block. Every marker of the file is in a block, each
// start marker once, so the first occurrence of a start marker is always its block's start and
// the first end marker after it the block's end: the step-by-step merge's own search, without
// searching. Blocks are views: into the parsed text (which outlives the document) while they are
// unchanged, else into the document's own store, so an unchanged block is never copied.
class BlockDocument {
 public:
  BlockDocument() = default;
  // Moved, never copied: a copy's blocks would still be views into the original's store.
  BlockDocument(BlockDocument&&) = default;
  BlockDocument& operator=(BlockDocument&&) = default;
  BlockDocument(const BlockDocument&) = delete;
  BlockDocument& operator=(const BlockDocument&) = delete;

  static std::optional<BlockDocument> parse(const std::optional<std::string>& existing) {
    BlockDocument doc;
    if (!existing) return doc;
    const std::string_view t = *existing;
    size_t cursor = 0;
    size_t pos = 0;
    while ((pos = t.find(kMarkerHead, cursor)) != std::string_view::npos) {
      const auto start = parse_marker(t, pos);
      if (!start || !start->start) return std::nullopt;
      const size_t next = t.find(kMarkerHead, pos + start->length);
      if (next == std::string_view::npos) return std::nullopt;
      const auto end = parse_marker(t, next);
      if (!end || end->start || end->middle != start->middle) return std::nullopt;
      const size_t block_end = next + end->length;
      if (!doc.index_.emplace(t.substr(pos, start->length), doc.blocks_.size()).second) return std::nullopt;
      doc.texts_.back() = t.substr(cursor, pos - cursor);
      doc.blocks_.push_back(t.substr(pos, block_end - pos));
      doc.texts_.emplace_back();
      cursor = block_end;
    }
    doc.texts_.back() = t.substr(cursor);
    return doc;
  }

  void merge(std::string_view start, std::string_view inner, std::string_view end) {
    const auto it = index_.find(start);
    if (it == index_.end()) {
      append(store(marker_block(start, inner, end)), start.size());
      return;
    }
    const size_t j = it->second;
    if (!holds_block(blocks_[j], start, inner, end)) blocks_[j] = store(marker_block(start, inner, end));
    space_around(j);
  }

  std::string text() const {
    size_t size = 0;
    for (const auto& t : texts_) size += t.size();
    for (const auto& b : blocks_) size += b.size();
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < blocks_.size(); ++i) {
      out += texts_[i];
      out += blocks_[i];
    }
    out += texts_.back();
    return out;
  }

 private:
  static void trim_end_in_place(std::string& s) { s.resize(trim_end(s).size()); }

  std::string_view store(std::string block) { return owned_.emplace_back(std::move(block)); }

  // A new block: after the text trimmed and one blank line, or alone in a blank file. Its start
  // marker is its first `start_size` bytes.
  void append(std::string_view block, size_t start_size) {
    if (blocks_.empty() && is_blank(texts_[0])) {
      texts_[0].clear();
    } else {
      trim_end_in_place(texts_.back());
      texts_.back() += "\n\n";
    }
    index_.emplace(block.substr(0, start_size), blocks_.size());
    blocks_.push_back(block);
    texts_.emplace_back("\n");
  }

  // The text around a block merged in place: one blank line on each side of it where text meets
  // it, and the file's end trimmed to one line feed.
  void space_around(size_t j) {
    std::string& before = texts_[j];
    trim_end_in_place(before);
    if (j > 0 || !before.empty()) before += "\n\n";

    std::string& after = texts_[j + 1];
    size_t lead = 0;
    while (lead < after.size() && (after[lead] == '\r' || after[lead] == '\n')) ++lead;
    after.erase(0, lead);
    if (j + 1 < texts_.size() - 1) {
      after.insert(0, "\n\n");
      trim_end_in_place(texts_.back());
      texts_.back() += '\n';
    } else if (is_blank(after)) {
      after.assign(1, '\n');
    } else {
      trim_end_in_place(after);
      after.insert(0, "\n\n");
      after += '\n';
    }
  }

  std::vector<std::string> texts_{std::string()};
  std::vector<std::string_view> blocks_;
  std::deque<std::string> owned_;  // the blocks merged in; a deque keeps each where it is
  std::unordered_map<std::string_view, size_t> index_;
};

// Appends the marker form of `text` (see marker_slug) to `out`.
void append_slug(std::string& out, std::string_view text) {
  const size_t from = out.size();
  for (size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '-';  // one per character, however many bytes it takes
    }
    const size_t n = utf8_sequence_length(text, pos);
    pos += n ? n : 1;
  }
  const size_t first = out.find_first_not_of('-', from);
  if (first == std::string::npos) {
    out.resize(from);
    out += "unnamed";
    return;
  }
  out.resize(out.find_last_not_of('-') + 1);
  out.erase(from, first - from);
}

// "<!-- dunmarrow:KIND platform=SLUG skill=SLUG -->" into `out`, KIND "start" or "end".
void write_marker(std::string& out, std::string_view kind, std::string_view platform, std::string_view skill_id) {
  out.assign(kMarkerHead);
  out += kind;
  out += "platform=";
  append_slug(out, platform);
  out += " skill=";
  append_slug(out, skill_id);
  out += " -->";
}

}  // namespace

std::string marker_slug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_slug(out, text);
  return out;
}

std::string marker_start(std::string_view platform, std::string_view skill_id) {
  std::string marker;
  write_marker(marker, "start ", platform, skill_id);
  return marker;
}

std::string marker_end(std::string_view platform, std::string_view skill_id) {
  std::string marker;
  write_marker(marker, "end ", platform, skill_id);
  return marker;
}

std::string merge_marker_block(const std::optional<std::string>& existing, std::string_view platform,
                               std::string_view skill_id, std::string_view compiled_content) {
  const std::string start = marker_start(platform, skill_id);
  const std::string end = marker_end(platform, skill_id);

  const std::string block = marker_block(start, trim_unicode(compiled_content), end);

  if (!existing || is_blank(*existing)) return block + "\n";
  const std::string_view text = *existing;

  // The block ends at the first end marker that follows a start marker, and begins at the
  // last start marker before that end: a start marker left without its end further up the
  // file then stays where it is, with the user's text after it.
  const size_t first_start = text.find(start);
  const size_t end_at =
      first_start == std::string_view::npos ? std::string_view::npos : text.find(end, first_start + start.size());
  if (end_at == std::string_view::npos) {
    const std::string_view kept = trim_end(text);
    std::string out;
    out.reserve(kept.size() + block.size() + 3);
    out += kept;
    out += "\n\n";
    out += block;
    out += '\n';
    return out;
  }
  const size_t start_at = text.rfind(start, end_at - start.size());

  const std::string_view before = trim_end(text.substr(0, start_at));
  std::string_view after = text.substr(end_at + end.size());
  while (!after.empty() && (after.front() == '\r' || after.front() == '\n')) after.remove_prefix(1);

  std::string out;
  out.reserve(before.size() + block.size() + after.size() + 5);
  out += before;
  if (!before.empty()) out += "\n\n";
  out += block;
  if (!is_blank(after)) {
    out += "\n\n";
    out += trim_end(after);
  }
  out += '\n';
  return out;
}

std::string merge_marker_blocks(const std::optional<std::string>& existing, const std::vector<MarkerMerge>& merges) {
  auto step_by_step = [&] {
    std::optional<std::string> text = existing;
    for (const MarkerMerge& m : merges) text = merge_marker_block(text, m.platform, m.skill_id, m.compiled_content);
    return text.value_or(std::string());
  };
  if (merges.empty()) return existing.value_or(std::string());
  auto doc = BlockDocument::parse(existing);
  if (!doc) return step_by_step();
  for (const MarkerMerge& m : merges) {
    if (trim_unicode(m.compiled_content).find(kMarkerHead) != std::string_view::npos) return step_by_step();
  }
  std::string start;
  std::string end;
  for (const MarkerMerge& m : merges) {
    write_marker(start, "start ", m.platform, m.skill_id);
    write_marker(end, "end ", m.platform, m.skill_id);
    doc->merge(start, trim_unicode(m.compiled_content), end);
  }
  return doc->text();
}

namespace {

constexpr std::string_view kStartPrefix = "<!-- dunmarrow:start ";
constexpr std::string_view kEndPrefix = "<!-- dunmarrow:end ";
constexpr std::string_view kMarkerClose = " -->";

// The "platform=... skill=..." part of a marker line, or nothing when the line is not one.
std::optional<std::string_view> marker_key(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix) || !line.ends_with(kMarkerClose)) return std::nullopt;
  line.remove_prefix(prefix.size());
  line.remove_suffix(kMarkerClose.size());
  if (!line.starts_with("platform=") || line.find(" skill=") == std::string_view::npos) return std::nullopt;
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Which lines belong to deployed blocks: a start marker line through the first end marker
// line of the same key after it. The end lines of each key are listed once, in order, and each
// key's list is walked forward only (the start lines asked about only move down the file), so a
// file of many start markers without an end costs one pass, not one search per marker.
std::vector<bool> deployed_block_lines(const std::vector<std::string_view>& lines) {
  std::unordered_map<std::string_view, std::vector<size_t>> ends;
  for (size_t j = 0; j < lines.size(); ++j) {
    if (const auto key = marker_key(without_cr(lines[j]), kEndPrefix)) ends[*key].push_back(j);
  }
  std::unordered_map<std::string_view, size_t> next_end;  // per key: its first end not yet passed
  std::vector<bool> dropped(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto key = marker_key(without_cr(lines[i]), kStartPrefix);
    if (!key) continue;
    const auto found = ends.find(*key);
    if (found == ends.end()) continue;
    const std::vector<size_t>& at = found->second;
    size_t& next = next_end[*key];
    while (next < at.size() && at[next] <= i) ++next;
    if (next == at.size()) continue;  // no end below: the marker stays, with the text after it
    const size_t j = at[next];
    std::fill(dropped.begin() + static_cast<std::ptrdiff_t>(i), dropped.begin() + static_cast<std::ptrdiff_t>(j) + 1,
              true);
    i = j;
  }
  return dropped;
}

}  // namespace

std::string strip_deployed_blocks(std::string_view text) {
  const auto lines = split_lines(text);
  const std::vector<bool> dropped = deployed_block_lines(lines);
  std::string out;
  out.reserve(text.size());
  bool last_blank = true;  // no blank lines at the start
  for (size_t i = 0; i < lines.size(); ++i) {
    if (dropped[i]) continue;
    const bool blank = is_blank(lines[i]);
    if (blank && last_blank) continue;
    out.append(lines[i]);
    out += '\n';
    last_blank = blank;
  }
  while (out.ends_with("\n\n")) out.pop_back();
  if (!text.ends_with('\n') && out.ends_with('\n')) out.pop_back();
  return out;
}

}  // namespace dm
