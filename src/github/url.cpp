/*
 * Parses repository URLs into an owner and a repository name, builds API, raw and web URLs from
 * configurable bases, and checks paths, refs and download URLs. parse_github_url lowercases the
 * scheme, reads an authority for special schemes even without "//", ignores userinfo, queries and
 * fragments, and resolves dot segments before taking the first two path segments. Every value
 * placed in an endpoint URL goes through encode_component or encode_path, so reserved characters
 * cannot change the URL's structure. Download URLs are matched against the endpoints' hosts, with
 * stricter rules when no override is in effect.
 */
#include "github/url.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "util/errors.h"

namespace dm::github {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A space counts as blank; tabs and newlines are caught as control characters.
bool has_control_or_blank(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return is_control(c) || c == ' '; });
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Keeps empty pieces: "a//b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find(sep, start);
    out.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by two hex digits is copied as it stands, so "%4" stays "%4" and "%2e"
    // becomes ".".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// Removes "." and ".." segments of an absolute path, as URL parsing does.
std::vector<std::string> path_segments(std::string_view path) {
  // Expects the path to start with '/', which substr(1) drops. Dot segments are compared after
  // decoding and lowercasing, so "%2E" counts as "."; other segments keep their raw form. A
  // trailing dot segment leaves an empty last segment, so "/a/b/.." gives "a", "".
  std::vector<std::string> out;
  auto parts = split(path.substr(1), '/');
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string decoded_lower = [&] {
      std::string s = percent_decode(parts[i]);
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      return s;
    }();
    const bool last = i + 1 == parts.size();
    if (decoded_lower == ".") {
      if (last) out.emplace_back();
    } else if (decoded_lower == "..") {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else {
      out.emplace_back(parts[i]);
    }
  }
  if (out.empty()) out.emplace_back();
  return out;
}

[[noreturn]] void format_error() { throw CommandError("Invalid GitHub URL format"); }

std::optional<std::string> segments_problem(std::string_view text, std::string_view what) {
  // Checked in order: empty, control characters, leading '/', then each segment; a trailing '/'
  // produces an empty segment, so "a/" is refused.
  if (text.empty()) return fmt::format("empty {}", what);
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return is_control(c); }))
    return fmt::format("{} holds a control character", what);
  if (text.front() == '/') return fmt::format("{} is absolute", what);
  for (auto segment : split(text, '/')) {
    if (segment.empty()) return fmt::format("{} has an empty segment", what);
    if (segment == "." || segment == "..") return fmt::format("{} holds a \"{}\" segment", what, segment);
  }
  return std::nullopt;
}

bool is_ip_literal(std::string_view host) {
  std::string h(host);
  // A bracketed host is taken as an IPv6 literal without parsing; other hosts are tried as IPv4
  // and IPv6 text through inet_pton.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return true;
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 || inet_pton(AF_INET6, h.c_str(), &v6) == 1;
}

}  // namespace

Endpoints Endpoints::from_environment(const Environment& env) {
  Endpoints e;
  e.api = http::resolve_service_base(env, kApiUrlVariable, kDefaultApiBase);
  e.raw = http::resolve_service_base(env, kRawUrlVariable, kDefaultRawBase);
  e.web = http::resolve_service_base(env, kWebUrlVariable, kDefaultWebBase);
  // Each base that differs from its default sets overridden, and it adds its origin to the trusted
  // list when that origin parses.
  for (const auto& [base, fallback] :
       {std::pair{&e.api, kDefaultApiBase}, std::pair{&e.raw, kDefaultRawBase}, std::pair{&e.web, kDefaultWebBase}}) {
    if (*base == fallback) continue;
    e.overridden = true;
    if (auto origin = http::parse_origin(*base)) e.trusted_override_origins.push_back(*origin);
  }
  return e;
}

Endpoints Endpoints::for_bases(std::string api, std::string raw, std::string web) {
  Endpoints e;
  e.api = std::move(api);
  e.raw = std::move(raw);
  e.web = std::move(web);
  // Every base counts as overridden here, so downloads are limited to the origins of these three
  // bases.
  e.overridden = true;
  for (const auto* base : {&e.api, &e.raw, &e.web})
    if (auto origin = http::parse_origin(*base)) e.trusted_override_origins.push_back(*origin);
  return e;
}

