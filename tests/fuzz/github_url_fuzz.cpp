// Repository addresses a user types, and the values put into GitHub URLs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "github/url.h"
#include "util/errors.h"

namespace {

// The unreserved set of RFC 3986, which is ASCII letters, digits and "-._~". Any other byte in an
// encoded result may appear only as part of a percent escape.
bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    // A refused address throws CommandError, which is an accepted outcome. Only a successful parse
    // must yield an owner and repo that name_problem accepts.
    const dm::github::OwnerRepo parsed = dm::github::parse_github_url(text);
    // What a parse hands on is fit to stand in a URL path.
    FUZZ_CHECK(!dm::github::name_problem(parsed.owner));
    FUZZ_CHECK(!dm::github::name_problem(parsed.repo));
  } catch (const dm::CommandError&) {
  }

  // encode_component has to escape "/" as well. encode_path may leave "/" bare but nothing else
  // outside the unreserved set.
  for (char c : dm::github::encode_component(text)) FUZZ_CHECK(is_unreserved(c) || c == '%');
  const std::string path = dm::github::encode_path(text);
  for (char c : path) FUZZ_CHECK(is_unreserved(c) || c == '%' || c == '/');
  // For a path that repo_path_problem accepts, encoding must never create a ".." that the input
  // did not already hold.
  if (!dm::github::repo_path_problem(text))
    FUZZ_CHECK(path.find("..") == std::string::npos || text.find("..") != std::string_view::npos);

  // The trust check runs against local bases and the public GitHub bases. Its answers are thrown
  // away, so only a crash or an abort inside it counts.
  const auto endpoints =
      dm::github::Endpoints::for_bases("http://127.0.0.1:1", "http://127.0.0.1:2", "http://127.0.0.1:3");
  (void)dm::github::is_trusted_download_url(endpoints, text);
  (void)dm::github::is_trusted_download_url(
      dm::github::Endpoints::for_bases("https://api.github.com", "https://raw.githubusercontent.com",
                                       "https://github.com"),
      text);
  return 0;
}
