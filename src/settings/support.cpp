/*
 * Turns a request to support a further coding tool into either a JSON POST to the support API or a
 * mailto: link. support_api_base and support_email_address each pick a destination from the
 * environment or the build setting and drop it unless it passes a check (an https or loopback
 * origin, or a plain address). request_provider_support and support_mailto resolve their
 * destination first and turn every failure into a CommandError whose text the interface shows.
 * support_request_body and percent_encode shape the content, and register_support_commands exposes
 * the two commands, each taking one argument named "req".
 */
#include "settings/support.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "app/command_table.h"
#include "platform/http.h"
#include "util/errors.h"
#include "util/log.h"

#ifndef DUNMARROW_SUPPORT_URL_DEFAULT
// An empty default leaves the destination unconfigured unless the build defines the macro.
#define DUNMARROW_SUPPORT_URL_DEFAULT ""
#endif
#ifndef DUNMARROW_SUPPORT_EMAIL_DEFAULT
#define DUNMARROW_SUPPORT_EMAIL_DEFAULT ""
#endif

namespace dm::settings {
namespace {

constexpr std::string_view kUrlVariable = "DUNMARROW_SUPPORT_URL";
constexpr std::string_view kEmailVariable = "DUNMARROW_SUPPORT_EMAIL";
// The total time one POST may take, converted to the HTTP client's milliseconds when the client is
// built.
constexpr std::chrono::seconds kSupportTimeout{20};

// Strips leading and trailing ASCII whitespace; an empty or all-blank input gives an empty view.
// Example: "  ab \n" has first 2 and last 3, so the length is 3 - 2 + 1 = 2, giving "ab".
std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A plain address that can stand unencoded in a mailto: link: local@domain from a small
// character set, so no "?", "&", "#" or blank can change the link's meaning.
bool is_plain_address(std::string_view address) {
  const size_t at = address.find('@');
  // Rejects an empty local part (at 0), a missing "@" and an empty domain. Example: "a@b" has at 1
  // and size 3, and 2 < 3 passes.
  if (at == 0 || at == std::string_view::npos || at + 1 >= address.size()) return false;
  // A second "@" anywhere after the first also fails.
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  // Each byte must be an ASCII letter or digit or one of `extra`; casting to unsigned char keeps
  // isalnum defined for bytes above 127.
  auto all_of = [](std::string_view part, std::string_view extra) {
    for (unsigned char c : part)
      if (!std::isalnum(c) && extra.find(static_cast<char>(c)) == std::string_view::npos) return false;
    return true;
  };
  // The local part may also hold "._+-", the domain only ".-".
  return all_of(address.substr(0, at), "._+-") && all_of(address.substr(at + 1), ".-");
}

using args::read_member;

}  // namespace

void from_json(const Json& j, SupportRequest& r) {
  // A non-object fails as a JSON type mismatch that names the struct.
  if (!j.is_object()) throw Json::type_error::create(302, args::mismatch_text(j, "struct SupportRequest"), &j);
  read_member(j, "tool_name", r.tool_name);
  read_member(j, "url", r.url);
  read_member(j, "folder_convention", r.folder_convention);
  read_member(j, "use_case", r.use_case);
  // An absent or null contact both mean none. The reset clears any value `r` already held.
  if (auto it = j.find("contact"); it != j.end() && !it->is_null()) {
    r.contact = args::decode<std::string>(*it);
  } else {
    r.contact.reset();
  }
  read_member(j, "app_version", r.app_version);
}

std::optional<std::string> support_api_base(const Environment& env) {
  // An empty result means neither the environment nor the build names a base.
  const std::string base = http::resolve_service_base(env, kUrlVariable, DUNMARROW_SUPPORT_URL_DEFAULT);
  if (base.empty()) return std::nullopt;
  const auto origin = http::parse_origin(base);
  // Requests carry what the user typed (and maybe a contact): https, or plain http to a local fake.
  if (!origin || (origin->scheme != "https" && !http::is_loopback_host(origin->host))) {
    log::warn(log::target::commands_support, "the support API base URL of this build is not an https URL");
    return std::nullopt;
  }
  return base;
}

std::optional<std::string> support_email_address(const Environment& env) {
  // A valid environment value wins. An invalid one is logged and ignored, and the build default is
  // tried instead.
  if (const auto value = env.setting(kEmailVariable)) {
    if (is_plain_address(*value)) return *value;
    log::warn(log::target::commands_support, "ignoring {}: not a plain e-mail address", kEmailVariable);
  }
  // NOLINTNEXTLINE(readability-redundant-string-init): the build may set the address
  const std::string_view built = DUNMARROW_SUPPORT_EMAIL_DEFAULT;
  // The built-in address must pass the same check before it is used.
  if (built.empty() || !is_plain_address(built)) return std::nullopt;
  return std::string(built);
}

Json support_request_body(const SupportRequest& req) {
  Json body = Json::object();
  body["type"] = "provider_request";
  body["tool_name"] = req.tool_name;
  body["url"] = req.url;
  body["folder_convention"] = req.folder_convention;
  body["use_case"] = req.use_case;
  // An unset contact still gets its member, written through optional_json.
  body["contact"] = optional_json(req.contact);
  body["app_version"] = req.app_version;
  return body;
}

void request_provider_support(AppState& state, const SupportRequest& req) {
  // A tool name made only of blanks counts as missing. This is checked before the endpoint, so the
  // validation error is the one reported first.
  if (trim_blanks(req.tool_name).empty()) throw CommandError("Tool name is required.");
  const auto base = support_api_base(state.env());
  if (!base)
    throw CommandError(fmt::format("The support endpoint is not configured (build setting {}).", kUrlVariable));

  // Held in an optional so that a failure while constructing the client is reported as a client
  // error, while the client stays usable after the try block.
  std::optional<http::Client> client;
  try {
    client.emplace(std::chrono::duration_cast<http::milliseconds>(kSupportTimeout));
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("HTTP client error: {}", e.what()));
  }

