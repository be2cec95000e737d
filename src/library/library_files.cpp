#include "library/library_files.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/guarded_paths.h"
#include "library/skill_markdown.h"
#include "library/skill_rows.h"
#include "platform/http.h"
#include "util/errors.h"
#include "util/files.h"
#include "util/frontmatter.h"
#include "util/log.h"
#include "util/path_guard.h"
#include "util/strings.h"
#include "util/utf8.h"
#include "util/yaml.h"

#ifndef DUNMARROW_VENDOR_SITE_DEFAULT
#define DUNMARROW_VENDOR_SITE_DEFAULT ""
#endif

namespace dm::library {
namespace fs = std::filesystem;

namespace {

// ---- Origin write-back: which frontmatter entries survive ----

// The record's own frontmatter keys. Name and description are written from the record; the
// others are the record's business too and are not written back, as before. Every other key
// of the origin file (a tool list, a model choice, anything an assistant reads) is kept.
constexpr std::string_view kRecordKeys[] = {"name",    "description", "version", "triggers", "platforms",
                                            "depends", "tags",        "author",  "license",  "source_url"};

bool is_record_key(std::string_view key) {
  return std::find(std::begin(kRecordKeys), std::end(kRecordKeys), key) != std::end(kRecordKeys);
}

struct TopLevelEntry {
  std::optional<std::string> key;  // none for a key that is not a plain string (a complex key)
  size_t line_begin = 0;           // byte offset of the line the key starts on
};

struct BlockLayout {
  bool block_mapping = false;
  size_t indent = 0;  // column of the root mapping's keys
  std::vector<TopLevelEntry> entries;
};

// Byte offset of a character index (libyaml counts characters, not bytes).
size_t byte_offset_of_char(std::string_view text, size_t char_index) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == char_index) return i;
      ++chars;
    }
  }
  return text.size();
}

// Where each key of the root mapping of a frontmatter block starts, from libyaml's event
// marks. Throws yaml::ParseError for text that is not YAML.
BlockLayout top_level_layout(std::string_view block) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(block.data()), block.size());

  BlockLayout layout;
  int depth = 0;
  size_t child = 0;
  bool first_key = true;
  auto child_starts = [&](const yaml_event_t& event) {
    if (child++ % 2 != 0) return;  // a value
    TopLevelEntry entry;
    if (event.type == YAML_SCALAR_EVENT)
      entry.key.emplace(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
    const size_t column = event.start_mark.column;
    entry.line_begin = byte_offset_of_char(block, event.start_mark.index - column);
    if (first_key) layout.indent = column, first_key = false;
    layout.entries.push_back(std::move(entry));
  };

  while (true) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      const char* problem = parser.problem ? parser.problem : "unknown YAML error";
      throw yaml::ParseError(fmt::format("{} at line {} column {}", problem, parser.problem_mark.line + 1,
                                         parser.problem_mark.column + 1));
    }
    std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> event_guard(&event, yaml_event_delete);
    switch (event.type) {
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        if (depth == 0) {
          layout.block_mapping =
              event.type == YAML_MAPPING_START_EVENT && event.data.mapping_start.style == YAML_BLOCK_MAPPING_STYLE;
          if (!layout.block_mapping) return layout;
        } else if (depth == 1) {
          child_starts(event);
        }
        ++depth;
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        if (--depth == 0) return layout;
        break;
      case YAML_SCALAR_EVENT:
      case YAML_ALIAS_EVENT:
        if (depth == 0) return layout;  // the block is a lone value, not a mapping
        if (depth == 1) child_starts(event);
        break;
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT: return layout;
      default: break;
    }
  }
}

// The entries of an existing file's frontmatter to carry over, as text in their original form,
// plus the text before the first key (comments) and the indentation of the keys.
struct KeptFrontmatter {
  std::string preamble;
  std::string indent;
  std::string entries;
};

KeptFrontmatter kept_frontmatter(std::string_view existing_text) {
  KeptFrontmatter kept;
  const auto pieces = frontmatter_splitn(existing_text);
  if (pieces.size() < 3) return kept;
  const std::string_view block = pieces[1];
  BlockLayout layout;
  try {
    layout = top_level_layout(block);
  } catch (const yaml::ParseError& e) {
    // Nothing of a block that is not YAML can be kept key by key; the record's form replaces it.
    log::warn(log::target::commands_library,
              "origin frontmatter is not valid YAML ({}); writing name and description only", e.what());
    return kept;
  }
  if (!layout.block_mapping || layout.entries.empty()) return kept;
  kept.preamble = std::string(block.substr(0, layout.entries.front().line_begin));
  kept.indent.assign(layout.indent, ' ');
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const auto& entry = layout.entries[i];
    const size_t end = i + 1 < layout.entries.size() ? layout.entries[i + 1].line_begin : block.size();
    if (entry.key && is_record_key(*entry.key)) continue;
    kept.entries += block.substr(entry.line_begin, end - entry.line_begin);
  }
  if (!kept.entries.empty() && kept.entries.back() != '\n') kept.entries += '\n';
  return kept;
}

