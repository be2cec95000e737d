/*
 * Checks a JSON release feed for a newer build, downloads and verifies it, and writes it over the
 * running executable. check_for_update fetches the manifest, compares its version with the running
 * one through parse_version and compare_versions, and picks the entry for the build target.
 * download_update takes that offer, parses key and signature before fetching, and verifies the
 * bytes. install_update replaces the file through a temporary file and a rename. Every failure is
 * raised as UpdaterError, with HTTP and minisign errors rewrapped.
 */
#include "shell/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "app/command_table.h"
#include "platform/http.h"
#include "shell/minisign.h"
#include "util/files.h"
#include "util/log.h"

namespace dm::shell {
namespace {

constexpr std::string_view kUpdaterLogTarget = log::target::shell_updater;

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // empty: a release
};

// Rejects empty text, leading zeros such as "01", and any text from_chars does not consume whole
// or that overflows uint64_t.
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts an optional leading v, drops build metadata after '+', and splits the pre-release part
// at the first '-'. For example, "v1.2.3-beta.2+build" gives 1, 2, 3 with pre-release ["beta",
// "2"]. Every malformed form throws, quoting the text as given.
Version parse_version(std::string_view text) {
  const std::string original(text);
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view core = text, pre;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) throw UpdaterError(fmt::format("not a version: \"{}\"", original));
  }
  Version v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos) || !parse_number(core.substr(0, dot), *parts[i]))
      throw UpdaterError(fmt::format("not a version: \"{}\"", original));
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  while (!pre.empty()) {
    const size_t dot = pre.find('.');
    const std::string_view id = pre.substr(0, dot);
    if (id.empty()) throw UpdaterError(fmt::format("not a version: \"{}\"", original));
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // A trailing dot, as in "1.0.0-a.", leaves an empty identifier and is refused like "a..b".
    if (pre.empty()) throw UpdaterError(fmt::format("not a version: \"{}\"", original));
  }
  return v;
}

// https anywhere; http only to this machine.
bool acceptable_url(std::string_view url) {
  const auto origin = http::parse_origin(url);
  if (!origin) return false;
  return origin->scheme == "https" || (origin->scheme == "http" && http::is_loopback_host(origin->host));
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw UpdaterError(fmt::format("the release manifest's {} is not text", key));
  return it->get<std::string>();
}

std::string required_text(const Json& object, const char* key, std::string_view where) {
  auto value = optional_text(object, key);
  if (!value) throw UpdaterError(fmt::format("the release manifest has no {} for {}", key, where));
  return *value;
}

std::string errno_text(int err) { return os_error_text(err); }

}  // namespace

Json UpdateOffer::to_json() const {
  Json out = Json::object();
  out["version"] = version;
  out["current_version"] = current_version;
  out["notes"] = optional_json(notes);
  out["date"] = optional_json(pub_date);
  return out;
}

