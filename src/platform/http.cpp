/*
 * Sends HTTP requests through one libcurl handle per Client and offers the URL helpers around
 * them. `send` resets the handle, checks the URL and headers, builds the header and resolve lists,
 * sets the options and installs callbacks. The callbacks all write into one Transfer record on
 * `send`'s stack frame. After the transfer it clears the handle's pointers into that frame and
 * turns the Transfer flags and libcurl's result into a TransportError, checked in a fixed order,
 * or into a filled Response. The free functions parse origins with libcurl's URL API, recognise
 * loopback hosts, pick service bases and attach credentials only for a matching origin, which also
 * turns redirects off for that request.
 */
#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/lock_mark.h"
#include "util/log.h"
#include "util/strings.h"

namespace dm::http {
namespace {

// 256 KiB (262144 bytes) counted over every header line of a transfer, including those of
// redirects and interim responses, since header_bytes is never reset.
constexpr std::size_t kMaxHeaderBytes = 256u << 10;

// curl_global_init must run before the first handle; call_once runs it one time even when two
// threads build their first Client at once. Its result is not checked.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A CR or LF in a header name or value would split it into extra header lines.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// What the callbacks of one transfer share.
struct Transfer {
  // The callbacks get this record's address through the *DATA options, so it must outlive
  // curl_easy_perform. stopped_on_purpose lets send tell a deliberate write abort from a real
  // failure.
  const Request* request = nullptr;
  Response* response = nullptr;
  std::size_t header_bytes = 0;
  bool headers_too_large = false;
  bool stopped_on_purpose = false;  // body cap reached or body not wanted
  bool peer_refused = false;
  bool cancelled = false;
  std::string refused_peer;
  bool connect_refused = false;  // vet_connect turned down at least one address
  std::string refused_connect;
};

// Called once per header line, including the status line and the blank line that ends the headers.
// Returning anything but n makes libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.header_bytes += n;
  if (t.header_bytes > kMaxHeaderBytes) {
    t.headers_too_large = true;
    return 0;
  }
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after a redirect or an interim 1xx): only the last one's headers count.
    t.response->headers.clear();
    return n;
  }
  const size_t colon = line.find(':');
  // The blank terminating line, lines without a colon and lines with an empty name are skipped.
  if (colon == std::string_view::npos || colon == 0) return n;
  // The name is lower-cased and both name and value trimmed, which is why Response::header needs a
  // lower-case name.
  t.response->headers.push_back(
      {ascii_lower(trim_ascii_space(line.substr(0, colon))), std::string(trim_ascii_space(line.substr(colon + 1)))});
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Returning a count other than n makes libcurl stop with CURLE_WRITE_ERROR, which send accepts
  // because stopped_on_purpose is set; for an empty chunk, 1 is the value that differs.
  if (!t.request->read_body) {
    t.stopped_on_purpose = true;
    return n == 0 ? 1 : 0;  // any value other than n ends the transfer
  }
  auto& body = t.response->body;
  // The min keeps this from wrapping below zero. Example: cap 10, body 8, chunk 5 gives room 2, so
  // 2 bytes are kept and the cap is flagged.
  const size_t room = t.request->max_body_bytes - std::min(body.size(), t.request->max_body_bytes);
  if (n > room) {
    body.append(data, room);
    t.response->body_over_cap = true;
    t.stopped_on_purpose = true;
    return n == 0 ? 1 : 0;
  }
  body.append(data, n);
  return n;
}

// NOLINTNEXTLINE(readability-non-const-parameter): the signature libcurl calls back
int on_connected(void* user, char* peer_ip, char* /*local_ip*/, int peer_port, int /*local_port*/) {
  // Runs after the connection is made and before the request is sent; a null peer address is
  // passed on as "".
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->vet_peer && !t.request->vet_peer(peer_ip ? peer_ip : "", peer_port)) {
    t.peer_refused = true;
    t.refused_peer = peer_ip ? peer_ip : "";
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // Installed only when the request has a cancelled callback, and polled by libcurl while the
  // transfer runs.
  if (t.request->cancelled && t.request->cancelled()) {
    t.cancelled = true;
    return 1;  // non-zero aborts the transfer
  }
  return 0;
}

