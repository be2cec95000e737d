/*
 * Talks to GitHub's API and raw-file hosts for importing and for update checks. Every request
 * starts from base_request's agent, timeouts and cancel test. api_get adds the token and follows
 * redirects by hand. list_repository_files reads repository metadata and then the recursive tree,
 * falling back to walk_directories when a truncated tree yielded nothing. download_raw fetches one
 * file for import, and fetch_upstream resolves a tracked file's sha and download URL before
 * fetching its text. Bodies are size-capped and turned into UTF-8 by response_text, and failures
 * become CommandError for imports or UpdateCheckError for update checks.
 */
#include "github/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "app/command_table.h"
#include "settings/config.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace dm::github {
namespace {

// Body caps: 64 MiB for the recursive tree and 8 MiB for a single file. A response flagged as over
// its cap is refused.
constexpr std::size_t kTreeMaxBytes = 64u << 20;
constexpr std::size_t kFileMaxBytes = 8u << 20;
// The number of redirect hops followed after the first response. After that the last response is
// returned as it stands.
constexpr int kMaxRedirects = 5;
// A walk never holds or asks for more directories than this, however many the server
// invents; deeper folders and longer paths than these are not entered.
constexpr std::size_t kMaxWalkedDirectories = 2'000;
// A folder whose path holds this many slashes or more is skipped and counted for a single warning.
constexpr std::size_t kMaxWalkDepth = 32;
constexpr std::size_t kMaxWalkPathBytes = 1024;
constexpr std::size_t kMaxWalkedFiles = 10'000;  // candidate files kept from one walk

// Trims only spaces and tabs, as found in header values.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// 300 and 304 are not followed; they come back to the caller unchanged.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute target of a Location header, relative to `from`; none when it cannot be used.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
  // Absolute http and https targets are returned as given, and api_get judges their scheme and
  // host.
  if (location.starts_with("http://") || location.starts_with("https://")) return location;
  // Protocol-relative "//host" targets and relative paths without a leading slash are refused;
  // only a path on the same origin is joined.
  if (!location.starts_with("/") || location.starts_with("//")) return std::nullopt;
  const auto origin = http::parse_origin(from);
  if (!origin) return std::nullopt;
  const size_t scheme_end = from.find("://");
  const size_t path_start = from.find('/', scheme_end + 3);
  return from.substr(0, path_start) + location;
}

// Each byte is taken as the code point of the same value and appended as UTF-8, so the output can
// exceed the reserved size.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

// A member that is present but not a string reads as absent, the same as a missing one.
std::optional<std::string> text_member(const Json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The messages for rate limits and missing files are fixed. Only network errors show the detail,
// though detail_ keeps it for every kind.
UpdateCheckError::UpdateCheckError(Kind kind, std::string detail)
    : std::runtime_error(kind == Kind::RateLimited        ? std::string("rate-limited")
                         : kind == Kind::UpstreamNotFound ? std::string("upstream file not found")
                                                          : fmt::format("network: {}", detail)),
      kind_(kind),
      detail_(std::move(detail)) {}

std::optional<UpdateCheckError> map_update_status(long status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  // 403 is read as a rate limit as well, so a forbidden answer stops a sweep.
  if (status == 403 || status == 429) return UpdateCheckError::rate_limited();
  if (status == 404) return UpdateCheckError::not_found();
  return UpdateCheckError::network(fmt::format("HTTP {}", http::status_line(status)));
}

TokenSource settings_token(std::filesystem::path app_data_dir) {
  // The config is loaded on every call, and api_get and download_raw call it per request. A token
  // changed in settings therefore applies without a new client.
  return [dir = std::move(app_data_dir)]() -> std::optional<std::string> {
    return settings::load_app_config_at(dir).github_token;
  };
}

std::string response_text(const http::Response& response) {
  std::string charset;
  if (const auto* type = response.header("content-type")) {
    const std::string value = ascii_lower(*type);
    // The media type is the part before any ';', lower-cased and trimmed. An HTML page is refused
    // as not being the file.
    const std::string media(trim(std::string_view(value).substr(0, value.find(';'))));
    if (media == "text/html" || media == "application/xhtml+xml")
      throw std::runtime_error("the server sent an HTML page instead of the file");
    if (const size_t at = value.find("charset="); at != std::string::npos) {
      // The whole header was lower-cased first, so "UTF-8" is compared as "utf-8". One pair of
      // surrounding quotes is dropped.
      std::string_view cs = std::string_view(value).substr(at + 8);
      cs = cs.substr(0, cs.find(';'));
      cs = trim(cs);
      if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
      charset = std::string(cs);
    }
  }
  // With no charset, or a UTF-8 or ASCII one, the body is returned unchanged only if it is valid
  // UTF-8.
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") {
    if (!is_valid_utf8(response.body)) throw std::runtime_error("the file is not valid UTF-8");
    return response.body;
  }
  // Any other declared charset is refused rather than guessed.
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1") return latin1_to_utf8(response.body);
  throw std::runtime_error(fmt::format("unsupported charset {}", charset));
}

