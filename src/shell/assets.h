// The interface's files, compiled into the executable brotli-compressed by the build-time
// generator (tools/embed_assets). Both hosts serve them: the window under its own URI scheme,
// the harness over loopback HTTP. Nothing here touches the file system.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dm::shell {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html", "/assets/index-3f2a.js"
  std::string_view content_type;  // by extension
  std::string_view compressed;    // brotli stream
  std::size_t size;               // bytes once decompressed
};

namespace generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
extern const bool kPlaceholderOnly;
}  // namespace generated

// Every embedded file, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// True when the interface was not built and the table holds only the placeholder page.
bool embedded_assets_are_placeholder();

// The asset stored under exactly this path, or null.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// The decompressed bytes; nullopt if the stored stream is damaged.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// What a request for one path of the interface gets back.
struct AssetResponse {
  int status = 404;  // 200, 400 (malformed path), 404 (nothing embedded under it), 500 (damaged)
  std::string content_type;
  std::string body;
};

// Answers a request path (as sent: percent-encoded, maybe with a query or fragment). "/" is the
// index page. Only paths of the embedded table are answered: a path with "..", ".", empty or
// encoded separators, a backslash or a NUL is refused with 400, and anything else that is not in
// the table with 404, so no request can reach a file outside the embedded assets.
AssetResponse serve_asset_path(std::string_view request_path);

}  // namespace dm::shell

namespace dm::shell {

// Answers a request of the window's own scheme: `uri` must lie under `origin` ("dunmarrow://app");
// any other host is refused with 403, and the path is answered by serve_asset_path.
AssetResponse serve_scheme_uri(std::string_view uri, std::string_view origin);

}  // namespace dm::shell