// ---- URL fetch ----

bool is_private_v4(uint32_t a) {
  const uint32_t first = a >> 24;
  return first == 127 || first == 10 || first == 0 || (a & 0xFFF00000u) == 0xAC100000u  // 172.16.0.0/12
         || (a & 0xFFFF0000u) == 0xC0A80000u                                            // 192.168.0.0/16
         || (a & 0xFFFF0000u) == 0xA9FE0000u                                            // 169.254.0.0/16
         || a == 0xFFFFFFFFu;
}

bool is_private_v6(const in6_addr& addr) {
  const uint8_t* b = addr.s6_addr;
  if (IN6_IS_ADDR_UNSPECIFIED(&addr) || IN6_IS_ADDR_LOOPBACK(&addr)) return true;
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  if (IN6_IS_ADDR_V4MAPPED(&addr)) {
    const uint32_t v4 = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
    return is_private_v4(v4);
  }
  return false;
}

// An address without the brackets of the URL form and without an IPv6 zone.
std::string bare_address(std::string_view text) {
  std::string out(text);
  if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  if (out.find(':') != std::string::npos) {
    if (const size_t zone = out.find('%'); zone != std::string::npos) out.resize(zone);
  }
  return out;
}

// Numeric IPv4 forms the system's address parser accepts (decimal, octal, hex, short forms).
std::optional<uint32_t> numeric_v4(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789abcdefxABCDEFX.") != std::string::npos) return std::nullopt;
  in_addr v4{};
  if (inet_aton(text.c_str(), &v4) == 0) return std::nullopt;
  return ntohl(v4.s_addr);
}

