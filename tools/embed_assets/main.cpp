// dunmarrow-embed-assets DIST_DIR OUTPUT.cpp
//
// Build-time generator for the embedded interface: reads every regular file under the web
// interface's build folder, brotli-compresses it and writes a C++ source holding the table
// {path, content type, compressed bytes} that src/shell/assets.h looks up. When the folder does
// not exist (the interface was not built), the table holds one placeholder index.html that says
// so, so the executables still build and start.
//
// The output is rewritten only when its text changes, so an unchanged interface never forces a
// recompile of the table.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;  // "/index.html", "/assets/index-abc.js"
  std::string content_type;
  std::string compressed;
  size_t original_size = 0;
};

constexpr std::string_view kPlaceholder =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>Dunmarrow — AI artifact workshop</title></head>\n"
    "<body style=\"font-family:sans-serif;padding:2rem\">\n"
    "<h1>Dunmarrow</h1>\n"
    "<p>The interface was not built: run the interface build (npm ci &amp;&amp; npm run build in ui/) "
    "and build again.</p>\n"
    "</body>\n"
    "</html>\n";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Content type by extension; anything unknown is served as opaque bytes.
std::string content_type_for(const fs::path& file) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::string ext = lower(file.extension().string());
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

// Formats that are compressed already gain nothing from the slowest setting.
bool already_compressed(const std::string& content_type) {
  return content_type.rfind("font/woff", 0) == 0 || content_type == "image/png" || content_type == "image/jpeg" ||
         content_type == "image/gif" || content_type == "image/webp";
}

std::string compress(std::string_view data, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A C++ string literal (split into lines) holding exactly these bytes. Octal escapes always take
// three digits, so a following digit can never be read as part of the escape.
void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr size_t kPerLine = 96;
  if (bytes.empty()) {
    out << "  \"\"";
    return;
  }
  for (size_t i = 0; i < bytes.size(); i += kPerLine) {
    out << "  \"";
    for (size_t j = i; j < std::min(bytes.size(), i + kPerLine); ++j) {
      const unsigned char c = static_cast<unsigned char>(bytes[j]);
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
        out << static_cast<char>(c);
      } else {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\%03o", c);
        out << buf;
      }
    }
    out << "\"\n";
  }
}

std::string c_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<Entry> collect(const fs::path& dist) {
  std::vector<Entry> entries;
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) {
    Entry e{"/index.html", "text/html; charset=utf-8", compress(kPlaceholder, 11), kPlaceholder.size()};
    entries.push_back(std::move(e));
    return entries;
  }
  for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
    // Links are never followed (a link could point anywhere on the build machine), and only
    // regular files are embedded.
    if (!fs::is_regular_file(it->symlink_status())) continue;
    const fs::path rel = it->path().lexically_relative(dist);
    std::string path = "/" + rel.generic_string();
    const std::string data = read_file(it->path());
    Entry e;
    e.path = std::move(path);
    e.content_type = content_type_for(it->path());
    e.compressed = compress(data, already_compressed(e.content_type) ? 5 : 11);
    e.original_size = data.size();
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

std::string render(const std::vector<Entry>& entries, bool placeholder) {
  std::ostringstream out;
  out << "// Generated by dunmarrow-embed-assets; do not edit.\n"
         "#include \"shell/assets.h\"\n\n"
         "namespace dm::shell::generated {\n\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].path << " (" << entries[i].original_size << " bytes)\n";
    out << "static const char kData" << i << "[] =\n";
    write_literal(out, entries[i].compressed);
    out << ";\n\n";
  }
  out << "const EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out << "  {" << c_string(entries[i].path) << ", " << c_string(entries[i].content_type) << ", std::string_view(kData"
        << i << ", " << entries[i].compressed.size() << "), " << entries[i].original_size << "},\n";
  }
  out << "};\n\n"
      << "const std::size_t kAssetCount = " << entries.size() << ";\n"
      << "const bool kPlaceholderOnly = " << (placeholder ? "true" : "false") << ";\n\n"
      << "}  // namespace dm::shell::generated\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: dunmarrow-embed-assets DIST_DIR OUTPUT.cpp\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    const fs::path output = argv[2];
    std::error_code ec;
    const bool placeholder = !fs::is_directory(dist, ec);
    const auto entries = collect(dist);
    const std::string text = render(entries, placeholder);
    if (fs::exists(output, ec) && read_file(output) == text) return 0;
    fs::create_directories(output.parent_path(), ec);
    const fs::path temp = output.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, output);
    std::cout << "embedded " << entries.size() << " file(s)"
              << (placeholder ? " (placeholder: interface not built)" : "") << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "dunmarrow-embed-assets: " << e.what() << '\n';
    return 1;
  }
}
