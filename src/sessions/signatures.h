// Prompt normalisation, MinHash signatures and the greedy near-duplicate clustering.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dm::sessions {

inline constexpr size_t kSignatureLength = 64;
inline constexpr size_t kSignatureInputLimit = 8192;
inline constexpr float kClusterThreshold = 0.55f;

using Signature = std::vector<uint64_t>;

// Unicode lower-casing; code fences become blanks; white-space runs collapse to one blank.
std::string normalize_prompt(std::string_view text);

// Unicode lower-casing alone (the root locale's full mapping).
std::string unicode_lower(std::string_view text);

// Pieces of the text between runs of Unicode white space (pointing into `text`).
std::vector<std::string_view> split_words(std::string_view text);

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, size_t limit);

// 64 minimum SHA-256 values over the word (or character) 3-shingles of the text.
Signature minhash_signature(std::string_view text);

// Equal positions divided by the length; 0 for empty or differently sized signatures.
float signature_similarity(const Signature& a, const Signature& b);

// Compact JSON text of a signature: "[1,2,3]".
std::string signature_json(const Signature& s);
// Reads the compact array form; anything else (or a value outside 64 bits) gives an empty list.
Signature parse_signature(std::string_view text);

// Greedy assignment in input order: each signature joins the earliest-created cluster whose
// seed is at least kClusterThreshold similar, else founds a new one. Returns the cluster
// index of every input. Candidate seeds come from a band index, so the cost stays near linear.
std::vector<size_t> greedy_cluster(const std::vector<Signature>& signatures);

}  // namespace dm::sessions