// Opens the socket of one connection attempt after vet_connect has seen its address.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  // Only ordinary connection sockets are vetted. For a family other than IPv4 or IPv6, vet_connect
  // sees an empty address and port 0.
  if (purpose == CURLSOCKTYPE_IPCXN && t.request->vet_connect) {
    char ip[INET6_ADDRSTRLEN] = {0};
    int port = 0;
    if (address->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
      port = ntohs(in->sin_port);
    } else if (address->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
      port = ntohs(in6->sin6_port);
    }
    if (!t.request->vet_connect(ip, port)) {
      t.connect_refused = true;
      // Only the first refused address is kept for the error text.
      if (t.refused_connect.empty()) t.refused_connect = ip;
      return CURL_SOCKET_BAD;  // libcurl goes on with the next address, if any
    }
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by a child process that this program
  // starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the list's head, or null with the list unchanged. When the list is not
// empty that head is the same pointer, and reset alone would free the list it had just joined, so
// the old pointer is released first.
void append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) throw TransportError("out of memory building request headers");
  list.release();
  list.reset(next);
}

// The caller's header names are compared case-insensitively.
bool has_header(const Request& r, std::string_view lower_name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const Header& h) { return ascii_lower(h.name) == lower_name; });
}

}  // namespace

// Linear scan; the first header of that name wins.
const std::string* Response::header(std::string_view lower_name) const {
  for (const auto& h : headers)
    if (h.name == lower_name) return &h.value;
  return nullptr;
}

struct Client::Impl {
  CURL* curl = nullptr;
  std::optional<milliseconds> default_total;
};

// Throws ClientError when libcurl cannot create a handle; the process-wide init runs first.
Client::Client(std::optional<milliseconds> default_total_timeout) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->curl = curl_easy_init();
  if (!impl_->curl) throw ClientError("could not create a libcurl handle");
  impl_->default_total = default_total_timeout;
}

Client::~Client() {
  if (impl_ && impl_->curl) curl_easy_cleanup(impl_->curl);
}

Response Client::send(const Request& request) {
  assert_io_allowed("http::Client::send");
  CURL* curl = impl_->curl;
  curl_easy_reset(curl);  // keeps the connection cache, drops the previous request's options

  // The URL is checked before any option is set, so a bad URL leaves the handle untouched.
  const auto origin = parse_origin(request.url);
  if (!origin) throw TransportError("not an absolute http or https URL");

  Slist headers;
  Slist resolve;
  for (const auto& entry : request.resolve) append(resolve, entry);
  for (const auto& h : request.headers) {
    // An empty name, a name with a colon or any line break is rejected before anything is sent.
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) || h.name.find(':') != std::string::npos)
      throw TransportError("invalid request header name or value");
    // libcurl sends "Name;" as a header with an empty value, whereas "Name:" would remove the
    // header instead.
    append(headers, h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // Only the headers the caller names go out (besides Host and Content-Length): no default
  // Accept, and no "Expect: 100-continue" round trip for larger bodies.
  if (!has_header(request, "accept")) append(headers, "Accept:");
  append(headers, "Expect:");

  // Both live until perform returns, because the callbacks write into them through the Transfer.
  Response response;
  Transfer transfer;
  transfer.request = &request;
  transfer.response = &response;
  // libcurl writes its description of a failure here, which is preferred over curl_easy_strerror
  // below.
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Neither the first URL nor anything else this handle does may use a protocol other than http or
  // https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Timeouts then work without signals, which matters when several threads each run a Client.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  // The request's own total timeout wins over the Client's default. Example: none on the request
  // and a 5000 ms default gives 5000 ms; neither set gives no total limit.
  if (auto total = request.total_timeout ? request.total_timeout : impl_->default_total)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
  // A loopback service is never reached through a proxy from the environment.
  if (is_loopback_host(origin->host)) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // An empty proxy string makes libcurl use no proxy, including one named in the environment.
  if (!request.use_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  // The option is set only when there are pins, so no empty list is passed.
  if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());

  // A request that carries a credential never follows a redirect, so its credential header is not
  // sent on to another location.
  const bool follow = request.follow_redirects && !request.carries_credential_;
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  if (follow) {
    // At most 5 redirects are followed.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Redirects lead to https only; a local fake may redirect within plain http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, is_loopback_host(origin->host) ? "http,https" : "https");
  }

  const std::string method = request.method.empty() ? "GET" : request.method;
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // A method other than GET, HEAD and POST (DELETE, for example) goes out as a custom request.
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The body is passed by pointer and size, so it must stay unchanged until perform returns.
    // Example: a PUT with an empty body still sends Content-Length: 0, while a DELETE with no body
    // sends none.
    if (method == "POST" || method == "PUT" || method == "PATCH" || !request.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // Always installed; on_connected lets every peer through when the request has no vet_peer.
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  if (request.cancelled) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.vet_connect) {
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
  }

  const CURLcode code = curl_easy_perform(curl);
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);

  // The status is read even after a failure, so a TransportError can report a status line that had
  // already arrived.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The order decides which cause is reported: a header overflow or a cancel first, then a policy
  // refusal, then libcurl's own error.
  if (transfer.headers_too_large)
    throw TransportError(fmt::format("response headers exceed {} bytes", kMaxHeaderBytes), status);
  if (transfer.cancelled) throw TransportError("request cancelled", status);
  if (transfer.peer_refused)
    throw TransportError(fmt::format("connection to {} refused by address policy", transfer.refused_peer));
  // Refused addresses matter only when no address could be connected to; if a later address
  // succeeded, the refusals are ignored.
  if (code == CURLE_COULDNT_CONNECT && transfer.connect_refused)
    throw TransportError(fmt::format("connection to {} refused by address policy", transfer.refused_connect));
  // A write error caused by the body cap or by read_body being false is not a failure: the
  // response is returned with what was read.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped_on_purpose))
    throw TransportError(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)), status);

  response.status = status;
  // libcurl reports -1 when the length is unknown, and then declared_length stays empty.
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    response.declared_length = static_cast<std::uint64_t>(length);
  char* effective = nullptr;
  // The handle owns the URL string, so it is copied; after redirects it is the last URL requested.
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    response.effective_url = effective;
  return response;
}

