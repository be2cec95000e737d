/*
 * Turns prompt text into words, normalised text and 64-value MinHash signatures, and groups the
 * signatures into near-duplicate clusters. split_words underlies normalisation, shingling and
 * title words alike. minhash_signature cuts the text to a byte limit on a character boundary and
 * builds its sorted unique 3-shingles. For each of the 64 positions it then keeps the smallest
 * SHA-256-derived value, hashing each shingle with the position number prefixed. signature_json
 * and parse_signature store signatures as compact arrays. greedy_cluster compares each signature
 * only with cluster seeds that share a band with it, found through a flat hash index.
 */
#include "sessions/signatures.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "util/sha256.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace dm::sessions {
namespace {

// Every position starts here, so a text with no shingles gives a signature of 64 maximum values.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

}  // namespace

// A byte that starts no valid sequence (length 0) is consumed on its own and counts as word
// content, not space. "a  b\n" gives ["a", "b"]; runs and trailing space add no empty words.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    size_t n = utf8_sequence_length(text, pos);
    bool space;
    if (n == 0) {
      n = 1;
      space = false;
    } else {
      space = is_unicode_whitespace(utf8_decode_at(text, pos, n));
    }
    if (space) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += n;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

namespace {

// SHA-256 with one reusable context and the digest fetched once.
class Hasher {
 public:
  // First eight digest bytes, read little-endian.
  uint64_t first_word(std::string_view data) {
    const auto digest = digester_.digest(data);
    uint64_t v = 0;
    // Byte 7 is shifted in first and byte 0 last, so byte 0 ends up lowest: a little-endian read.
    for (int b = 7; b >= 0; --b) v = (v << 8) | digest[static_cast<size_t>(b)];
    return v;
  }