std::string_view current_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// Returns -1, 0 or 1. The numeric parts decide first; then a version without a pre-release ranks
// above one with, so "1.2.0-rc.1" < "1.2.0".
int compare_versions(std::string_view a_text, std::string_view b_text) {
  const Version a = parse_version(a_text), b = parse_version(b_text);
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // Identifiers are compared pairwise. Two numeric ones are compared by length, then by text,
  // which orders digit strings of any length without converting them, so "alpha.10" > "alpha.9". A
  // numeric identifier ranks below a textual one, and two textual ones compare bytewise. Equal
  // prefixes leave the longer list greater, so "1.0.0-a" < "1.0.0-a.1".
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    const bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    if (xn != yn) return xn ? -1 : 1;
    return x < y ? -1 : 1;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::optional<UpdateOffer> check_for_update(const UpdaterConfig& config) {
  if (config.endpoint.empty() || config.pubkey.empty()) throw UpdaterError(std::string(kUpdaterNotConfigured));
  if (!acceptable_url(config.endpoint)) throw UpdaterError("the release feed must be an https address");

  http::Request request;
  request.url = config.endpoint;
  request.headers.push_back({"Accept", "application/json"});
  // The manifest is read up to 1 MiB; a larger body sets body_over_cap, which is refused below.
  request.max_body_bytes = 1u << 20;
  http::Response response;
  try {
    http::Client client;
    response = client.send(request);
  } catch (const std::exception& e) {
    throw UpdaterError(fmt::format("could not reach the release feed: {}", e.what()));
  }
  // A 204 from the feed gives the same result as a version that is not newer: no offer.
  if (response.status == 204) return std::nullopt;
  if (!response.is_success())
    throw UpdaterError(fmt::format("the release feed answered {}", http::status_line(response.status)));
  if (response.body_over_cap) throw UpdaterError("the release manifest is too large");

  Json manifest;
  try {
    manifest = Json::parse(response.body);
  } catch (const Json::exception& e) {
    throw UpdaterError(fmt::format("the release manifest is not JSON: {}", args::strip_json_prefix(e.what())));
  }
  if (!manifest.is_object()) throw UpdaterError("the release manifest is not a JSON object");

  UpdateOffer offer;
  offer.version = required_text(manifest, "version", "the release");
  offer.current_version = config.current_version;
  try {
    // An offer equal to or older than the running version yields nullopt. A parse error in either
    // version is reported as an invalid manifest version.
    if (compare_versions(offer.version, config.current_version) <= 0) {
      log::info(kUpdaterLogTarget, "running {} is current (feed offers {})", config.current_version, offer.version);
      return std::nullopt;
    }
  } catch (const UpdaterError& e) {
    throw UpdaterError(fmt::format("the release manifest's version is invalid: {}", e.what()));
  }
  offer.notes = optional_text(manifest, "notes");
  offer.pub_date = optional_text(manifest, "pub_date");

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    throw UpdaterError("the release manifest lists no platforms");
  // Builds are looked up under config.target, for example "linux-x86_64" from current_target.
  auto entry = platforms->find(config.target);
  if (entry == platforms->end() || !entry->is_object())
    throw UpdaterError(fmt::format("the release {} has no build for {}", offer.version, config.target));
  offer.url = required_text(*entry, "url", config.target);
  // A missing signature is kept as empty text here and refused only by download_update, so a check
  // can still report an unsigned release.
  offer.signature = optional_text(*entry, "signature").value_or("");
  if (!acceptable_url(offer.url)) throw UpdaterError("the update's download address must be https");
  log::info(kUpdaterLogTarget, "update {} offered (running {})", offer.version, config.current_version);
  return offer;
}

std::string download_update(const UpdaterConfig& config, const UpdateOffer& offer) {
  if (config.pubkey.empty()) throw UpdaterError(std::string(kUpdaterNotConfigured));
  // Key and signature are judged before anything is fetched: an unsigned offer is refused
  // without downloading it.
  if (offer.signature.empty()) throw UpdaterError("the update is not signed");
  minisign::PublicKey key;
  try {
    key = minisign::parse_public_key(config.pubkey);
  } catch (const minisign::Error& e) {
    throw UpdaterError(fmt::format("the updater's public key is unusable: {}", e.what()));
  }
  minisign::Signature signature;
  try {
    signature = minisign::parse_signature(offer.signature);
  } catch (const minisign::Error& e) {
    throw UpdaterError(fmt::format("the update's signature is unusable: {}", e.what()));
  }
  // The address is checked again because download_update accepts any UpdateOffer, not only one
  // returned by check_for_update.
  if (!acceptable_url(offer.url)) throw UpdaterError("the update's download address must be https");

  http::Request request;
  request.url = offer.url;
  request.follow_redirects = true;
  request.max_body_bytes = config.max_download_bytes;
  http::Response response;
  try {
    http::Client client;
    response = client.send(request);
  } catch (const std::exception& e) {
    throw UpdaterError(fmt::format("the download failed: {}", e.what()));
  }
  if (!response.is_success())
    throw UpdaterError(fmt::format("the download failed: {}", http::status_line(response.status)));
  if (response.body_over_cap)
    throw UpdaterError(fmt::format("the download is larger than {} bytes", config.max_download_bytes));
  // When the server declared a length, the body must match it exactly, so a transfer dropped
  // midway is reported as cut short rather than as a failed signature.
  if (response.declared_length && *response.declared_length != response.body.size())
    throw UpdaterError(
        fmt::format("the download was cut short ({} of {} bytes)", response.body.size(), *response.declared_length));
  if (response.body.empty()) throw UpdaterError("the download is empty");

  try {
    // Only bytes that verify against the configured key leave this function; the earlier checks
    // just give clearer errors first.
    minisign::verify(key, signature, response.body);
  } catch (const minisign::Error& e) {
    throw UpdaterError(fmt::format("the update's signature does not verify: {}", e.what()));
  }
  log::info(kUpdaterLogTarget, "update {} downloaded and verified ({} bytes)", offer.version, response.body.size());
  return std::move(response.body);
}

void install_update(std::string_view bytes, const std::filesystem::path& target_path) {
  std::error_code ec;
  // canonical resolves symlinks and fails on a missing path, so the rename below replaces the real
  // executable rather than a link to it.
  std::filesystem::path target = std::filesystem::canonical(target_path, ec);
  if (ec) throw UpdaterError(fmt::format("cannot install the update: {}: {}", target_path.string(), ec.message()));
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0)
    throw UpdaterError(fmt::format("cannot install the update: {}", errno_text(errno)));
  if (!S_ISREG(st.st_mode)) throw UpdaterError("cannot install the update: the executable is not a regular file");

  // The temporary file sits in the executable's own folder so the rename stays within one file
  // system, where POSIX makes it atomic. mkostemp replaces the six X's with a unique suffix.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw UpdaterError(fmt::format("cannot install the update: {}", errno_text(errno)));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw UpdaterError(fmt::format("cannot install the update: {}", errno_text(err)));
  };
  size_t written = 0;
  // write may store fewer bytes than asked or be interrupted. The loop continues from `written`
  // until every byte is out and retries on EINTR.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    written += static_cast<size_t>(n);
  }
  // Copies the old file's permission bits, including setuid, setgid and sticky, so the new
  // executable keeps its mode.
  if (::fchmod(fd, st.st_mode & 07777) != 0) fail(errno);
  // Syncing before the rename means the data reaches the disk before the name points at it.
  if (::fsync(fd) != 0) fail(errno);
  // The descriptor is released even when close fails, so this path unlinks without calling fail,
  // which would close it again.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw UpdaterError(fmt::format("cannot install the update: {}", errno_text(err)));
  }
  // rename replaces the target in one step; a process already running the old file keeps its copy
  // until it exits.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw UpdaterError(fmt::format("cannot install the update: {}", errno_text(err)));
  }
  // The rename is durable once the folder is synced; a failure here changes nothing that matters.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  log::info(kUpdaterLogTarget, "installed the update over {}", target.string());
}

// Reads the /proc/self/exe link. Once the file has been replaced, as install_update does, Linux
// shows the old target with " (deleted)" appended; stripping it gives the path where the new file
// now sits.
std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw UpdaterError(fmt::format("cannot find the running executable: {}", ec.message()));
  std::string text = path.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    text.resize(text.size() - kDeleted.size());
  return text;
}

}  // namespace dm::shell