// Returns an empty view for any code not listed, which status_line replaces with its placeholder.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_line(long status) {
  const auto phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::optional<Origin> parse_origin(std::string_view url) {
  // The text is handed to libcurl as a C string, where an embedded NUL would silently cut the URL
  // short.
  if (url.empty() || url.find('\0') != std::string_view::npos) return std::nullopt;
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  // The guard frees the URL handle on every return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(handle, curl_url_cleanup);
  const std::string text(url);
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;

  // Copies a part out of libcurl and frees libcurl's string; a missing or unreadable part is
  // empty.
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || host->empty()) return std::nullopt;
  Origin origin{ascii_lower(*scheme), ascii_lower(*host), std::atoi(port->c_str())};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  if (origin.host.size() >= 2 && origin.host.front() == '[' && origin.host.back() == ']')
    origin.host = origin.host.substr(1, origin.host.size() - 2);
  return origin;
}

bool is_loopback_host(std::string_view host_text) {
  std::string host = ascii_lower(host_text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

namespace {
std::string strip_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}
}  // namespace

std::string resolve_service_base(const Environment& env, std::string_view env_var, std::string_view default_url) {
  const std::string name(env_var);
  if (const auto value = env.setting(name)) {
    if (auto origin = parse_origin(*value); origin && is_loopback_host(origin->host))
      return strip_trailing_slashes(*value);
    // The value itself is not logged: a URL can carry user information.
    log::warn(log::target::platform_http,
              "ignoring {}: only an http(s) URL on a loopback address may override a service", name);
  }
  return strip_trailing_slashes(default_url);
}

bool attach_credential(Request& request, std::string_view header_name, std::string_view value,
                       std::string_view configured_base) {
  if (value.empty()) return false;
  const auto target = parse_origin(request.url);
  const auto configured = parse_origin(configured_base);
  if (!target || !configured || !(*target == *configured)) return false;
  request.headers.push_back({std::string(header_name), std::string(value)});
  // This flag makes send refuse to follow redirects for the request.
  request.carries_credential_ = true;
  return true;
}

bool attach_bearer(Request& request, std::string_view token, std::string_view configured_base) {
  // Checked here because "Bearer " with an empty token is not empty and would pass
  // attach_credential's own check.
  if (token.empty()) return false;
  return attach_credential(request, "Authorization", fmt::format("Bearer {}", token), configured_base);
}

std::string join_url(std::string_view base, std::string_view path) {
  return strip_trailing_slashes(base) + std::string(path);
}

}  // namespace dm::http
