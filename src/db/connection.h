// A thin RAII layer over one SQLite connection: prepared statements (cached by SQL text),
// typed binding and column reads, batches and transactions. Every failure is a DbError.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dm::db {

class Connection;

// A prepared statement borrowed for one use: bindings and cursor are reset when it goes.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, std::nullptr_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Binds ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs a statement that returns no rows; the number of rows it changed.
  int64_t execute();

  bool is_null(int column) const;
  std::string text(int column) const;  // NULL fails the read
  // The same, without a copy: valid until the next step or reset.
  std::string_view text_view(int column) const;
  std::optional<std::string> optional_text(int column) const;
  int64_t int64(int column) const;
  int32_t int32(int column) const;  // a value outside 32 bits fails the read
  std::optional<int32_t> optional_int32(int column) const;
  bool flag(int column) const { return int64(column) != 0; }

 private:
  friend class Connection;
  Statement(Connection& connection, sqlite3_stmt* stmt, bool owned);
  [[noreturn]] void fail() const;
  void require_type(int column, bool allow_null) const;

  Connection* connection_;
  sqlite3_stmt* stmt_;
  bool owned_;  // not from the cache: finalised when done
};

class Connection {
 public:
  // Opens with the given sqlite3_open_v2 flags; turns foreign-key enforcement on.
  static Connection open(const std::filesystem::path& path, int flags);
  // Read-write, created when missing, URI names accepted, no per-connection mutex.
  static Connection open_app_database(const std::filesystem::path& path);
  static Connection open_in_memory();

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  Statement prepare(std::string_view sql);
  void execute_batch(std::string_view sql);
  int64_t changes() const;
  std::string last_error() const;
  sqlite3* raw() const { return db_; }

  // The one-integer answer of a query (the first column of its first row).
  int64_t query_int64(std::string_view sql);

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void release_statement(sqlite3_stmt* stmt);

  struct Cached {
    sqlite3_stmt* stmt;
    bool in_use;
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Cached> cache_;
};

// How long a statement waits for another connection's lock before it fails as busy.
inline constexpr std::chrono::milliseconds kBusyTimeout{15000};

// "BEGIN IMMEDIATE" on construction (the write lock is waited for, through the busy timeout);
// rolled back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool done_ = false;
};

// Text of SQLite's "no row" error, as the row queries report it.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

}  // namespace dm::db
