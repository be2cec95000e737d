#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "sessions/signatures.h"
#include "util/sha256.h"

namespace dm::sessions {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(SessionSignatures, NormalizePrompt) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Hello   World \n", "hello world"},
      {"Fix\tTHIS\r\nnow", "fix this now"},
      {"```js\ncode```", "js code"},
      {"ÄÖÜ Straße ΣΑΣ", "äöü straße σας"},
      {"a\u3000b\u00a0c", "a b c"},  // ideographic and no-break spaces are white space
      {"", ""},
      {" \t\n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_prompt(c.in), c.out) << c.in;
}

// The hash family, computed here without the module: SHA-256 over the index as eight
// little-endian bytes and the shingle, first eight digest bytes read little-endian.
uint64_t reference_hash(uint64_t i, const std::string& shingle) {
  std::string data(8, '\0');
  for (int b = 0; b < 8; ++b) data[b] = static_cast<char>((i >> (8 * b)) & 0xFF);
  data += shingle;
  const std::string hex = sha256_hex(data);
  uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | std::stoul(hex.substr(2 * b, 2), nullptr, 16);
  return v;
}

TEST(SessionSignatures, MinhashOfOneShingleIsTheHashFamily) {
  const Signature s = minhash_signature("alpha beta gamma");
  ASSERT_EQ(s.size(), 64u);
  for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(s[i], reference_hash(i, "alpha beta gamma")) << i;
}

TEST(SessionSignatures, MinhashTakesTheMinimumOverDistinctShingles) {
  const Signature s = minhash_signature("one two three four one two three");
  const std::vector<std::string> shingles = {"one two three", "two three four", "three four one", "four one two"};
  for (uint64_t i = 0; i < 64; ++i) {
    uint64_t m = kMax;
    for (const auto& sh : shingles) m = std::min(m, reference_hash(i, sh));
    EXPECT_EQ(s[i], m);
  }
}

TEST(SessionSignatures, ShortTextsUseCharacterShingles) {
  // Two words: 3-character shingles of "ab cd": "ab ", "b c", " cd".
  const Signature s = minhash_signature("ab cd");
  for (uint64_t i = 0; i < 64; ++i) {
    const uint64_t m = std::min({reference_hash(i, "ab "), reference_hash(i, "b c"), reference_hash(i, " cd")});
    EXPECT_EQ(s[i], m);
  }
  // Characters are Unicode scalar values, not bytes.
  const Signature u = minhash_signature("äöü");
  for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(u[i], reference_hash(i, "äöü"));
}

TEST(SessionSignatures, TextsWithoutShinglesAreAllMaximalAndFullySimilar) {
  for (const char* text : {"", "   ", "ab", "\n\t"}) {
    const Signature s = minhash_signature(text);
    ASSERT_EQ(s.size(), 64u);
    for (uint64_t v : s) EXPECT_EQ(v, kMax) << text;
  }
  EXPECT_FLOAT_EQ(signature_similarity(minhash_signature(""), minhash_signature("ab")), 1.0f);
}

TEST(SessionSignatures, InputIsCutAt8192BytesOnACharacterBoundary) {
  std::string long_text(8190, 'a');
  long_text += " é tail words here";  // "é" straddles byte 8192
  EXPECT_EQ(cut_at_char_boundary(long_text, 8192).size(), 8191u);
  EXPECT_EQ(minhash_signature(long_text), minhash_signature(std::string(long_text.substr(0, 8191))));
}

Signature with_equal_positions(size_t equal) {
  Signature a(64), b(64);
  for (size_t i = 0; i < 64; ++i) {
    a[i] = i;
    b[i] = i < equal ? i : 1000 + i;
  }
  return b;
}

TEST(SessionSignatures, Similarity) {
  Signature base(64);
  for (size_t i = 0; i < 64; ++i) base[i] = i;
  EXPECT_FLOAT_EQ(signature_similarity(base, base), 1.0f);
  EXPECT_FLOAT_EQ(signature_similarity(base, with_equal_positions(36)), 0.5625f);
  EXPECT_GE(signature_similarity(base, with_equal_positions(36)), kClusterThreshold);
  EXPECT_LT(signature_similarity(base, with_equal_positions(35)), kClusterThreshold);
  EXPECT_EQ(signature_similarity({}, {}), 0.0f);
  EXPECT_EQ(signature_similarity(base, Signature(63, 0)), 0.0f);
}

TEST(SessionSignatures, SignatureTextRoundTripsAndRejectsOtherShapes) {
  const Signature s = minhash_signature("round trip this text");
  EXPECT_EQ(parse_signature(signature_json(s)), s);
  EXPECT_EQ(signature_json({1, 2, kMax}), "[1,2,18446744073709551615]");
  EXPECT_EQ(parse_signature("[ 1, 2 ,3 ]"), (Signature{1, 2, 3}));
  for (const char* bad :
       {"", "[]x", "[1,]", "[-1]", "[1.5]", "[01]", "{}", "[18446744073709551616]", "[\"1\"]", "[1"}) {
    EXPECT_TRUE(parse_signature(bad).empty()) << bad;
  }
}

// The clustering rule written out plainly: compare with every seed in creation order.
std::vector<size_t> reference_cluster(const std::vector<Signature>& sigs) {
  std::vector<size_t> seeds, out;
  for (size_t p = 0; p < sigs.size(); ++p) {
    size_t chosen = seeds.size();
    for (size_t c = 0; c < seeds.size(); ++c) {
      if (signature_similarity(sigs[p], sigs[seeds[c]]) >= kClusterThreshold) {
        chosen = c;
        break;
      }
    }
    if (chosen == seeds.size()) seeds.push_back(p);
    out.push_back(chosen);
  }
  return out;
}

TEST(SessionSignatures, BandIndexClusteringMatchesTheReference) {
  // Families of signatures mutated from a few bases, with mutation counts around the
  // threshold, so prompts land near the border and an earlier seed can win over a closer one.
  std::mt19937_64 rng(7);
  std::vector<Signature> bases(12, Signature(64));
  for (auto& b : bases)
    for (auto& v : b) v = rng() % 50;  // small alphabet: chance agreements between families
  std::vector<Signature> sigs;
  for (int n = 0; n < 3000; ++n) {
    Signature s = bases[rng() % bases.size()];
    const size_t changes = rng() % 40;
    for (size_t k = 0; k < changes; ++k) s[rng() % 64] = rng() % 50;
    sigs.push_back(std::move(s));
  }
  sigs.push_back(minhash_signature(""));
  sigs.push_back(Signature{1, 2, 3});  // a short signature is compared without the index
  sigs.push_back(Signature{1, 2, 3});
  const auto expected = reference_cluster(sigs);
  EXPECT_EQ(greedy_cluster(sigs), expected);
  EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 12u);
}

}  // namespace
}  // namespace dm::sessions
