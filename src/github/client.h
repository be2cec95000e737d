// The one place the core talks to GitHub: API requests with the fixed headers and the user's
// optional token, the repository listing for imports (recursive tree, with a directory walk
// when the tree comes back truncated and empty), raw downloads, and the upstream fetch of one
// file for update checks.
//
// The token goes only to the configured API and raw origins, and never to a URL the server
// handed back (a redirect, a download URL). Download URLs from the server are vetted, fetched
// without redirects, and their status and content type are checked, so an error page is never
// taken for a file.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "github/coords.h"
#include "github/url.h"
#include "platform/http.h"

namespace dm::github {

inline constexpr std::string_view kUserAgent = "Vellomar";
inline constexpr std::string_view kAcceptHeader = "application/vnd.github.v3+json";
inline constexpr std::string_view kLogTarget = "vellomar_lib::commands::github";

// The error of one upstream check.
class UpdateCheckError : public std::runtime_error {
 public:
  enum class Kind { RateLimited, UpstreamNotFound, Network };
  static UpdateCheckError rate_limited() { return UpdateCheckError(Kind::RateLimited, ""); }
  static UpdateCheckError not_found() { return UpdateCheckError(Kind::UpstreamNotFound, ""); }
  static UpdateCheckError network(std::string detail) { return UpdateCheckError(Kind::Network, std::move(detail)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  UpdateCheckError(Kind kind, std::string detail);
  Kind kind_;
  std::string detail_;
};

// 200-299: nothing; 403 and 429: RateLimited; 404: UpstreamNotFound; else Network "HTTP {}".
std::optional<UpdateCheckError> map_update_status(long status);

// The token to send, read afresh for every request (a changed token counts at once).
using TokenSource = std::function<std::optional<std::string>()>;
// The settings' token of the data folder at `app_data_dir`.
TokenSource settings_token(std::filesystem::path app_data_dir);

struct ClientOptions {
  // Narrowed by tests (a stalled server); the shared client's limits otherwise.
  std::chrono::milliseconds connect_timeout = http::kConnectTimeout;
  std::chrono::seconds low_speed_time = http::kLowSpeedTime;
  // Polled during every transfer; true aborts it (a background sweep asked to stop).
  std::function<bool()> cancelled;
};

struct RepoEntry {
  std::string path;
  std::string sha;  // empty when the listing had none
  float score = 0;
};

struct RepoListing {
  std::string branch;
  std::vector<RepoEntry> entries;
};

// Which repository files are candidates: a path that is not excluded and has a score.
struct AcceptanceTest {
  std::function<bool(std::string_view path)> excluded;
  std::function<std::optional<float>(std::string_view path)> score;

  std::optional<float> operator()(std::string_view path) const {
    if (excluded(path)) return std::nullopt;
    return score(path);
  }
};

struct UpstreamFile {
  std::string sha;
  std::string content;
};

class Client {
 public:
  Client(Endpoints endpoints, TokenSource token, ClientOptions options = {});

  const Endpoints& endpoints() const { return endpoints_; }

  // GET of an API URL with the fixed headers and, for the configured API origin, the token.
  // A redirect is followed (up to five) without the token. Throws http::TransportError.
  http::Response api_get(const std::string& url, std::size_t max_body = http::kDefaultMaxBodyBytes);

  // The default branch and the accepted files. Throws CommandError with the listing texts.
  RepoListing list_repository_files(std::string_view owner, std::string_view repo, const AcceptanceTest& accept);

  // The text of one file from the raw host. Throws CommandError ("raw fetch failed: {}",
  // "raw HTTP {}", "raw read failed: {}").
  std::string download_raw(std::string_view owner, std::string_view repo, std::string_view ref, std::string_view path);

  // The current blob SHA and text of the file behind `coords`. Throws UpdateCheckError.
  UpstreamFile fetch_upstream(const GitHubCoords& coords);

 private:
  http::Request base_request(const std::string& url) const;
  std::vector<RepoEntry> walk_directories(std::string_view owner, std::string_view repo, std::string_view branch,
                                          const AcceptanceTest& accept);

  Endpoints endpoints_;
  TokenSource token_;
  ClientOptions options_;
  http::Client http_;
};

// The body as UTF-8 text by the declared charset (UTF-8 when none; ISO-8859-1 is converted).
// Throws std::runtime_error for invalid UTF-8, an unknown charset or an HTML page.
std::string response_text(const http::Response& response);

}  // namespace dm::github
