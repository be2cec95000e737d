// The one HTTP client of the core, over libcurl. Every outside request goes through it, so the
// common limits live here: a 30 s connect timeout, a transfer that moves less than 1 byte/s for
// 60 s is aborted, a total timeout where the caller names one, response bodies held to a byte cap
// while they are read, and nothing of a request or response (headers, bodies, credentials) is
// ever logged.
//
// Outside services are reached through base URLs that default to the real hosts; for tests an
// environment variable can point one at a loopback fake (`resolve_service_base`). Credentials are
// attached per request and only when the request goes to the credential's own configured origin
// (`attach_bearer`, `attach_credential`).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/environment.h"

namespace dm::http {

using std::chrono::milliseconds;

// The limits every outside request gets unless a caller (a test) narrows them.
inline constexpr milliseconds kConnectTimeout{30'000};
inline constexpr std::chrono::seconds kLowSpeedTime{60};  // abort below 1 byte/s for this long
inline constexpr long kLowSpeedLimit = 1;                 // bytes per second
inline constexpr std::size_t kDefaultMaxBodyBytes = 16u << 20;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent when not empty, or always for POST/PUT/PATCH
  // The whole exchange, connect to last byte. Empty: the client's default (none unless set).
  std::optional<milliseconds> total_timeout;
  milliseconds connect_timeout = kConnectTimeout;
  std::chrono::seconds low_speed_time = kLowSpeedTime;
  // At most this many body bytes are kept; reading stops at the cap (see Response::body_over_cap).
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // False: the body is not read at all (the transfer ends after the headers).
  bool read_body = true;
  // Off by default. A request carrying a credential never follows redirects, whatever this says.
  bool follow_redirects = false;
  // Called once the connection stands and before anything is sent, with the peer's address;
  // returning false aborts the request with a transport error. For address policies that must
  // judge the address actually connected to, not the one a name once resolved to.
  std::function<bool(const std::string& ip, int port)> vet_peer;
  // Called before each connection attempt (every address a name resolved to that is tried),
  // with the address about to be connected to; returning false skips that address without
  // any packet sent to it. When every attempt is skipped the request fails with TransportError.
  std::function<bool(const std::string& ip, int port)> vet_connect;
  // Polled while the transfer runs; returning true aborts it with a TransportError (a
  // background job that is asked to stop does not wait for a slow server).
  std::function<bool()> cancelled;
  // False: no proxy is used, whatever the environment says (for requests whose address
  // policy must see the real peer).
  bool use_proxy = true;
  // A PEM file of certificate authorities to trust instead of the system's (tests only).
  std::string ca_file;
  // Name pins "host:port:address[,address]" (libcurl's resolve list): the name is not looked
  // up but taken to mean these addresses (tests only).
  std::vector<std::string> resolve;

 private:
  friend class Client;
  friend bool attach_credential(Request&, std::string_view, std::string_view, std::string_view);
  bool carries_credential_ = false;
};

struct Response {
  long status = 0;
  // The final response's headers, names lower-cased, in the order received.
  std::vector<Header> headers;
  std::string body;
  // True when the body went past Request::max_body_bytes: `body` then holds the first
  // max_body_bytes bytes and the rest was never read.
  bool body_over_cap = false;
  // Content-Length as the server declared it, when it did.
  std::optional<std::uint64_t> declared_length;
  std::string effective_url;

  // The first header of that (lower-case) name.
  const std::string* header(std::string_view lower_name) const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

// The client could not be built (what() is the cause).
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No response: connection refused, name not resolved, TLS failure, timeout, aborted transfer.
// what() is libcurl's description of the failure. status() is the response status when the
// status line had arrived before the failure (the body was cut off), else 0.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  TransportError(const std::string& what, long status) : std::runtime_error(what), status_(status) {}
  long status() const noexcept { return status_; }

 private:
  long status_ = 0;
};

// One client: one libcurl handle, so consecutive requests reuse connections. Not for use by two
// threads at once; make one per task.
class Client {
 public:
  // `default_total_timeout` applies to every request that does not name its own.
  explicit Client(std::optional<milliseconds> default_total_timeout = std::nullopt);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request; a response of any status is returned, only a missing response throws
  // TransportError.
  Response send(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "404 Not Found", "599 <unknown status code>": the status number, a blank and its standard
// reason phrase.
std::string status_line(long status);
// The standard reason phrase alone, or empty for a code without one.
std::string_view reason_phrase(long status);

// The parts of an absolute http(s) URL that decide where a request goes.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  int port = 0;        // explicit or the scheme's default
  bool operator==(const Origin&) const = default;
};
// Empty for anything that is not an absolute http or https URL.
std::optional<Origin> parse_origin(std::string_view url);

// "localhost", 127.0.0.0/8, ::1 and IPv4-mapped loopback.
bool is_loopback_host(std::string_view host);

// A service's base URL: the environment's setting `env_var` when it is set to an http or https
// URL on a loopback host, else `default_url`. An override that is set but not such a URL is
// ignored with a warning naming the variable. Trailing slashes are removed.
std::string resolve_service_base(const Environment& env, std::string_view env_var, std::string_view default_url);

// Adds "Authorization: Bearer <token>" when the request's URL has the same origin (scheme, host,
// port) as `configured_base`; returns whether it did. An empty token attaches nothing.
bool attach_bearer(Request& request, std::string_view token, std::string_view configured_base);
// The same for a credential sent in a header of its own (an API key).
bool attach_credential(Request& request, std::string_view header_name, std::string_view value,
                       std::string_view configured_base);

// A base URL (trailing slashes dropped) followed by a path that starts with "/".
std::string join_url(std::string_view base, std::string_view path);

}  // namespace dm::http
