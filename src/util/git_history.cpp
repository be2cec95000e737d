/*
 * Reads a repository's newest commit subjects straight from its .git folder, and returns nullopt
 * whenever the layout or settings leave the plain path this reader follows. read_recent_subjects
 * first vets the repository and the user's settings with plain_repository, then loads packed-refs
 * and resolves HEAD to a commit id through loose or packed refs. Repository finds each commit
 * either in a mapped pack, where Pack looks the id up in the index and rebuilds delta chains, or
 * as a loose file. Both paths inflate through zlib, which is loaded on first use, and parse_commit
 * pulls out the parents, the committer date and the subject. The walk keeps a queue ordered by
 * date and reads every parent of a commit before it emits that commit's subject.
 */
#include "util/git_history.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <unordered_set>
#include <vector>

#include "util/shared_library.h"
#include "util/unique_fd.h"

namespace dm {
namespace {

namespace fs = std::filesystem;

// Objects larger than this are not commits worth reading here; git reads them instead.
constexpr size_t kMaxObject = 16u << 20;
// An object id is 40 lowercase hex characters in refs and commit text, and 20 raw bytes in pack
// indexes.
constexpr size_t kOidHex = 40, kOidRaw = 20;

// ---- zlib, loaded the first time an object is read (most commands never read one) ----

struct Zlib {
  decltype(&::inflateInit_) init;
  decltype(&::inflate) inflate;
  decltype(&::inflateEnd) end;
};

// Function-local statics make the load happen once, even across threads. A LibraryUnavailable from
// looking up the three functions leaves the result null for every later call, so no lookup is
// retried.
const Zlib* zlib() {
  static const SharedLibrary library("libz.so.1", "the zlib compression library");
  static const Zlib* loaded = []() -> const Zlib* {
    try {
      static Zlib z{library.function<decltype(&::inflateInit_)>("inflateInit_"),
                    library.function<decltype(&::inflate)>("inflate"),
                    library.function<decltype(&::inflateEnd)>("inflateEnd")};
      return &z;
    } catch (const LibraryUnavailable&) {
      return nullptr;
    }
  }();
  return loaded;
}

// Inflates a zlib stream from `data` until it ends; nullopt when it is damaged, cut short or
// larger than `limit`.
std::optional<std::string> inflate_stream(const unsigned char* data, size_t size, size_t expected, size_t limit) {
  const Zlib* z = zlib();
  if (!z) return std::nullopt;
  z_stream stream{};
  if (z->init(&stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) return std::nullopt;
  // Starts at the expected size (at least 256) and never above `limit`, then doubles as needed.
  // Example: expected 100 with limit 101 starts at 101 bytes, so a stream that runs past 100 is
  // still caught by the caller.
  std::string out(std::min(std::max<size_t>(expected, 256), limit), '\0');
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
  size_t produced = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    if (produced == out.size()) {
      // The buffer is full at the limit while the stream has not ended. The loop leaves with
      // status Z_OK, which turns into nullopt below.
      if (out.size() >= limit) break;
      out.resize(std::min(out.size() * 2, limit));
    }
    stream.next_out = reinterpret_cast<unsigned char*>(out.data() + produced);
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    status = z->inflate(&stream, Z_NO_FLUSH);
    produced = out.size() - stream.avail_out;
    // Z_BUF_ERROR with output room left means inflate could make no progress because the input is
    // used up, so the stream is cut short.
    if (status == Z_BUF_ERROR && stream.avail_out > 0) break;  // input ran out before the end
    // With no output room, Z_BUF_ERROR only means the buffer is full. The loop goes on and grows
    // it.
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  z->end(&stream);
  // Only a stream that reached its end counts. A damaged stream or one over the limit ends with
  // another status.
  if (status != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

// ---- files ----

std::optional<std::string> read_small_file(const fs::path& path, size_t limit = kMaxObject) {
  // O_NOFOLLOW makes a symbolic link at the last path component fail the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    // A file over `limit` gives nullopt rather than a truncated text. An empty file gives an empty
    // string.
    if (text.size() + static_cast<size_t>(n) > limit) return std::nullopt;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Maps a whole file read-only. The mapping outlives the descriptor, which closes at the end of the
// constructor, and it is unmapped in the destructor, which is why copies are deleted.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // A missing, unreadable or empty file leaves data() null and size() zero.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return;
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<const unsigned char*>(p);
    size_ = static_cast<size_t>(st.st_size);
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// Reads four bytes as a big-endian unsigned integer, the byte order of pack and index fields.
uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Accepts exactly 40 characters of lowercase hex only. Uppercase digits are refused.
bool is_hex_oid(std::string_view s) {
  return s.size() == kOidHex &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Precondition: `hex` passed is_hex_oid. Each pair of characters becomes one byte, so "0a" gives
// 0x0a.
std::array<unsigned char, kOidRaw> raw_oid(std::string_view hex) {
  std::array<unsigned char, kOidRaw> raw{};
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i < kOidRaw; ++i)
    raw[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return raw;
}

// `lower_word` must already be lowercase. It matches anywhere, so "include" is also found inside
// "includeIf" or a comment.
bool contains_folded(std::string_view text, std::string_view lower_word) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folded.find(lower_word) != std::string::npos;
}

// ---- objects ----

// A version 2 pack index beside its pack, both mapped.
struct Pack {
  MappedFile index, pack;
  Pack(const fs::path& idx, const fs::path& pack_file) : index(idx), pack(pack_file) {}

  bool usable() const {
    static constexpr unsigned char kMagic[] = {0xff, 't', 'O', 'c'};
    // Checks that both files are mapped, the index's magic and version field, the pack's "PACK"
    // header, and that the index is long enough for the 256 fanout entries plus 28 bytes per
    // object (id, checksum and offset). The size check runs before count() reads the last fanout
    // entry.
    return index.data() && pack.data() && index.size() >= 8 + 256 * 4 && std::memcmp(index.data(), kMagic, 4) == 0 &&
           be32(index.data() + 4) == 2 && pack.size() >= 12 && std::memcmp(pack.data(), "PACK", 4) == 0 &&
           index.size() >= 8 + 256 * 4 + size_t{count()} * (kOidRaw + 8);
  }
  // The last fanout entry counts every object in the index.
  uint32_t count() const { return be32(index.data() + 8 + 255 * 4); }

  // The object's offset in the pack, or nullopt when the pack does not hold it.
  std::optional<uint64_t> offset_of(const std::array<unsigned char, kOidRaw>& oid) const {
    const unsigned char* fanout = index.data() + 8;
    // Fanout entry k holds how many ids begin with a byte no greater than k. Ids starting with
    // byte b therefore fill the sorted slots [fanout[b-1], fanout[b]). For b = 0x3a that is
    // fanout[0x39] up to fanout[0x3a].
    uint32_t lo = oid[0] == 0 ? 0 : be32(fanout + (oid[0] - 1) * 4);
    uint32_t hi = be32(fanout + oid[0] * 4);
    const unsigned char* names = fanout + 256 * 4;
    const uint32_t n = count();
    // Fanout values that fall outside the table come from a damaged index.
    if (hi > n || lo > hi) return std::nullopt;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const int cmp = std::memcmp(names + size_t{mid} * kOidRaw, oid.data(), kOidRaw);
      if (cmp == 0) {
        // The offset table comes after the n names and the n four-byte checksums.
        const unsigned char* offsets = names + size_t{n} * kOidRaw + size_t{n} * 4;
        const uint32_t small = be32(offsets + size_t{mid} * 4);
        if (!(small & 0x80000000u)) return small;
        // When the top bit is set, the low 31 bits index the table of eight-byte offsets that
        // follows the four-byte ones. That entry is bounds-checked because usable() did not cover
        // it.
        const size_t at = size_t{n} * 4 + size_t{small & 0x7fffffffu} * 8;
        if (offsets + at + 8 > index.data() + index.size()) return std::nullopt;
        return (uint64_t{be32(offsets + at)} << 32) | be32(offsets + at + 4);
      }
      if (cmp < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return std::nullopt;
  }

  // The commit at `offset`, rebuilt from its delta chain when it is stored as one; nullopt for
  // another type of object or anything damaged.
  std::optional<std::string> commit_at(uint64_t offset) const {
    auto object = object_at(offset, 0);
    // For a delta, the type checked is that of the base at the end of the chain, so a deltified
    // commit passes.
    if (!object || object->first != kCommit) return std::nullopt;
    return std::move(object->second);
  }

 private:
  static constexpr int kCommit = 1, kOffsetDelta = 6, kRefDelta = 7;
  // Bounds recursion through bases, so a chain of deltas that loops back on itself ends.
  static constexpr int kMaxChain = 64;

  // The object's type and bytes at `offset`.
  std::optional<std::pair<int, std::string>> object_at(uint64_t offset, int depth) const {
    if (offset >= pack.size() || depth > kMaxChain) return std::nullopt;
    const unsigned char* p = pack.data() + offset;
    const unsigned char* end = pack.data() + pack.size();
    unsigned char c = *p++;
    // The first header byte holds the type in bits 4 to 6 and the low four size bits. Each
    // continuation byte adds seven more bits. Example: 0x95 then 0x0a is type 1, size 5 | 10 << 4
    // = 165.
    const int type = (c >> 4) & 7;
    uint64_t size = c & 15;
    int shift = 4;
    while (c & 0x80) {
      // The shift cap keeps every seven-bit group inside 64 bits.
      if (p == end || shift > 57) return std::nullopt;
      c = *p++;
      size |= uint64_t{c & 0x7fu} << shift;
      shift += 7;
    }
    std::optional<uint64_t> base;
    if (type == kOffsetDelta) {
      // The base lies this many bytes before, in git's variable-length form.
      if (p == end) return std::nullopt;
      c = *p++;
      uint64_t back = c & 0x7f;
      while (c & 0x80) {
        if (p == end || back > (UINT64_MAX >> 8)) return std::nullopt;
        c = *p++;
        // Each continuation adds one before shifting, so 0x81 then 0x00 gives (1 + 1) << 7 = 256
        // bytes back.
        back = ((back + 1) << 7) | (c & 0x7f);
      }
      // A distance of zero would point at this object, and one past the start would point before
      // the pack.
      if (back == 0 || back > offset) return std::nullopt;
      base = offset - back;
    } else if (type == kRefDelta) {
      if (end - p < static_cast<ptrdiff_t>(kOidRaw)) return std::nullopt;
      std::array<unsigned char, kOidRaw> oid{};
      std::memcpy(oid.data(), p, kOidRaw);
      p += kOidRaw;
      // A ref delta's base is looked up only in this same pack. A base it lacks fails the object.
      base = offset_of(oid);
      if (!base) return std::nullopt;
    } else if (type < 1 || type > 4) {
      return std::nullopt;
    }
    if (size > kMaxObject) return std::nullopt;
    // One byte of room past the size: a stream that runs on is damaged, not cut.
    auto data =
        inflate_stream(p, static_cast<size_t>(end - p), static_cast<size_t>(size), static_cast<size_t>(size) + 1);
    // The header's size must match exactly. A shorter stream, or one that produced the spare byte,
    // is refused.
    if (!data || data->size() != size) return std::nullopt;
    if (!base) return std::make_pair(type, std::move(*data));
    auto from = object_at(*base, depth + 1);
    if (!from) return std::nullopt;
    auto rebuilt = apply_delta(from->second, *data);
    if (!rebuilt) return std::nullopt;
    // The rebuilt object takes its base's type.
    return std::make_pair(from->first, std::move(*rebuilt));
  }

  // A delta: the base's and the result's sizes, then copies from the base and inserted bytes.
  static std::optional<std::string> apply_delta(std::string_view base, std::string_view delta) {
    size_t at = 0;
    // Little-endian groups of seven bits, low group first. A value still unfinished at the end of
    // the delta, or after 64 bits, is nullopt.
    auto varint = [&]() -> std::optional<uint64_t> {
      uint64_t value = 0;
      for (int shift = 0; at < delta.size() && shift < 64; shift += 7) {
        const auto c = static_cast<unsigned char>(delta[at++]);
        value |= uint64_t{c & 0x7fu} << shift;
        if (!(c & 0x80)) return value;
      }
      return std::nullopt;
    };
    const auto base_size = varint();
    const auto result_size = varint();
    // The delta must be made for a base of exactly this size.
    if (!base_size || !result_size || *base_size != base.size() || *result_size > kMaxObject) return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(*result_size));
    while (at < delta.size()) {
      const auto op = static_cast<unsigned char>(delta[at++]);
      // A copy op: bits 0 to 3 select which offset bytes follow, and bits 4 to 6 select which size
      // bytes follow. Example: 0x91 0x10 0x20 copies 32 bytes from base offset 16.
      if (op & 0x80) {
        uint64_t copy_offset = 0, copy_size = 0;
        for (int i = 0; i < 4; ++i)
          if (op & (1u << i)) {
            if (at == delta.size()) return std::nullopt;
            copy_offset |= uint64_t{static_cast<unsigned char>(delta[at++])} << (8 * i);
          }
        for (int i = 0; i < 3; ++i)
          if (op & (0x10u << i)) {
            if (at == delta.size()) return std::nullopt;
            copy_size |= uint64_t{static_cast<unsigned char>(delta[at++])} << (8 * i);
          }
        // A size of zero encodes 65536.
        if (copy_size == 0) copy_size = 0x10000;
        // The copied range must lie inside the base. The second test is written so it cannot
        // overflow.
        if (copy_offset > base.size() || copy_size > base.size() - copy_offset) return std::nullopt;
        out.append(base.substr(static_cast<size_t>(copy_offset), static_cast<size_t>(copy_size)));
      } else if (op != 0) {
        if (op > delta.size() - at) return std::nullopt;
        out.append(delta.substr(at, op));
        at += op;
      } else {
        return std::nullopt;  // reserved
      }
      // Stops as soon as the output grows past the declared size, rather than after the whole
      // delta.
      if (out.size() > *result_size) return std::nullopt;
    }
    if (out.size() != *result_size) return std::nullopt;
    return out;
  }
};

struct Commit {
  std::vector<std::string> parents;
  // The committer date, or 0 when commit_date cannot find it.
  uint64_t date = 0;
  std::string subject;
};

// The white space that trimming and the ref reader skip: space, tab, newline and carriage return.
bool is_git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One line of `text` from `at`, its newline included.
std::string_view line_at(std::string_view text, size_t at) {
  const size_t eol = text.find('\n', at);
  // A last line without a newline is returned up to the end of the text.
  return text.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at + 1);
}

// The line without its trailing white space; empty for a blank line.
std::string_view trimmed(std::string_view line) {
  while (!line.empty() && is_git_space(line.back())) line.remove_suffix(1);
  return line;
}

// git's subject: past the header and any blank lines, the first paragraph's lines without
// their trailing white space, joined by single spaces.
std::string subject_of(std::string_view message) {
  // Skips the blank lines before the first paragraph. This includes the empty line that
  // parse_commit leaves at the start of the message.
  size_t at = 0;
  while (at < message.size()) {
    const std::string_view line = line_at(message, at);
    if (!trimmed(line).empty()) break;
    at += line.size();
  }
  std::string subject;
  // Example: "\nFix bug  \nin parser\n\nMore" gives "Fix bug in parser". A message with no text
  // gives an empty subject.
  while (at < message.size()) {
    const std::string_view line = line_at(message, at);
    const std::string_view kept = trimmed(line);
    if (kept.empty()) break;
    if (!subject.empty()) subject += ' ';
    subject += kept;
    at += line.size();
  }
  return subject;
}

// The committer date as git reads it: the digits after the first '>' of the committer line,
// which must follow the parents' author line directly; 0 when the lines are not where git
// looks for them.
uint64_t commit_date(std::string_view rest) {
  // `rest` starts right after the last parent line, so a header with anything between the parents
  // and the author line gives 0.
  if (rest.substr(0, 7) != "author ") return 0;
  const size_t next = rest.find('\n');
  if (next == std::string_view::npos) return 0;
  rest.remove_prefix(next + 1);
  if (rest.substr(0, 9) != "committer") return 0;
  const size_t gt = rest.find('>');
  const size_t eol = rest.find('\n');
  if (gt == std::string_view::npos || eol == std::string_view::npos || gt > eol) return 0;
  size_t i = gt + 1;
  while (i < eol && is_git_space(rest[i])) ++i;
  uint64_t date = 0;
  for (; i < eol && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(rest[i] - '0');
    // Saturates at UINT64_MAX instead of wrapping.
    date = date > (UINT64_MAX - digit) / 10 ? UINT64_MAX : date * 10 + digit;
  }
  return date;
}

std::optional<Commit> parse_commit(std::string_view body) {
  // git's string handling stops at a NUL byte.
  body = body.substr(0, body.find('\0'));
  // The tree line must be "tree " plus 40 characters and a newline: 46 bytes.
  if (body.substr(0, 5) != "tree " || body.size() < 5 + kOidHex + 1 || body[5 + kOidHex] != '\n') return std::nullopt;
  Commit commit;
  size_t at = 5 + kOidHex + 1;
  // Each parent line must be "parent " plus a lowercase hex id plus a newline. A malformed one
  // fails the whole commit.
  while (body.substr(at, 7) == "parent ") {
    const std::string_view oid = body.substr(at + 7, kOidHex);
    if (!is_hex_oid(oid) || body.size() <= at + 7 + kOidHex || body[at + 7 + kOidHex] != '\n') return std::nullopt;
    commit.parents.emplace_back(oid);
    at += 7 + kOidHex + 1;
  }
  commit.date = commit_date(body.substr(at));
  // The header ends at the first empty line; a commit in another encoding than UTF-8 would be
  // converted by git.
  size_t message = body.size();
  // The scan starts at the body's first line, so every header line is checked for an encoding.
  for (size_t i = 0; i < body.size();) {
    const std::string_view line = line_at(body, i);
    if (line == "\n") {
      message = i;
      break;
    }
    if (line.substr(0, 9) == "encoding ") {
      std::string name(trimmed(line.substr(9)));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // A declared encoding other than UTF-8 sends the caller to git.
      if (name != "utf-8" && name != "utf8") return std::nullopt;
    }
    i += line.size();
  }
  // With no empty line, `message` is the body's end and the subject is empty.
  commit.subject = subject_of(body.substr(message));
  return commit;
}

class Repository {
 public:
  explicit Repository(fs::path git_dir) : dir_(std::move(git_dir)) {}

  std::optional<Commit> commit(const std::string& oid) {
    const auto raw = raw_oid(oid);
    // The first pack whose index holds the id settles the result. A damaged object there is not
    // looked for among the loose files.
    for (const Pack& pack : packs()) {
      if (const auto offset = pack.offset_of(raw)) {
        const auto body = pack.commit_at(*offset);
        return body ? parse_commit(*body) : std::nullopt;
      }
    }
    // A loose object lives at objects/ plus the first two hex characters as a folder, with the
    // other 38 as the file name.
    const auto file = read_small_file(dir_ / "objects" / oid.substr(0, 2) / oid.substr(2));
    if (!file) return std::nullopt;
    const auto object =
        inflate_stream(reinterpret_cast<const unsigned char*>(file->data()), file->size(), 512, kMaxObject + 64);
    if (!object) return std::nullopt;
    const size_t nul = object->find('\0');
    if (nul == std::string::npos || object->compare(0, 7, "commit ") != 0) return std::nullopt;
    // The decimal size in the header must equal the bytes after the NUL. "commit 180\0" must be
    // followed by exactly 180 bytes.
    if (object->substr(7, nul - 7) != std::to_string(object->size() - nul - 1)) return std::nullopt;
    return parse_commit(std::string_view(*object).substr(nul + 1));
  }

 private:
  // The pack folder is scanned once per Repository. A list keeps each Pack in place, since its
  // mappings can be neither copied nor moved.
  const std::list<Pack>& packs() {
    if (packs_loaded_) return packs_;
    packs_loaded_ = true;
    std::error_code ec;
    // An error opening or stepping through the folder ends the scan quietly with the packs found
    // so far.
    for (fs::directory_iterator it(dir_ / "objects" / "pack", ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& idx = it->path();
      if (idx.extension() != ".idx") continue;
      fs::path pack_file = idx;
      pack_file.replace_extension(".pack");
      packs_.emplace_back(idx, pack_file);
      // An index whose pack is missing or whose headers fail usable() is dropped right away.
      if (!packs_.back().usable()) packs_.pop_back();
    }
    return packs_;
  }

  fs::path dir_;
  std::list<Pack> packs_;
  bool packs_loaded_ = false;
};

// lstat judges a symbolic link by its own owner, not its target's.
bool owned_by_us(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Counts anything that exists under the name, a dangling link included.
bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool folder_has_entries(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  return !ec && it != fs::directory_iterator();
}

// Whether the repository and the settings git would read keep to what this reader follows.
bool plain_repository(const fs::path& worktree, const fs::path& git_dir, const std::optional<fs::path>& home) {
  struct stat st {};
  // lstat makes a .git file or a link to a folder fail here.
  if (::lstat(git_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // git refuses a repository of another owner unless told it is safe: it answers for those.
  if (!owned_by_us(worktree) || !owned_by_us(git_dir)) return false;
  // Each of the first four must be absent and HEAD must be present.
  for (const char* name : {"commondir", "shallow", "info/grafts", "objects/info/alternates", "HEAD"}) {
    const bool there = present(git_dir / name);
    if (there != (std::string_view(name) == "HEAD")) return false;
  }
  if (!present(git_dir / "objects") || !present(git_dir / "refs") || folder_has_entries(git_dir / "refs" / "replace"))
    return false;
  // A config that is missing, unreadable or over 1 MiB also sends the caller to git.
  const auto config = read_small_file(git_dir / "config", 1u << 20);
  if (!config) return false;
  // Settings that change what git prints or where it reads from.
  for (std::string_view word : {"extensions", "include", "logoutputencoding", "replace", "grafts"})
    if (contains_folded(*config, word)) return false;
  if (home) {
    // Both user config locations are checked. A missing file is skipped, but one that is present
    // and cannot be read refuses the repository.
    for (const fs::path& user : {*home / ".gitconfig", *home / ".config" / "git" / "config"}) {
      const auto text = read_small_file(user, 1u << 20);
      if (!text) {
        if (present(user)) return false;
        continue;
      }
      for (std::string_view word : {"include", "logoutputencoding", "replace"})
        if (contains_folded(*text, word)) return false;
    }
  }
  return true;
}

// The prefix test runs first, so back() is reached only for a name of at least five characters.
bool safe_ref_name(std::string_view name) {
  if (name.substr(0, 5) != "refs/" || name.find("..") != std::string_view::npos ||
      name.find("//") != std::string_view::npos || name.back() == '/')
    return false;
  // Refuses control bytes, space, DEL and backslash. Bytes above 127 pass.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return c > 32 && c != 127 && c != '\\'; });
}

// The commit HEAD names, through at most a few symbolic refs; nullopt for an unborn branch or a
// ref stored another way.
std::optional<std::string> resolve_head(const fs::path& git_dir, std::string_view packed) {
  auto content = read_small_file(git_dir / "HEAD", 4096);
  // Follows at most five symbolic refs. A loose ref that is present but unreadable ends the loop
  // with nullopt.
  for (int depth = 0; content && depth < 5; ++depth) {
    const std::string_view text = trimmed(*content);
    if (is_hex_oid(text)) return std::string(text);
    if (text.substr(0, 5) != "ref: ") return std::nullopt;
    std::string_view name = text.substr(5);
    while (!name.empty() && is_git_space(name.front())) name.remove_prefix(1);
    if (!safe_ref_name(name)) return std::nullopt;
    // A loose ref file takes precedence over a packed line of the same name.
    if (present(git_dir / name)) {
      content = read_small_file(git_dir / name, 4096);
      continue;
    }
    // A packed line: "<id> <name>\n".
    for (size_t at = 0; at < packed.size();) {
      const std::string_view line = line_at(packed, at);
      at += line.size();
      // The whole line must be the id, one space, the exact name and a newline. Peeled "^" lines
      // and comments never match, and a longer name that starts with this one has the wrong
      // length.
      if (line.size() == kOidHex + name.size() + 2 && line[kOidHex] == ' ' && line.back() == '\n' &&
          line.substr(kOidHex + 1, name.size()) == name && is_hex_oid(line.substr(0, kOidHex)))
        return std::string(line.substr(0, kOidHex));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_recent_subjects(const fs::path& worktree, int count,
                                                const std::optional<fs::path>& home) {
  const fs::path git_dir = worktree / ".git";
  if (!plain_repository(worktree, git_dir, home)) return std::nullopt;
  std::string packed;
  if (present(git_dir / "packed-refs")) {
    // Any replace ref in packed-refs refuses the repository, just as a config setting would.
    auto text = read_small_file(git_dir / "packed-refs", 256u << 20);
    if (!text || text->find(" refs/replace/") != std::string::npos) return std::nullopt;
    packed = std::move(*text);
  }
  const auto head = resolve_head(git_dir, packed);
  if (!head) return std::nullopt;

  Repository repo(git_dir);
  struct Queued {
    std::string oid;
    Commit commit;
  };
  // git's walk: the newest commit date first; a commit joins behind those of the same date.
  std::vector<Queued> queue;
  // `seen` marks every id once it is queued, so a commit reached through two children is read and
  // shown once.
  std::unordered_set<std::string> seen{*head};
  auto start = repo.commit(*head);
  if (!start) return std::nullopt;
  queue.push_back({*head, std::move(*start)});
  std::string out;
  // A count of zero or less gives an empty string.
  for (int shown = 0; shown < count && !queue.empty(); ++shown) {
    Queued current = std::move(queue.front());
    queue.erase(queue.begin());
    for (const std::string& parent : current.commit.parents) {
      // The parents of the last commit shown are still read, so a missing parent fails the call
      // even if its subject would not be printed.
      if (seen.count(parent)) continue;
      // git reads every parent before it shows the commit, so a missing one fails here too.
      auto read = repo.commit(parent);
      if (!read) return std::nullopt;
      seen.insert(parent);
      // The parent goes in front of the first entry with a strictly older date, behind any with an
      // equal one. Example: dates [9, 7, 7, 5] plus a 7 give [9, 7, 7, 7, 5].
      auto at = std::find_if(queue.begin(), queue.end(), [&](const Queued& q) { return q.commit.date < read->date; });
      queue.insert(at, {parent, std::move(*read)});
    }
    // Each subject is followed by a newline, the empty subject of a message with no text included.
    out += current.commit.subject;
    out += '\n';
  }
  return out;
}

}  // namespace dm