Client::Client(Endpoints endpoints, TokenSource token, ClientOptions options)
    : endpoints_(std::move(endpoints)), token_(std::move(token)), options_(std::move(options)) {}

// The token and the Accept header are not added here, so the vetted download in fetch_upstream
// goes out with these headers alone.
http::Request Client::base_request(const std::string& url) const {
  http::Request request;
  request.url = url;
  request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  request.connect_timeout = options_.connect_timeout;
  request.low_speed_time = options_.low_speed_time;
  request.cancelled = options_.cancelled;
  return request;
}

http::Response Client::api_get(const std::string& url, std::size_t max_body) {
  http::Request request = base_request(url);
  request.headers.push_back({"Accept", std::string(kAcceptHeader)});
  request.max_body_bytes = max_body;
  // The token is asked for on each call and attached only when it is not empty, with the API
  // endpoint given to attach_bearer.
  if (token_) {
    if (const auto token = token_(); token && !token->empty()) http::attach_bearer(request, *token, endpoints_.api);
  }
  http::Response response = http_.send(request);
  // Redirects are followed by hand, never with the token, and only to https (or, against a
  // loopback fake, to another loopback address).
  for (int hop = 0; hop < kMaxRedirects && is_redirect(response.status); ++hop) {
    const std::string* location = response.header("location");
    // A redirect with no Location, an unusable target or a disallowed scheme ends the loop, and
    // that redirect response itself is returned.
    if (!location) break;
    const auto target = redirect_target(request.url, *location);
    const auto origin = target ? http::parse_origin(*target) : std::nullopt;
    if (!origin) break;
    if (origin->scheme != "https" && !(endpoints_.overridden && http::is_loopback_host(origin->host))) break;
    // The request is replaced, so the next hop's relative Location is resolved against the new
    // URL.
    http::Request next = base_request(*target);
    next.headers.push_back({"Accept", std::string(kAcceptHeader)});
    next.max_body_bytes = max_body;
    request = std::move(next);
    response = http_.send(request);
  }
  // After kMaxRedirects hops the last response is returned even if it is still a redirect.
  return response;
}

RepoListing Client::list_repository_files(std::string_view owner, std::string_view repo, const AcceptanceTest& accept) {
  RepoListing listing;
  // 1. Metadata: the default branch is the ref of everything after it.
  http::Response meta;
  try {
    // The default branch fixes the ref for the tree request and is returned in the listing for
    // later downloads.
    meta = api_get(repo_url(endpoints_, owner, repo));
  } catch (const http::TransportError& e) {
    throw CommandError(fmt::format("repo metadata request failed: {}", e.what()));
  }
  if (!meta.is_success())
    throw CommandError(fmt::format("repo metadata: HTTP {} for {}/{}", http::status_line(meta.status), owner, repo));
  Json meta_json;
  try {
    // A body over its cap is refused before parsing rather than read as partial JSON.
    if (meta.body_over_cap) throw std::runtime_error("response too large");
    meta_json = Json::parse(meta.body);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("repo metadata parse failed: {}", args::strip_json_prefix(e.what())));
  }
  const auto branch = meta_json.is_object() ? text_member(meta_json, "default_branch") : std::nullopt;
  if (!branch || branch->empty()) throw CommandError("repo metadata: missing default_branch");
  // The branch name comes from the server, so it is checked like any other ref before it goes into
  // a URL.
  if (const auto problem = ref_problem(*branch))
    throw CommandError(fmt::format("repo metadata: unusable default_branch: {}", *problem));
  listing.branch = *branch;

  // 2. The recursive tree.
  http::Response tree;
  try {
    tree = api_get(tree_url(endpoints_, owner, repo, listing.branch), kTreeMaxBytes);
  } catch (const http::TransportError& e) {
    throw CommandError(fmt::format("git tree request failed: {}", e.what()));
  }
  if (!tree.is_success()) throw CommandError(fmt::format("git tree: HTTP {}", http::status_line(tree.status)));
  Json tree_json;
  try {
    if (tree.body_over_cap) throw std::runtime_error(fmt::format("response larger than {} bytes", kTreeMaxBytes));
    tree_json = Json::parse(tree.body);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("git tree parse failed: {}", args::strip_json_prefix(e.what())));
  }
  // The raw tree text can be up to kTreeMaxBytes. It is released once parsed, so only the Json
  // form is held while entries are built.
  tree.body.clear();
  tree.body.shrink_to_fit();
  bool truncated = false;
  if (tree_json.is_object()) {
    auto t = tree_json.find("truncated");
    // Only a JSON true counts as truncated; a missing or non-boolean member reads as a complete
    // tree.
    truncated = t != tree_json.end() && t->is_boolean() && t->get<bool>();
    auto items = tree_json.find("tree");
    if (items != tree_json.end() && items->is_array()) {
      for (const auto& item : *items) {
        if (!item.is_object()) continue;
        const auto type = text_member(item, "type");
        // Only blobs are kept; trees, submodule commits and other entry kinds are skipped.
        if (!type || *type != "blob") continue;
        const auto path = text_member(item, "path");
        // Paths refused by repo_path_problem are dropped quietly rather than failing the listing.
        if (!path || path->empty() || repo_path_problem(*path)) continue;
        const auto score = accept(*path);
        if (!score) continue;
        // A missing sha is stored as an empty string, and the score is whatever the acceptance
        // test returned.
        listing.entries.push_back({*path, text_member(item, "sha").value_or(""), *score});
      }
    }
  }

  // 3. A truncated tree that gave nothing: walk the directories instead.
  if (truncated && listing.entries.empty()) {
    log::warn(kLogTarget, "git tree truncated for {}/{}; falling back to Contents API walk", owner, repo);
    listing.entries = walk_directories(owner, repo, listing.branch, accept);
  }
  return listing;
}

