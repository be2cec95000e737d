// Writing user prompts: the one insert both adapters share.
#pragma once
#include <optional>
#include <string>

namespace dm::db {
class Connection;
}

namespace dm::sessions {

inline constexpr size_t kStoredPromptLimit = 65536;

struct PromptInput {
  std::string project_path;
  std::string provider;
  std::string session_id;
  std::string text;  // as read
  std::string created_at;
  bool sign = true;  // Claude Code prompts carry a signature; Cursor prompts "[]"
};

// A prompt ready for its row: the normalised text's digest and, for signed prompts, its
// signature. Preparing is pure computation and may run on any thread.
struct PreparedPrompt {
  PromptInput input;
  std::string content_hash;
  std::string signature;
};

// Nothing for a signed prompt whose normalised form is under 12 bytes.
std::optional<PreparedPrompt> prepare_prompt(PromptInput prompt);

// Inserts a prepared prompt (a duplicate of the session's normalised text is ignored by the
// unique key); any other failure throws std::runtime_error.
void insert_prompt(db::Connection& conn, const PreparedPrompt& prompt);

// Offers one prompt to session_user_prompts (a duplicate of the session's normalised text is
// ignored by the unique key). Signed prompts whose normalised form is under 12 bytes are not
// offered: false. Any failure other than the duplicate throws std::runtime_error.
bool offer_prompt(db::Connection& conn, const PromptInput& prompt);

}  // namespace dm::sessions