  http::Request request;
  request.method = "POST";
  request.url = http::join_url(*base, "/api/support");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = dump_json(support_request_body(req));
  request.read_body = false;  // only the status matters

  http::Response response;
  try {
    // Only transport errors are rewrapped; any other exception from send passes through unchanged.
    response = client->send(request);
  } catch (const http::TransportError& e) {
    throw CommandError(fmt::format("Request failed: {}", e.what()));
  }
  // A non-success status fails with the status line, for example for a 500 reply.
  if (!response.is_success())
    throw CommandError(fmt::format("Support endpoint returned {}", http::status_line(response.status)));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three bytes per input byte is the worst case, since every escaped byte becomes "%XX".
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high and low nibbles index the hex digits. Example: space (0x20) gives "%20", and byte
      // 0xC3 gives "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string support_mailto(AppState& state, const SupportRequest& req) {
  const auto address = support_email_address(state.env());
  if (!address)
    throw CommandError(fmt::format("The support e-mail address is not configured (build setting {}).", kEmailVariable));
  const std::string subject = fmt::format("New tool request: {}", req.tool_name);
  const std::string body = fmt::format(
      "Tool name: {}\nHomepage / URL: {}\nFolder convention: {}\n\nUse case:\n{}\n\nReporter contact: {}\nApp version: "
      "{}\n",
      req.tool_name, req.url, req.folder_convention, req.use_case, req.contact ? *req.contact : "(not provided)",
      req.app_version);
  // The address goes in unencoded because is_plain_address allows no character that changes a
  // link's meaning. Subject and body are encoded, so their newlines become "%0A".
  return fmt::format("mailto:{}?subject={}&body={}", *address, percent_encode(subject), percent_encode(body));
}

void register_support_commands(CommandTable& table) {
  // Posting waits on the network, so it runs asynchronously; building the link is synchronous.
  table.add("request_provider_support", CommandKind::Asynchronous, request_provider_support, {"req"});
  table.add("support_mailto", CommandKind::Synchronous, support_mailto, {"req"});
}

}  // namespace dm::settings
