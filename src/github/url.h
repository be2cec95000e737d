// GitHub addresses: the repository URL a user types, the three service bases (API, raw files,
// web pages) with their loopback overrides for tests, the endpoint paths with every value
// percent-encoded per path segment, and the checks on paths, refs and download URLs.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace dm::github {

inline constexpr std::string_view kApiUrlVariable = "DUNMARROW_GITHUB_API_URL";
inline constexpr std::string_view kRawUrlVariable = "DUNMARROW_GITHUB_RAW_URL";
inline constexpr std::string_view kWebUrlVariable = "DUNMARROW_GITHUB_WEB_URL";

inline constexpr std::string_view kDefaultApiBase = "https://api.github.com";
inline constexpr std::string_view kDefaultRawBase = "https://raw.githubusercontent.com";
inline constexpr std::string_view kDefaultWebBase = "https://github.com";
// Download hosts GitHub hands out besides the raw and web hosts.
inline constexpr std::string_view kArchiveHost = "codeload.github.com";
inline constexpr std::string_view kObjectsHost = "objects.githubusercontent.com";

struct Endpoints {
  std::string api;
  std::string raw;
  std::string web;
  // True when one of the bases came from a loopback override: then only the overridden
  // origins are trusted download hosts.
  bool overridden = false;
  std::vector<http::Origin> trusted_override_origins;

  // The real hosts, or the environment's loopback overrides of the three base URLs.
  static Endpoints from_environment(const Environment& env);
  // Fixed bases (tests): every one of them counts as overridden.
  static Endpoints for_bases(std::string api, std::string raw, std::string web);
};

// (owner, repo) of a repository URL, or the error text.
struct OwnerRepo {
  std::string owner;
  std::string repo;
};
OwnerRepo parse_github_url(std::string_view input);  // throws CommandError

// Percent-encodes everything but A-Z a-z 0-9 - . _ ~ (so "/" too).
std::string encode_component(std::string_view value);
// Each "/"-separated segment encoded on its own, joined by "/".
std::string encode_path(std::string_view path);

// A repository path or ref fit to put into a URL: non-empty, relative, no empty, "." or ".."
// segment, no control character; a ref must not start with "-". Nothing when fine, else the
// reason.
std::optional<std::string> repo_path_problem(std::string_view path);
std::optional<std::string> ref_problem(std::string_view ref);
// An owner or repository name: one segment, not "." or "..", no control character.
std::optional<std::string> name_problem(std::string_view name);

// Endpoint URLs.
std::string repo_url(const Endpoints& e, std::string_view owner, std::string_view repo);
std::string tree_url(const Endpoints& e, std::string_view owner, std::string_view repo, std::string_view branch);
std::string contents_url(const Endpoints& e, std::string_view owner, std::string_view repo, std::string_view path,
                         std::string_view ref);
std::string raw_url(const Endpoints& e, std::string_view owner, std::string_view repo, std::string_view ref,
                    std::string_view path);
std::string web_blob_url(const Endpoints& e, std::string_view owner, std::string_view repo, std::string_view ref,
                         std::string_view path);

// A download URL GitHub handed back may be fetched only when it is https on exactly the raw,
// web, archive or objects host (no port, no IP literal) -- or, with overrides, on exactly one
// of the overridden origins.
bool is_trusted_download_url(const Endpoints& e, std::string_view url);

}  // namespace dm::github
