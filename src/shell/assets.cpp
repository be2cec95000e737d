/*
 * Answers requests for the embedded interface files. A request path is cut at its query or
 * fragment and split into segments, and each segment is percent-decoded and checked. The resulting
 * path is found by binary search in the generated table, and the entry's brotli stream is
 * decompressed into the body. serve_scheme_uri first strips the window's origin from a full URI.
 * Each failing step has its own status: 400, 404, 500, or 403 for a foreign origin.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace dm::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one path segment's percent escapes; nullopt for a malformed escape or for a decoded
// byte that would change how the path splits or reads (separator, backslash, NUL).
std::optional<std::string> decode_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c == '%') {
      // An escape needs two characters after "%". Example: "a%41" has size 4, so at i = 1 the test
      // 3 < 4 passes and the escape decodes to "A"; "a%4" fails.
      if (i + 2 >= segment.size()) return std::nullopt;
      const int hi = hex_value(segment[i + 1]);
      const int lo = hex_value(segment[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
      // A decoded "/" is refused. A literal one cannot occur, because segments are split on it.
      if (c == '/') return std::nullopt;
    }
    // Checked after decoding, so both literal and escaped backslashes and NULs are refused.
    if (c == '\\' || c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

// The table path a request path names, or nullopt when the path is malformed.
std::optional<std::string> normalise_request_path(std::string_view path) {
  const size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path.front() != '/') return std::nullopt;
  // The bare root maps to the index page.
  if (path == "/") return std::string("/index.html");
  std::string out;
  std::string_view rest = path.substr(1);
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view raw = rest.substr(0, slash);
    auto segment = decode_segment(raw);
    // An empty segment refuses "//" and a trailing slash such as "/assets/". Dot segments are
    // refused even when escaped, as in "%2E%2E".
    if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
    out += '/';
    out += *segment;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return out;
}

}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return {generated::kAssets, generated::kAssetCount}; }

bool embedded_assets_are_placeholder() { return generated::kPlaceholderOnly; }

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
  const auto assets = embedded_assets();
  // The binary search depends on the generated table being sorted by byte-wise path order.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // The buffer has the recorded size. A stream that decodes to more fails, and one that decodes to
  // fewer bytes fails the size comparison below.
  std::string out(asset.size, '\0');
  size_t decoded = out.size();
  const auto result =
      BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const uint8_t*>(asset.compressed.data()),
                              &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

AssetResponse serve_asset_path(std::string_view request_path) {
  AssetResponse response;
  const auto path = normalise_request_path(request_path);
  if (!path) {
    response.status = 400;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "bad request path";
    return response;
  }
  const EmbeddedAsset* asset = find_embedded_asset(*path);
  if (!asset) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "not found";
    return response;
  }
  auto body = decompress_asset(*asset);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "embedded asset is damaged";
    return response;
  }
  response.status = 200;
  response.content_type = std::string(asset->content_type);
  response.body = std::move(*body);
  return response;
}

}  // namespace dm::shell

namespace dm::shell {

AssetResponse serve_scheme_uri(std::string_view uri, std::string_view origin) {
  if (uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/')
    return serve_asset_path(uri.substr(origin.size()));
  // The bare origin serves the index page.
  if (uri == origin) return serve_asset_path("/");
  AssetResponse response;
  response.status = 403;
  response.content_type = "text/plain; charset=utf-8";
  response.body = "forbidden";
  return response;
}

}  // namespace dm::shell
