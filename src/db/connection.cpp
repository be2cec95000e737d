/*
 * Wraps one SQLite handle: Connection::prepare hands out a Statement, reusing the cached compiled
 * statement for that exact SQL text while it is idle and marking it in use. When a Statement goes,
 * it either finalises a statement it owns or gives a cached one back through release_statement,
 * which resets it and clears its bindings for the next borrower. Bind, step and read calls throw
 * DbError with the connection's latest message on any unexpected code. A Transaction starts on
 * construction and rolls back in its destructor unless commit ran.
 */
#include "db/connection.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <climits>

namespace dm::db {

// ---- Statement --------------------------------------------------------------

Statement::Statement(Connection& connection, sqlite3_stmt* stmt, bool owned)
    : connection_(&connection), stmt_(stmt), owned_(owned) {}

// The moved-from object keeps the connection pointer but a null statement, so its destructor does
// nothing; a cached entry stays in use until the new owner goes.
Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), stmt_(other.stmt_), owned_(other.owned_) {
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    connection_->release_statement(stmt_);
  }
}

void Statement::fail() const { throw DbError::sqlite(connection_->last_error()); }

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call; the
  // explicit length means no terminating NUL is needed.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) fail();
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail();
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as SQLITE_BUSY once the busy timeout has run out, throws; fail never
  // returns, so the end of the function is never reached.
  fail();
}

// Rows are stepped through and dropped; the count is that of the connection's most recent INSERT,
// UPDATE or DELETE.
int64_t Statement::execute() {
  while (step()) {
  }
  return sqlite3_changes64(connection_->raw());
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// Only NULL is refused; SQLite converts any other stored type to the one asked for.
void Statement::require_type(int column, bool allow_null) const {
  if (!allow_null && is_null(column)) {
    throw DbError::sqlite(
        fmt::format("Invalid column type Null at index: {}, name: {}", column, sqlite3_column_name(stmt_, column)));
  }
}

std::string Statement::text(int column) const { return std::string(text_view(column)); }

std::string_view Statement::text_view(int column) const {
  require_type(column, false);
  // The text is fetched before its byte count, so the count measures the text form of the value.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return {data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

int64_t Statement::int64(int column) const {
  require_type(column, false);
  return sqlite3_column_int64(stmt_, column);
}

int32_t Statement::int32(int column) const {
  const int64_t value = int64(column);
  // Example: a stored 3000000000 is above INT32_MAX (2147483647) and throws instead of wrapping.
  if (value < INT32_MIN || value > INT32_MAX) {
    throw DbError::sqlite(fmt::format("Integer {} out of range at index {}", value, column));
  }
  return static_cast<int32_t>(value);
}

std::optional<int32_t> Statement::optional_int32(int column) const {
  if (is_null(column)) return std::nullopt;
  return int32(column);
}

// ---- Connection -------------------------------------------------------------

Connection Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // The handle is wrapped before the result is checked, so the Connection destructor closes it
  // when the throw below fires.
  Connection connection(db);
  if (rc != SQLITE_OK) {
    // A null handle means SQLite could not allocate one, so the message comes from the result code
    // alone.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError::sqlite(message);
  }
  // Result codes stay primary ones, as the comparisons with SQLITE_OK, SQLITE_ROW and SQLITE_DONE
  // here expect.
  sqlite3_extended_result_codes(db, 0);
  // Another process (a second window, the harness) may hold the write lock for a moment: wait
  // for it instead of failing at once.
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  // SQLite enforces foreign keys per connection and starts with them off, so every open must
  // switch them on.
  connection.execute_batch("PRAGMA foreign_keys = ON;");
  return connection;
}

Connection Connection::open_app_database(const std::filesystem::path& path) {
  // NOMUTEX leaves the connection to one thread at a time.
  return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Connection Connection::open_in_memory() {
  return open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

// Clearing the source map leaves its destructor nothing to finalise.
Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The destructor finalises this object's cached statements and closes its handle before the
    // other's are taken over.
    this->~Connection();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() {
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
  cache_.clear();
  // sqlite3_close_v2 defers the real close while owned statements still exist.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Statement Connection::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Statement(*this, it->second.stmt, false);
  }
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in `sql` is compiled; the persistent flag tells SQLite the statement
  // will be kept and reused.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    throw DbError::sqlite(last_error());
  }
  // Example: while rows of a cached query are read, preparing the same SQL again yields an owned
  // copy that is finalised afterwards, leaving the cache as it was.
  if (it != cache_.end()) return Statement(*this, stmt, true);  // the cached one is busy (nested use)
  cache_.emplace(std::string(sql), Cached{stmt, true});
  return Statement(*this, stmt, false);
}

void Connection::release_statement(sqlite3_stmt* stmt) {
  // Reset and cleared bindings let the next borrower start from a fresh cursor with no leftover
  // values.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (auto& [sql, cached] : cache_) {
    if (cached.stmt == stmt) {
      cached.in_use = false;
      return;
    }
  }
}

void Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* error = nullptr;
  // sqlite3_exec runs the semicolon-separated statements in turn and stops at the first failure;
  // earlier ones stay applied unless a surrounding transaction rolls back.
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocates the message, so it is copied before sqlite3_free releases it.
    std::string message = error ? error : last_error();
    sqlite3_free(error);
    throw DbError::sqlite(message);
  }
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "connection closed"; }

int64_t Connection::query_int64(std::string_view sql) {
  auto stmt = prepare(sql);
  // An empty result throws; otherwise only the first column of the first row is read.
  if (!stmt.step()) throw DbError::sqlite(std::string(kNoRowsText));
  return stmt.int64(0);
}

// ---- Transaction ------------------------------------------------------------

Transaction::Transaction(Connection& connection) : connection_(connection) {
  // The write lock is taken at the start: a deferred transaction that reads first and then
  // writes can find another process's newer commit and fail without waiting.
  connection_.execute_batch("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  // The rollback result is ignored because a destructor must not throw; done_ is still false when
  // COMMIT itself threw, so that case is rolled back too.
  if (!done_) sqlite3_exec(connection_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  connection_.execute_batch("COMMIT");
  // Set only after COMMIT succeeded.
  done_ = true;
}

}  // namespace dm::db
