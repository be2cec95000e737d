// The one request to Anthropic's messages API, shared by every feature that asks a model
// (the trigger test, Smart lift plans). It posts a prepared body with the user's key, reads
// the whole reply under a byte cap and hands back status and body; it also pulls the reply
// text out of a successful answer and cuts the first balanced JSON object out of that text.
//
// The key travels only in its "x-api-key" header, and only to the configured API base. No
// error text this module makes holds it (a server that echoes it back gets it redacted), and
// nothing here logs a request or a reply.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/environment.h"

namespace dm::anthropic {

inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr std::string_view kDefaultBase = "https://api.anthropic.com";
// Points the messages API at a loopback fake (tests); any other value is ignored.
inline constexpr std::string_view kUrlVariable = "DUNMARROW_ANTHROPIC_URL";

// The base URL of the API: the real host, or a loopback override from the environment.
std::string api_base(const Environment& env);

struct Reply {
  long status = 0;
  std::string body;
};

// POSTs `body_json` to "/v1/messages" of the environment's API base with the key and the version headers,
// the whole exchange limited to `timeout`, the reply body to `max_reply_bytes`. Any status is
// returned; only a failure to get a whole reply throws CommandError, with the texts
// "HTTP client error: {}", "Request to Anthropic failed: {}" or
// "Reading Anthropic response failed: {}" (the key redacted from each).
Reply post_messages(const Environment& env, std::string_view api_key, const std::string& body_json,
                    std::chrono::milliseconds timeout, std::size_t max_reply_bytes);

// The texts both callers give the two statuses whose remedy is the same everywhere:
// 401 (the key) and 429 (the rate limit); none for any other status.
std::optional<std::string> common_status_text(long status);

// The `text` of the first element of the reply's `content` array whose `type` is "text".
// Throws CommandError "Unexpected Anthropic response: {}" (the body is not JSON) or
// "Anthropic response had no text content.".
std::string reply_text(const std::string& body);

// The text from the first "{" to the "}" that balances it, braces counted without regard to
// quotes; none when there is no "{" or the text ends first.
std::optional<std::string> first_balanced_object(std::string_view text);

// `text` with every occurrence of `secret` replaced by "[redacted]"; unchanged for an empty one.
std::string redact(std::string text, std::string_view secret);

}  // namespace dm::anthropic