 private:
  Sha256Digester digester_;
};

// With three or more words, each shingle is three consecutive words joined by single spaces. With
// one or two words, the words are joined by one space and cut into character 3-grams, and fewer
// than three characters gives none. "fix it" yields "fix", "ix ", "x i" and " it".
std::vector<std::string> shingles_of(std::string_view text) {
  const auto words = split_words(text);
  std::vector<std::string> out;
  if (words.size() >= 3) {
    out.reserve(words.size() - 2);
    for (size_t i = 0; i + 2 < words.size(); ++i) {
      std::string s;
      s.reserve(words[i].size() + words[i + 1].size() + words[i + 2].size() + 2);
      s.append(words[i]).append(" ").append(words[i + 1]).append(" ").append(words[i + 2]);
      out.push_back(std::move(s));
    }
  } else if (!words.empty()) {
    std::string joined(words[0]);
    if (words.size() == 2) joined.append(" ").append(words[1]);
    // Character boundaries (invalid bytes count as one character each).
    std::vector<size_t> starts;
    for (size_t pos = 0; pos < joined.size();) {
      starts.push_back(pos);
      const size_t n = utf8_sequence_length(joined, pos);
      pos += n == 0 ? 1 : n;
    }
    starts.push_back(joined.size());
    // starts holds n+1 boundaries for n characters, so n-2 grams result, each three characters
    // long however many bytes they take.
    for (size_t i = 0; i + 3 < starts.size(); ++i) out.push_back(joined.substr(starts[i], starts[i + 3] - starts[i]));
  }
  // Sorting and removing duplicates means a repeated shingle is hashed once, and the signature
  // does not depend on word order beyond the shingles themselves.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) { return unicode_to_lower(text); }

// Lower-cases first, then replaces each "```" with a blank, then rejoins the words with single
// blanks. "Run ```ls```\n" becomes "run ls".
std::string normalize_prompt(std::string_view text) {
  std::string lowered = unicode_lower(text);
  std::string unfenced;
  unfenced.reserve(lowered.size());
  for (size_t pos = 0; pos < lowered.size();) {
    if (lowered.compare(pos, 3, "```") == 0) {
      unfenced.push_back(' ');
      pos += 3;
    } else {
      unfenced.push_back(lowered[pos++]);
    }
  }
  std::string out;
  out.reserve(unfenced.size());
  for (std::string_view word : split_words(unfenced)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

std::string_view cut_at_char_boundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

Signature minhash_signature(std::string_view text) {
  Signature values(kSignatureLength, kMax);
  const auto shingles = shingles_of(cut_at_char_boundary(text, kSignatureInputLimit));
  if (shingles.empty()) return values;
  // thread_local gives each thread its own digester, so concurrent callers never share a hashing
  // context.
  static thread_local Hasher hasher;
  std::string buffer;
  for (const std::string& s : shingles) {
    // The 8-byte prefix holds position i in little-endian order, which turns one SHA-256 into 64
    // hash functions. Position 1 hashes 01 followed by seven zero bytes, then the shingle.
    buffer.assign(8, '\0');
    buffer.append(s);
    for (size_t i = 0; i < kSignatureLength; ++i) {
      for (int b = 0; b < 8; ++b) buffer[b] = static_cast<char>((static_cast<uint64_t>(i) >> (8 * b)) & 0xFF);
      const uint64_t h = hasher.first_word(buffer);
      if (h < values[i]) values[i] = h;
    }
  }
  return values;
}

float signature_similarity(const Signature& a, const Signature& b) {
  // The 0 for a length mismatch means a malformed or empty stored signature never reaches the
  // threshold in greedy_cluster.
  if (a.empty() || a.size() != b.size()) return 0.0f;
  size_t equal = 0;
  for (size_t i = 0; i < a.size(); ++i) equal += a[i] == b[i];
  return static_cast<float>(equal) / static_cast<float>(a.size());
}

std::string signature_json(const Signature& s) {
  std::string out = "[";
  char buf[24];
  for (size_t i = 0; i < s.size(); ++i) {
    if (i) out.push_back(',');
    // 24 bytes hold the 20 digits of the largest uint64, so the conversion cannot run out of room.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, s[i]);
    out.append(buf, end);
  }
  out.push_back(']');
  return out;
}

// Accepts optional white space, then "[]" or non-negative integers separated by commas. Any sign,
// fraction, exponent, leading zero, trailing text or from_chars overflow gives an empty list. "[
// 1, 2 ]" gives {1, 2}; "[01]" and "[1,]" give {}.
Signature parse_signature(std::string_view text) {
  auto skip_ws = [&](size_t& p) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\n' || text[p] == '\t' || text[p] == '\r')) ++p;
  };
  Signature out;
  size_t p = 0;
  skip_ws(p);
  if (p >= text.size() || text[p] != '[') return {};
  ++p;
  skip_ws(p);
  if (p < text.size() && text[p] == ']') {
    ++p;
    skip_ws(p);
    return p == text.size() ? out : Signature{};
  }
  while (true) {
    skip_ws(p);
    uint64_t v = 0;
    if (p >= text.size() || text[p] < '0' || text[p] > '9') return {};
    // JSON numbers have no leading zeros.
    if (text[p] == '0' && p + 1 < text.size() && text[p + 1] >= '0' && text[p + 1] <= '9') return {};
    auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), v);
    if (ec != std::errc()) return {};
    p = static_cast<size_t>(end - text.data());
    if (p < text.size() && (text[p] == '.' || text[p] == 'e' || text[p] == 'E')) return {};
    out.push_back(v);
    skip_ws(p);
    if (p >= text.size()) return {};
    if (text[p] == ',') {
      ++p;
      continue;
    }
    if (text[p] != ']') return {};
    ++p;
    skip_ws(p);
    return p == text.size() ? out : Signature{};
  }
}

namespace {

// A multimap from band keys to seed numbers in one flat, linearly probed table: no per-key
// allocation, and a lookup walks adjacent slots.
class BandIndex {
 public:
  // Capacity is a power of two, so masking can replace modulo. It is at least 1024 slots and twice
  // the expected number of entries.
  explicit BandIndex(size_t expected) { rehash(std::bit_ceil(std::max<size_t>(1024, expected * 2))); }

  void insert(uint64_t key, uint32_t seed) {
    // Grows before passing half full, so empty slots always remain and every probe ends.
    if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    place(key, seed);
  }

