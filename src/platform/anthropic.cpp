/*
 * Talks to the Anthropic messages endpoint and unpacks its answer. post_messages resolves the base
 * URL from the environment, sends a POST with the key, API version and JSON body, and turns client
 * and transport failures into CommandError texts with the key redacted; it returns the status and
 * body without judging the status. common_status_text offers texts for two statuses, reply_text
 * pulls the first text block out of the body, and first_balanced_object cuts the first
 * brace-balanced span out of a text.
 */
#include "platform/anthropic.h"

#include <fmt/format.h>

#include "platform/http.h"
#include "util/errors.h"
#include "util/json.h"

namespace dm::anthropic {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the cause follows.
std::string parser_cause(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const size_t end = what.find("] ");
    if (end != std::string_view::npos) return std::string(what.substr(end + 2));
  }
  return std::string(what);
}

}  // namespace

std::string api_base(const Environment& env) { return http::resolve_service_base(env, kUrlVariable, kDefaultBase); }

std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  constexpr std::string_view kMark = "[redacted]";
  // The search resumes after the inserted mark, so the mark is never rescanned; with the key "k1",
  // "k1k1" becomes "[redacted][redacted]".
  for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos;) {
    text.replace(pos, secret.size(), kMark);
    pos += kMark.size();
  }
  return text;
}

Reply post_messages(const Environment& env, std::string_view api_key, const std::string& body_json,
                    std::chrono::milliseconds timeout, std::size_t max_reply_bytes) {
  std::optional<http::Client> client;
  try {
    client.emplace(timeout);
  } catch (const std::exception& e) {
    throw CommandError(redact(fmt::format("HTTP client error: {}", e.what()), api_key));
  }

  const std::string base = api_base(env);
  http::Request request;
  request.method = "POST";
  request.url = http::join_url(base, "/v1/messages");
  request.total_timeout = timeout;
  // The reply body is capped at max_reply_bytes; an oversized body is reported below rather than
  // returned cut.
  request.max_body_bytes = max_reply_bytes;
  http::attach_credential(request, "x-api-key", api_key, base);
  request.headers.push_back({"anthropic-version", std::string(kApiVersion)});
  request.headers.push_back({"content-type", "application/json"});
  request.body = body_json;

  http::Response response;
  try {
    response = client->send(request);
  } catch (const http::TransportError& e) {
    // The status line had arrived: the failure happened while the body was being read.
    if (e.status() != 0)
      throw CommandError(redact(fmt::format("Reading Anthropic response failed: {}", e.what()), api_key));
    throw CommandError(redact(fmt::format("Request to Anthropic failed: {}", e.what()), api_key));
  }
  // This text holds only the cap, so it needs no redaction.
  if (response.body_over_cap)
    throw CommandError(
        fmt::format("Reading Anthropic response failed: response larger than {} bytes", max_reply_bytes));
  return {response.status, std::move(response.body)};
}

// Only 401 and 429 have texts here; any other status gives nullopt for the caller to word.
std::optional<std::string> common_status_text(long status) {
  if (status == 401) return "Anthropic rejected the API key (401). Check it in Settings.";
  if (status == 429) return "Anthropic rate limit hit (429). Wait a moment and try again.";
  return std::nullopt;
}

std::string reply_text(const std::string& body) {
  Json reply;
  try {
    reply = Json::parse(body);
  } catch (const Json::exception& e) {
    throw CommandError(fmt::format("Unexpected Anthropic response: {}", parser_cause(e.what())));
  }
  if (reply.is_object()) {
    if (auto content = reply.find("content"); content != reply.end() && content->is_array()) {
      for (const auto& block : *content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        // Blocks that are not objects or whose type is not "text" are skipped; a body with no such
        // block ends in the error below.
        if (type == block.end() || *type != "text") continue;
        // The first text element decides: a missing or non-string text is no text.
        auto value = block.find("text");
        if (value != block.end() && value->is_string()) return value->get<std::string>();
        break;
      }
    }
  }
  throw CommandError("Anthropic response had no text content.");
}

std::optional<std::string> first_balanced_object(std::string_view text) {
  const size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  // Depth counts raw '{' and '}' from the first '{'; e.g. "ok {"a":{"b":1}} end" returns
  // {"a":{"b":1}}, and a text whose braces never close back to zero returns nullopt.
  size_t depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      if (--depth == 0) return std::string(text.substr(start, i - start + 1));
    }
  }
  return std::nullopt;
}

}  // namespace dm::anthropic