OwnerRepo parse_github_url(std::string_view input) {
  std::string_view text = trim_ascii(input);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty() || has_control_or_blank(text)) format_error();

  // scheme ":" rest
  const size_t colon = text.find(':');
  // The scheme must be non-empty and start with a letter.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    format_error();
  std::string scheme(text.substr(0, colon));
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') format_error();
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = text.substr(colon + 1);
  // The query and fragment are cut off before the path is examined.
  rest = rest.substr(0, rest.find_first_of("?#"));

  std::string_view path;
  // For http, https, ws, wss and ftp an authority is read even without "//":
  // "https:github.com/o/r" takes github.com as the host and "/o/r" as the path.
  if (rest.substr(0, 2) == "//" || (is_special_scheme(scheme) && !rest.starts_with("/"))) {
    // An authority, then the path.
    std::string_view after = rest.starts_with("//") ? rest.substr(2) : rest;
    while (is_special_scheme(scheme) && after.starts_with("/")) after.remove_prefix(1);
    const size_t slash = after.find('/');
    const std::string_view authority = after.substr(0, slash);
    // Everything up to the last '@' is userinfo and is ignored; the host is checked only for being
    // present, and only the owner and repo are kept.
    const std::string_view host =
        authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (is_special_scheme(scheme) && (host.empty() || host.front() == ':')) format_error();
    path = slash == std::string_view::npos ? std::string_view("/") : after.substr(slash);
  } else if (rest.starts_with("/")) {
    path = rest;
  } else {
    throw CommandError("Invalid GitHub URL: no path segments");
  }

  const auto segments = path_segments(path);
  if (segments.size() < 2) format_error();
  std::string owner = percent_decode(segments[0]);
  std::string repo = percent_decode(segments[1]);
  while (repo.ends_with(".git")) repo.resize(repo.size() - 4);
  if (owner.empty() || repo.empty()) throw CommandError("Invalid GitHub URL: empty owner or repo");
  // Runs on the decoded names, so an owner written as "a%2Fb" decodes to one that holds '/' and is
  // refused.
  if (name_problem(owner) || name_problem(repo)) format_error();
  return {std::move(owner), std::move(repo)};
}

std::string encode_component(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // Unreserved characters pass through; every other byte, UTF-8 bytes included, becomes %XX in
    // uppercase hex, so ' ' becomes "%20".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string encode_path(std::string_view path) {
  std::string out;
  bool first = true;
  // Empty segments stay empty, so "a//b" stays "a//b" and a leading '/' is kept.
  for (auto segment : split(path, '/')) {
    if (!first) out += '/';
    first = false;
    out += encode_component(segment);
  }
  return out;
}

std::optional<std::string> repo_path_problem(std::string_view path) { return segments_problem(path, "path"); }

std::optional<std::string> ref_problem(std::string_view ref) {
  // Checked before the shared segment rules, so a ref such as "-x" gets the "-" reason.
  if (ref.starts_with("-")) return std::string("ref starts with \"-\"");
  return segments_problem(ref, "ref");
}

std::optional<std::string> name_problem(std::string_view name) {
  if (name.empty()) return std::string("empty name");
  if (name == "." || name == "..") return fmt::format("name \"{}\" is not allowed", name);
  if (name.find('/') != std::string_view::npos) return std::string("name holds \"/\"");
  if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return is_control(c); }))
    return std::string("name holds a control character");
  return std::nullopt;
}

std::string repo_url(const Endpoints& e, std::string_view owner, std::string_view repo) {
  return http::join_url(e.api, fmt::format("/repos/{}/{}", encode_component(owner), encode_component(repo)));
}

std::string tree_url(const Endpoints& e, std::string_view owner, std::string_view repo, std::string_view branch) {
  return http::join_url(e.api, fmt::format("/repos/{}/{}/git/trees/{}?recursive=1", encode_component(owner),
                                           encode_component(repo), encode_path(branch)));
}

std::string contents_url(const Endpoints& e, std::string_view owner, std::string_view repo, std::string_view path,
                         std::string_view ref) {
  // An empty path addresses the repository root's contents, with no trailing slash.
  if (path.empty())
    return http::join_url(e.api, fmt::format("/repos/{}/{}/contents?ref={}", encode_component(owner),
                                             encode_component(repo), encode_component(ref)));
  return http::join_url(e.api, fmt::format("/repos/{}/{}/contents/{}?ref={}", encode_component(owner),
                                           encode_component(repo), encode_path(path), encode_component(ref)));
}

std::string raw_url(const Endpoints& e, std::string_view owner, std::string_view repo, std::string_view ref,
                    std::string_view path) {
  return http::join_url(e.raw, fmt::format("/{}/{}/{}/{}", encode_component(owner), encode_component(repo),
                                           encode_path(ref), encode_path(path)));
}

std::string web_blob_url(const Endpoints& e, std::string_view owner, std::string_view repo, std::string_view ref,
                         std::string_view path) {
  return http::join_url(e.web, fmt::format("/{}/{}/blob/{}/{}", encode_component(owner), encode_component(repo),
                                           encode_path(ref), encode_path(path)));
}

bool is_trusted_download_url(const Endpoints& e, std::string_view url) {
  // Any whitespace character rejects the URL before its origin is parsed.
  if (url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  const auto origin = http::parse_origin(url);
  if (!origin) return false;
  // With overrides in effect only exact origin matches count; the https, IP-literal and port rules
  // below do not apply.
  if (e.overridden) {
    return std::any_of(e.trusted_override_origins.begin(), e.trusted_override_origins.end(),
                       [&](const http::Origin& o) { return o == *origin; });
  }
  if (origin->scheme != "https" || is_ip_literal(origin->host)) return false;
  // An explicit port, even 443, is refused: "scheme://host/" must be followed by the path.
  const size_t host_start = url.find("://");
  if (host_start == std::string_view::npos) return false;
  std::string_view authority = url.substr(host_start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find_first_of(":@") != std::string_view::npos) return false;
  // Only the hosts of the raw and web bases are compared; the API host is not accepted as a
  // download host here.
  for (const std::string& base : {e.raw, e.web}) {
    if (auto trusted = http::parse_origin(base); trusted && trusted->host == origin->host) return true;
  }
  return origin->host == kArchiveHost || origin->host == kObjectsHost;
}

}  // namespace dm::github