// The host exactly as the URL text writes it (for messages): between "//" (after any user
// information) and the port, path, query or fragment.
std::string host_as_written(std::string_view url) {
  const size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return {};
  std::string_view rest = url.substr(slashes + 2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    return std::string(close == std::string_view::npos ? rest : rest.substr(0, close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

// The scheme at the start of a URL text (a letter, then letters, digits, "+", "-" or ".", then
// ":"), lower-cased; empty when the text does not start with one.
std::string scheme_as_written(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(scheme.front())) return {};
  for (char c : scheme)
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  return ascii_lower(scheme);
}

struct ParsedUrl {
  std::string scheme;
  std::string host;  // as the parser gives it: decoded, IPv4 normalised, IPv6 in brackets
};

ParsedUrl parse_fetch_url(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
  if (!handle) throw CommandError("invalid URL: out of memory");
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (url.find('\0') != std::string::npos) throw CommandError("invalid URL: the URL contains a NUL byte");
  if (rc != CURLUE_OK) {
    // The parser only reads URLs of the "scheme://host" shape, so a well-formed URL of another
    // kind (mailto:, urn:) fails here: it is refused for its scheme, as the order of the checks
    // says, not called invalid.
    const std::string scheme = scheme_as_written(url);
    if (!scheme.empty() && scheme != "https") throw CommandError("Only https:// URLs are allowed");
    if (rc == CURLUE_NO_HOST) throw CommandError("URL has no host");
    throw CommandError(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  }
  auto part = [&](CURLUPart which) -> std::string {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
  };
  return {ascii_lower(part(CURLUPART_SCHEME)), part(CURLUPART_HOST)};
}

}  // namespace

// ---------------------------------------------------------------- library folder and files

std::string origin_file_text(const Skill& skill, const std::optional<std::string>& existing) {
  const KeptFrontmatter kept = existing ? kept_frontmatter(*existing) : KeptFrontmatter{};
  std::string block = kept.preamble;
  block += fmt::format("{}name: {}\n{}description: {}\n", kept.indent, yaml_quote_skill_value(skill.name), kept.indent,
                       yaml_quote_skill_value(skill.description));
  block += kept.entries;
  if (!kept.entries.empty()) {
    // Carried-over text that no longer reads as YAML (an alias to an anchor of a dropped key,
    // say) is refused rather than written, so the file is never left unreadable.
    try {
      yaml::parse_first_document(block);
    } catch (const yaml::ParseError& e) {
      throw CommandError(fmt::format("cannot keep the origin file's frontmatter: {}", e.what()));
    }
  }
  return fmt::format("---\n{}---\n\n{}", block, skill.body);
}

namespace {

// Where an origin file is: its real path when it resolves; else (it does not exist yet, or it is
// a link to nothing) its folder, resolved as far as that exists, joined with its name.
fs::path origin_target(const fs::path& origin) {
  std::error_code ec;
  fs::path real = fs::canonical(origin, ec);
  if (!ec) return real;
  if (ec.value() != ENOENT) throw CommandError(os_error_text(ec.value()));  // not "missing": the state is unknown
  const fs::path parent = origin.parent_path();
  if (parent.empty() || !origin.has_relative_path()) throw CommandError("origin path has no parent");
  if (!origin.has_filename()) throw CommandError("origin path has no file name");
  const auto resolved_parent = canonicalize_lenient(parent);
  if (!resolved_parent) throw CommandError(fmt::format("cannot resolve path: {}", display_path(parent)));
  return *resolved_parent / origin.filename();
}

}  // namespace

std::string sync_skill_to_origin(AppState& state, const AppHandle& app, const std::string& id) {
  Skill skill;
  {
    auto db = state.lock_db();
    skill = get_skill_by_id(*db, id);
  }
  const GuardedRoots roots(state, app);
  if (!skill.file_path) throw CommandError("Skill has no origin path — adopt it from System or Projects first");
  refuse_nul_in_path(*skill.file_path);
  const fs::path target = origin_target(fs::path(*skill.file_path));

  // The root that holds the target is opened once; the file is read and written below it by
  // descriptor, so a folder on the way swapped for a link meanwhile leads nowhere else.
  std::optional<GuardedPath> origin;
  try {
    origin = roots.open_resolved(target);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("write failed: {}", e.what()));
  }
  if (!origin)
    throw CommandError(fmt::format("Refused to write outside registered project roots: {}", display_path(target)));
  refuse_app_owned_file(target, app);

  FileRead current = origin->root.try_read(origin->rel);
  std::optional<std::string> existing;
  if (current.ok()) {
    existing = std::move(current.bytes);
  } else if (!current.missing()) {
    // Writing over a file that could not be read would drop whatever it holds.
    throw CommandError(fmt::format("read failed: {}", current.error_text));
  }

  const std::string text = origin_file_text(skill, existing);
  try {
    origin->root.write(origin->rel, text);
  } catch (const ProjectFileError& e) {
    throw CommandError(fmt::format("write failed: {}", e.what()));
  }
  return display_path(target);
}

Skill parse_skill_file(AppState& state, const AppHandle& app, const std::string& path) {
  refuse_nul_in_path(path);
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) throw CommandError(fmt::format("cannot resolve path: {}", os_error_text(ec.value())));
  const GuardedRoots roots(state, app);
  std::optional<GuardedPath> file;
  try {
    file = roots.open_resolved(canonical);
  } catch (const ProjectFileError& e) {
    throw CommandError(e.what());
  }
  if (!file) throw CommandError("Refused to read a path outside any registered project or the app data directory.");
  return read_skill_file(file->root, file->rel, lossy_utf8(canonical.native()));
}

// ---------------------------------------------------------------- fetch from a URL

std::string url_fetch_user_agent() {
  // NOLINTNEXTLINE(readability-redundant-string-init): the build may set the site
  const std::string_view site = DUNMARROW_VENDOR_SITE_DEFAULT;
  if (site.empty()) return "vellomar/0.2";
  return fmt::format("vellomar/0.2 (+{})", site);
}

bool is_private_or_internal_address(std::string_view address) {
  const std::string bare = bare_address(address);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return is_private_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return is_private_v6(v6);
  return false;
}

bool is_private_or_internal_host(std::string_view host) {
  std::string name = ascii_lower(bare_address(host));
  while (!name.empty() && name.back() == '.') name.pop_back();  // "localhost." is localhost
  if (name == "localhost" || name.ends_with(".localhost") || name.ends_with(".internal") || name.ends_with(".local"))
    return true;
  if (is_private_or_internal_address(name)) return true;
  if (const auto v4 = numeric_v4(name)) return is_private_v4(*v4);
  return false;
}

std::string fetch_url_content(const AppHandle& app, const std::string& url) {
  const ParsedUrl parsed = parse_fetch_url(url);
  if (parsed.scheme != "https") throw CommandError("Only https:// URLs are allowed");
  if (parsed.host.empty()) throw CommandError("URL has no host");
  std::string shown_host = host_as_written(url);
  if (shown_host.empty()) shown_host = parsed.host;
  if (is_private_or_internal_host(parsed.host))
    throw CommandError(fmt::format("refused to fetch private/internal host: {}", shown_host));

  const std::optional<UrlFetchOverrides> test = app.environment().url_fetch;
  const auto timeout =
      test && test->timeout ? *test->timeout : std::chrono::duration_cast<std::chrono::milliseconds>(kUrlFetchTimeout);
  std::optional<http::Client> client;
  try {
    client.emplace(timeout);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("client build failed: {}", e.what()));
  }

  // The address rule is applied again to every address a connection is actually attempted
  // to, whatever the name resolved to, and once more to the address connected to.
  std::mutex refused_mutex;
  std::string refused_address;
  bool attempted_allowed = false;  // a connection to an allowed address was tried
  auto allowed = [&](const std::string& ip) {
    const bool pass = (test && std::find(test->allowed_addresses.begin(), test->allowed_addresses.end(),
                                         bare_address(ip)) != test->allowed_addresses.end()) ||
                      !is_private_or_internal_address(ip);
    std::lock_guard lock(refused_mutex);
    if (pass) {
      attempted_allowed = true;
    } else if (refused_address.empty()) {
      refused_address = bare_address(ip);
    }
    return pass;
  };

  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers.push_back({"User-Agent", url_fetch_user_agent()});
  request.total_timeout = timeout;
  request.follow_redirects = false;
  request.max_body_bytes = kUrlFetchCap;
  // A proxy would make the connection (and the name lookup) somewhere the rule cannot see.
  request.use_proxy = false;
  request.vet_connect = [&](const std::string& ip, int) { return allowed(ip); };
  request.vet_peer = [&](const std::string& ip, int) { return allowed(ip); };
  if (test) {
    request.ca_file = test->ca_file;
    request.resolve = test->resolve;
  }

  http::Response response;
  try {
    response = client->send(request);
  } catch (const http::TransportError& e) {
    {
      std::lock_guard lock(refused_mutex);
      // Only when no allowed address was even tried is the refusal the reason for the failure.
      if (!refused_address.empty() && !attempted_allowed)
        throw CommandError(
            fmt::format("refused to fetch private/internal host: {} (resolves to {})", shown_host, refused_address));
    }
    if (e.status() == 0) throw CommandError(fmt::format("request failed: {}", e.what()));
    // The status line arrived before the failure: the status decides first, as for a whole reply.
    response.status = e.status();
    if (response.is_success()) throw CommandError(fmt::format("read body failed: {}", e.what()));
  }

  if (response.status >= 300 && response.status <= 399)
    throw CommandError(fmt::format("refused to follow redirect from {} (status {})", url, response.status));
  if (!response.is_success()) throw CommandError(fmt::format("HTTP {} from {}", response.status, url));
  if (response.body_over_cap) {
    if (response.declared_length && *response.declared_length > kUrlFetchCap)
      throw CommandError(
          fmt::format("response too large ({} bytes; cap is {})", *response.declared_length, kUrlFetchCap));
    throw CommandError(fmt::format("response too large (more than {} bytes; cap is {})", kUrlFetchCap, kUrlFetchCap));
  }
  if (!is_valid_utf8(response.body)) throw CommandError("response is not valid UTF-8 — not a markdown file?");
  return std::move(response.body);
}

// ---------------------------------------------------------------- commands

namespace {

// The import as a command: with progress events, cancellable.
std::vector<SkillMeta> import_from_directory_command(AppHandle& app, const std::string& path) {
  LongTask task(app, "import_from_directory");
  return import_from_directory(*app.state(), path, &task);
}

}  // namespace

void register_library_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("get_library_path", K::Asynchronous, get_library_path, {});
  table.add("parse_skill_file", K::Asynchronous, parse_skill_file, {"path"});
  table.add("save_skill_to_disk", K::Asynchronous, save_skill_to_disk, {"id"});
  table.add("sync_skill_to_origin", K::Asynchronous, sync_skill_to_origin, {"id"});
  table.add("import_from_directory", K::Asynchronous, import_from_directory_command, {"path"});
  table.add("fetch_url_content", K::Asynchronous, fetch_url_content, {"url"});
}

}  // namespace dm::library
