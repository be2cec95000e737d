/*
 * Reads a workspace's prompt texts from its SQLite store without writing to it or locking it.
 * read_cursor_workspace_folder names the workspace's project from its workspace.json.
 * vet_cursor_store checks the store file and returns its resolved path; that check must come
 * before CursorStore opens the path through the read-only immutable URI that cursor_store_uri
 * builds. read_store_prompts then fetches three key values from ItemTable, parses each as JSON and
 * gathers the strings through collect_prompt_texts.
 */
#include "sessions/cursor_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "sessions/ingest.h"
#include "util/files.h"
#include "util/path_guard.h"
#include "util/utf8.h"

namespace dm::sessions {
namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a % followed by two hex digits is decoded. "a%20b" gives "a b", while "%G1" and a
    // trailing "%4" stay as written. Decoded bytes need not form valid UTF-8.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

WorkspaceFolder read_cursor_workspace_folder(const fs::path& workspace) {
  // No readable workspace.json leaves the folder unnamed.
  const FileRead read = try_read_regular_file(workspace / "workspace.json");
  const std::string text = read.bytes.value_or("");
  std::optional<std::string> project;
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_discarded() && doc.is_object()) {
    auto it = doc.find("folder");
    if (it != doc.end() && it->is_string()) {
      const std::string& folder = it->get_ref<const std::string&>();
      constexpr std::string_view kScheme = "file://";
      if (folder.compare(0, kScheme.size(), kScheme) == 0) {
        std::string decoded = percent_decode(std::string_view(folder).substr(kScheme.size()));
        if (is_valid_utf8(decoded)) project = std::move(decoded);
      }
    }
  }
  WorkspaceFolder out;
  out.project_path = project ? *project : workspace.string();
  const PathKind kind = path_kind(out.project_path);
  out.exists = kind == PathKind::Folder || kind == PathKind::NotFolder;
  return out;
}

std::string cursor_store_uri(const fs::path& store) {
  std::string out = "file:";
  // Encoding every other byte, including ?, # and %, keeps the path from being read as a URI
  // query, fragment or escape. "/a b/state.vscdb" becomes
  // "file:/a%20b/state.vscdb?mode=ro&immutable=1".
  for (unsigned char c : store.native()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
        c == '_' || c == '~' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  out += "?mode=ro&immutable=1";
  return out;
}

fs::path vet_cursor_store(const fs::path& workspace, const fs::path& store) {
  std::error_code ec;
  const fs::path real = fs::canonical(store, ec);
  if (ec) throw SessionError::io(os_error_text(ec.value()));
  const fs::path folder = fs::canonical(workspace, ec);
  if (ec) throw SessionError::io(os_error_text(ec.value()));
  // Containment is judged on both resolved paths, so a link may point anywhere inside the
  // workspace folder but not outside it.
  if (!any_root_contains(real, {folder})) throw SessionError::io("link leads outside the workspace folder");
  // A socket cannot even be opened, and a FIFO or device must not be: refused by their type.
  struct stat before {};
  if (::stat(real.c_str(), &before) != 0) throw SessionError::io(os_error_text(errno));
  if (!S_ISREG(before.st_mode)) throw SessionError::io("not a regular file");
  // Opened without blocking, so a FIFO that replaced the file meanwhile is never waited on.
  const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw SessionError::io(os_error_text(errno));
  struct stat st {};
  // The opened descriptor is checked again, since the path may have been replaced between stat and
  // open. errno is saved at once because close can change it.
  const bool stat_ok = ::fstat(fd, &st) == 0;
  const int stat_err = errno;
  char header[16] = {};
  const bool regular = stat_ok && S_ISREG(st.st_mode);
  const ssize_t n = regular && st.st_size > 0 ? ::pread(fd, header, sizeof header, 0) : 0;
  ::close(fd);
  if (!stat_ok) throw SessionError::io(os_error_text(stat_err));
  if (!regular) throw SessionError::io("not a regular file");
  constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  // An empty file passes. A short or failed read, or any other first 16 bytes, is rejected as not
  // a database.
  if (st.st_size > 0 && (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof header) != 0))
    throw SessionError::db("file is not a database");
  return real;
}

CursorStore::CursorStore(const fs::path& store) {
  const std::string uri = cursor_store_uri(store);
  // NOMUTEX drops SQLite's per-connection mutex, so one CursorStore must not be used from two
  // threads at once.
  const int rc =
      sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even when it fails, so the message is taken from that
    // handle when present and the handle is then closed.
    std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SessionError::db(text);
  }
  // Opening is lazy: read the schema now, so that a file that is not a database (or is
  // damaged) fails here rather than looking like a store without prompts.
  char* err = nullptr;
  if (sqlite3_exec(db_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SessionError::db(text);
  }
}

CursorStore::~CursorStore() {
  if (db_) sqlite3_close(db_);
}

std::optional<std::string> CursorStore::text_value(std::string_view key) const {
  sqlite3_stmt* st = nullptr;
  // The statement is prepared on every call. A store without ItemTable fails here and reads as a
  // missing key, as it does in has_key.
  if (sqlite3_prepare_v2(db_, "SELECT value FROM ItemTable WHERE key = ?1", -1, &st, nullptr) != SQLITE_OK)
    return std::nullopt;
  std::optional<std::string> out;
  // SQLITE_TRANSIENT makes SQLite copy the key. The key is passed with its length because a
  // string_view need not end in NUL.
  sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  // Only TEXT values are returned, so a BLOB or NULL value gives nothing. Using the byte count
  // keeps any embedded NUL bytes.
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_TEXT) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out = std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, 0)));
  }
  sqlite3_finalize(st);
  return out;
}

bool CursorStore::has_key(std::string_view key) const {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM ItemTable WHERE key = ?1 LIMIT 1", -1, &st, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const bool found = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

void collect_prompt_texts(const nlohmann::json& value, std::vector<std::string>& out) {
  // An explicit stack: stores hold documents of any depth.
  struct Work {
    const nlohmann::json* value;
    bool append;  // append this string rather than walk it
  };
  // The stack pops the last item pushed, so children are pushed in reverse to be visited in
  // document order.
  std::vector<Work> stack{{&value, false}};
  while (!stack.empty()) {
    const Work w = stack.back();
    stack.pop_back();
    if (w.append) {
      out.push_back(w.value->get<std::string>());
      continue;
    }
    if (w.value->is_array()) {
      for (auto it = w.value->rbegin(); it != w.value->rend(); ++it) stack.push_back({&*it, false});
    } else if (w.value->is_object()) {
      // nlohmann::json keeps members in ascending key order; push them reversed.
      for (auto it = w.value->rbegin(); it != w.value->rend(); ++it) {
        stack.push_back({&it.value(), false});
        const std::string& key = it.key();
        // A matching member's append item is pushed after its walk item, so it pops first. For
        // {"prompt":"a","items":[{"text":"b"}]}, the ascending keys give "b" and then "a". A
        // matching member that is not a string is only walked.
        if ((key == "text" || key == "content" || key == "prompt") && it.value().is_string())
          stack.push_back({&it.value(), true});
      }
    }
  }
}

std::vector<std::string> read_store_prompts(const CursorStore& store) {
  std::vector<std::string> texts;
  for (std::string_view key : kCursorPromptKeys) {
    const auto text = store.text_value(key);
    // A missing key or a value that is not valid JSON is skipped. The same text found in two
    // documents is appended twice.
    if (!text) continue;
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded()) continue;
    collect_prompt_texts(doc, texts);
  }
  return texts;
}

}  // namespace dm::sessions
