// Asking the vendor to support a further coding tool: a small JSON message to the vendor's
// support API, or, when that fails, a mailto: link with the same content.
//
// Where the messages go is a build setting (CMake cache variables DUNMARROW_SUPPORT_URL, the
// support API's https base URL, and DUNMARROW_SUPPORT_EMAIL), empty unless the build names them.
// At run time the environment variables of the same names override them: DUNMARROW_SUPPORT_URL
// only with an http(s) URL on a loopback address (a local fake), DUNMARROW_SUPPORT_EMAIL with any
// plain address. A command whose destination is not configured fails saying so.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "util/json.h"

namespace dm {
class CommandTable;
}  // namespace dm

namespace dm::settings {

struct SupportRequest {
  std::string tool_name;
  std::string url;
  std::string folder_convention;
  std::string use_case;
  std::optional<std::string> contact;
  std::string app_version;
};

// Strict: a missing required member fails with "missing field `name`".
void from_json(const Json& j, SupportRequest& r);

// The JSON message posted to the support API, members in their fixed order.
Json support_request_body(const SupportRequest& req);

// Posts the request to "{support base}/api/support" with a 20 s total timeout. Throws
// CommandError with the text the interface shows.
void request_provider_support(AppState& state, const SupportRequest& req);

// The mailto: link with subject and body. Throws CommandError when no address is configured.
std::string support_mailto(AppState& state, const SupportRequest& req);

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// The configured destinations (build setting or the environment's override), or nothing.
std::optional<std::string> support_api_base(const Environment& env);
std::optional<std::string> support_email_address(const Environment& env);

void register_support_commands(CommandTable& table);

}  // namespace dm::settings
