/*
 * Turns a raw prompt into a row. prepare_prompt normalises the text, hashes the normalised form
 * and, for signed prompts, builds the signature. insert_prompt writes the prepared prompt with
 * INSERT OR IGNORE. offer_prompt runs both steps in order. Preparing needs no connection, so it
 * can run apart from the insert.
 */
#include "sessions/prompt_rows.h"

#include <fmt/format.h>

#include <stdexcept>
#include <unordered_map>

#include "db/connection.h"
#include "sessions/signatures.h"
#include "util/sha256.h"
#include "util/uuid.h"

namespace dm::sessions {
namespace {

// People send the same request again and again; its signature (64 x shingles SHA-256
// digests) is computed once per thread and kept for the next time, up to a bound.
const std::string& signature_text(const std::string& normalized) {
  // At the bound, the whole map is cleared rather than evicting single entries; being
  // thread_local, it needs no locking.
  constexpr size_t kCacheEntries = 4096;
  static thread_local std::unordered_map<std::string, std::string> cache;
  auto it = cache.find(normalized);
  if (it != cache.end()) return it->second;
  // Clearing invalidates references handed out earlier on this thread; prepare_prompt copies the
  // result at once.
  if (cache.size() >= kCacheEntries) cache.clear();
  // Only the signature input is cut at a character boundary; the cache key is the full normalised
  // text.
  std::string text = signature_json(minhash_signature(cut_at_char_boundary(normalized, kSignatureInputLimit)));
  return cache.emplace(normalized, std::move(text)).first->second;
}

}  // namespace

std::optional<PreparedPrompt> prepare_prompt(PromptInput prompt) {
  const std::string normalized = normalize_prompt(prompt.text);
  // Unsigned prompts are kept at any length, even empty; a signed prompt normalising to 11 bytes
  // returns nothing.
  if (prompt.sign && normalized.size() < 12) return std::nullopt;
  PreparedPrompt out;
  // The hash is of the normalised text, so prompts that differ only in what normalisation removes
  // share it.
  out.content_hash = sha256_hex(normalized);
  out.signature = prompt.sign ? signature_text(normalized) : std::string("[]");
  out.input = std::move(prompt);
  return out;
}

void insert_prompt(db::Connection& conn, const PreparedPrompt& prompt) {
  const PromptInput& in = prompt.input;
  // The stored content is the raw text cut to 65536 bytes at a character boundary, while the hash
  // still covers the whole normalised text.
  const std::string_view content = cut_at_char_boundary(in.text, kStoredPromptLimit);
  try {
    conn.prepare(
            "INSERT OR IGNORE INTO session_user_prompts (id, project_path, provider, session_id, content, "
            "content_hash, signature, cluster_id, "
            "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8)")
        .bind_all(uuid_v4(), in.project_path, in.provider, in.session_id, content, prompt.content_hash,
                  prompt.signature, in.created_at)
        .execute();
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("insert prompt: {}", e.what()));
  }
}

// prepare_prompt takes its input by value, so the prompt is copied here.
bool offer_prompt(db::Connection& conn, const PromptInput& prompt) {
  auto prepared = prepare_prompt(prompt);
  if (!prepared) return false;
  insert_prompt(conn, *prepared);
  return true;
}

}  // namespace dm::sessions