std::vector<RepoEntry> Client::walk_directories(std::string_view owner, std::string_view repo, std::string_view branch,
                                                const AcceptanceTest& accept) {
  std::vector<RepoEntry> out;
  // A depth-first walk starting at the repository root, which is named by the empty path. visited
  // stops a folder listed twice from being fetched twice.
  std::vector<std::string> stack{""};
  std::set<std::string> visited;
  std::size_t skipped = 0;  // folders too deep or with too long a path
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(dir).second) continue;
    http::Response response;
    try {
      response = api_get(contents_url(endpoints_, owner, repo, dir, branch));
    } catch (const http::TransportError& e) {
      log::warn(kLogTarget, "contents fetch failed for {}: {}", dir, e.what());
      // A folder that fails to fetch, answers with a failure status or cannot be parsed is
      // skipped, and the walk keeps what the other folders give.
      continue;
    }
    if (!response.is_success()) continue;
    Json items;
    try {
      if (response.body_over_cap) throw std::runtime_error("response too large");
      items = Json::parse(response.body);
      if (!items.is_array()) throw std::runtime_error("expected a JSON array");
    } catch (const std::exception& e) {
      log::warn(kLogTarget, "contents parse failed for {}: {}", dir, args::strip_json_prefix(e.what()));
      continue;
    }
    for (const auto& item : items) {
      if (!item.is_object()) continue;
      const std::string type = text_member(item, "type").value_or("");
      const std::string path = text_member(item, "path").value_or("");
      if (path.empty() || repo_path_problem(path)) continue;
      if (type == "dir") {
        // A folder whose files would all be excluded is not asked for.
        if (accept.excluded(path) || accept.excluded(path + "/x")) continue;
        // Depth is the number of slashes, so "a/b" counts as 1. The skipped count feeds one
        // warning after the walk.
        if (path.size() > kMaxWalkPathBytes || std::count(path.begin(), path.end(), '/') >= long(kMaxWalkDepth)) {
          ++skipped;
          continue;
        }
        // Every folder held counts against the limit, so memory stays bounded too.
        if (visited.size() + stack.size() >= kMaxWalkedDirectories)
          throw CommandError(fmt::format(
              "GitHub's tree of {}/{} was truncated and the folder walk stopped at its limit of {} folders; "
              "import from a sub-folder's URL instead",
              owner, repo, kMaxWalkedDirectories));
        // Pushed without a visited check; duplicates are dropped when they are popped.
        stack.push_back(path);
      } else if (type == "file") {
        // Over-long file paths are dropped silently, unlike folders, which are counted.
        if (path.size() > kMaxWalkPathBytes) continue;
        const auto score = accept(path);
        if (!score) continue;
        // Reaching the file cap fails the whole listing instead of returning part of it, the same
        // as the folder cap.
        if (out.size() >= kMaxWalkedFiles)
          throw CommandError(fmt::format(
              "GitHub's tree of {}/{} was truncated and the folder walk found more than {} candidate files; "
              "import from a sub-folder's URL instead",
              owner, repo, kMaxWalkedFiles));
        out.push_back({path, text_member(item, "sha").value_or(""), *score});
      }
    }
  }
  if (skipped > 0)
    log::warn(kLogTarget, "contents walk of {}/{} left out {} folders deeper than {} levels or {} bytes", owner, repo,
              skipped, kMaxWalkDepth, kMaxWalkPathBytes);
  return out;
}