  template <class F>
  void for_each(uint64_t key, F&& f) const {
    const size_t mask = slots_.size() - 1;
    // Probes linearly from the mixed slot until it meets an empty one. Nothing is ever removed, so
    // every entry for the key lies before that gap. Matching on the full key skips other keys that
    // collide in the same run.
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.seed == kEmpty) return;
      if (slot.key == key) f(slot.seed);
    }
  }

 private:
  // Seeds are cluster indices narrowed to 32 bits, and this value marks a free slot.
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    uint64_t key;
    uint32_t seed;
  };
  static size_t mix(uint64_t k) {
    // Folds high bits into low ones, because only the low bits survive the mask.
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return static_cast<size_t>(k);
  }
  void place(uint64_t key, uint32_t seed) {
    const size_t mask = slots_.size() - 1;
    size_t i = mix(key) & mask;
    while (slots_[i].seed != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{key, seed};
    ++used_;
  }
  void rehash(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{0, kEmpty});
    used_ = 0;
    for (const Slot& s : old)
      if (s.seed != kEmpty) place(s.key, s.seed);
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace

std::vector<size_t> greedy_cluster(const std::vector<Signature>& signatures) {
  // Two 64-value signatures that agree in at least 36 positions (similarity 0.5625, the
  // smallest count that reaches 0.55) disagree in at most 28, so at least 4 of the 32 bands
  // of two positions are equal: every qualifying seed shares a band with the prompt.
  constexpr size_t kBands = kSignatureLength / 2;
  auto band_key = [](size_t band, uint64_t a, uint64_t b) {
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
    return h ^ (static_cast<uint64_t>(band) * 0xC2B2AE3D27D4EB4Full);
  };
  // Room is reserved for eight entries per signature. Each seed inserts 32, so the table doubles
  // as seeds accumulate.
  BandIndex index(signatures.size() * 8);
  std::vector<const Signature*> seeds;
  std::vector<uint32_t> stamp;  // last prompt that listed a seed as candidate
  std::vector<uint32_t> candidates;
  std::vector<size_t> out(signatures.size());

  for (size_t p = 0; p < signatures.size(); ++p) {
    const Signature& sig = signatures[p];
    // seeds.size() stands for no match. If it survives the search, the prompt founds a new cluster
    // at exactly that index.
    size_t chosen = seeds.size();
    if (sig.size() == kSignatureLength) {
      candidates.clear();
      for (size_t band = 0; band < kBands; ++band) {
        index.for_each(band_key(band, sig[2 * band], sig[2 * band + 1]), [&](uint32_t c) {
          // stamp[c] equal to p+1 means seed c was already collected for this prompt. Using p+1
          // keeps the initial 0 from ever matching.
          if (stamp[c] == p + 1) return;
          stamp[c] = static_cast<uint32_t>(p + 1);
          candidates.push_back(c);
        });
      }
      // Ascending order makes the first seed that passes the earliest-created one, the same choice
      // the full scan below makes.
      std::sort(candidates.begin(), candidates.end());
      for (uint32_t c : candidates) {
        // Only the seed is compared, never other members. 40 equal positions give 0.625 and join;
        // 35 give about 0.547 and do not.
        if (signature_similarity(sig, *seeds[c]) >= kClusterThreshold) {
          chosen = c;
          break;
        }
      }
    } else {
      // Only a full-length signature fits the index; any other compares with every seed.
      for (size_t c = 0; c < seeds.size(); ++c) {
        if (signature_similarity(sig, *seeds[c]) >= kClusterThreshold) {
          chosen = c;
          break;
        }
      }
    }
    if (chosen == seeds.size()) {
      // Seeds point into the input vector, which must stay unchanged while clustering runs.
      seeds.push_back(&sig);
      stamp.push_back(0);
      if (sig.size() == kSignatureLength) {
        for (size_t band = 0; band < kBands; ++band)
          index.insert(band_key(band, sig[2 * band], sig[2 * band + 1]), static_cast<uint32_t>(chosen));
      }
    }
    out[p] = chosen;
  }
  return out;
}

}  // namespace dm::sessions