std::string Client::download_raw(std::string_view owner, std::string_view repo, std::string_view ref,
                                 std::string_view path) {
  // The ref and path are both checked before they go into the raw URL, and a refusal is reported
  // as a failed fetch.
  if (auto problem = ref_problem(ref)) throw CommandError(fmt::format("raw fetch failed: {}", *problem));
  if (auto problem = repo_path_problem(path)) throw CommandError(fmt::format("raw fetch failed: {}", *problem));
  http::Request request = base_request(raw_url(endpoints_, owner, repo, ref, path));
  request.max_body_bytes = kFileMaxBytes;
  if (token_) {
    // The token is offered here too, with the raw endpoint given to attach_bearer.
    if (const auto token = token_(); token && !token->empty()) http::attach_bearer(request, *token, endpoints_.raw);
  }
  http::Response response;
  try {
    response = http_.send(request);
  } catch (const http::TransportError& e) {
    throw CommandError(fmt::format("raw fetch failed: {}", e.what()));
  }
  // Status is checked before size, so a large failed response reports its HTTP status.
  if (!response.is_success()) throw CommandError(fmt::format("raw HTTP {}", http::status_line(response.status)));
  if (response.body_over_cap)
    throw CommandError(fmt::format("raw read failed: file larger than {} bytes", kFileMaxBytes));
  try {
    return response_text(response);
  } catch (const std::runtime_error& e) {
    throw CommandError(fmt::format("raw read failed: {}", e.what()));
  }
}

UpstreamFile Client::fetch_upstream(const GitHubCoords& coords) {
  // All four coordinates read from the database are checked before any URL is built, and the first
  // problem in this order is reported.
  for (const auto& problem : {name_problem(coords.owner), name_problem(coords.repo), repo_path_problem(coords.path),
                              ref_problem(coords.git_ref)}) {
    if (problem) throw UpdateCheckError::network(fmt::format("invalid coordinates: {}", *problem));
  }
  http::Response meta;
  try {
    meta = api_get(contents_url(endpoints_, coords.owner, coords.repo, coords.path, coords.git_ref));
  } catch (const http::TransportError& e) {
    throw UpdateCheckError::network(e.what());
  }
  // map_update_status turns 403 and 429 into a rate limit and 404 into upstream-not-found. The
  // sweep stops on the first and records the second like any other error, and every other non-2xx
  // status, a leftover redirect included, is a network error.
  if (auto error = map_update_status(meta.status)) throw *error;
  Json body;
  try {
    if (meta.body_over_cap) throw std::runtime_error("response too large");
    body = Json::parse(meta.body);
  } catch (const std::exception& e) {
    throw UpdateCheckError::network(args::strip_json_prefix(e.what()));
  }
  const auto sha = body.is_object() ? text_member(body, "sha") : std::nullopt;
  // This contents sha is what check_skill_update compares with the stored blob_sha.
  if (!sha) throw UpdateCheckError::network("missing sha in response");
  const auto download_url = text_member(body, "download_url");
  if (!download_url) throw UpdateCheckError::network("missing download_url in response");
  // The download URL comes from the server's answer, so it is checked against the configured
  // endpoints before anything is fetched from it.
  if (!is_trusted_download_url(endpoints_, *download_url))
    throw UpdateCheckError::network(fmt::format("rejected untrusted download_url host: {}", *download_url));

  // The vetted download: no token, no redirect, and its status and type are checked.
  http::Request request = base_request(*download_url);
  request.max_body_bytes = kFileMaxBytes;
  http::Response file;
  try {
    file = http_.send(request);
  } catch (const http::TransportError& e) {
    throw UpdateCheckError::network(e.what());
  }
  // As in download_raw, status is checked before size.
  if (!file.is_success())
    throw UpdateCheckError::network(fmt::format("upstream download: HTTP {}", http::status_line(file.status)));
  if (file.body_over_cap)
    throw UpdateCheckError::network(fmt::format("upstream file larger than {} bytes", kFileMaxBytes));
  try {
    // Decoding failures, such as an HTML page or an unsupported charset, become network-kind
    // errors.
    return {*sha, response_text(file)};
  } catch (const std::runtime_error& e) {
    throw UpdateCheckError::network(e.what());
  }
}

}  // namespace dm::github
