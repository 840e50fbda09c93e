// A thin layer over one SQLCipher connection: prepared statements that are cached by their SQL,
// values bound by position, errors as Status. Internal to the object store.
//
// Not thread-safe: the store serialises every use of a Connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/objectstore/status.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lexora::platform::store::sql {

// An identifier quoted for SQL: "name", with inner quotes doubled.
std::string quote(std::string_view name);

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1.
  void bindNull(int index);
  void bindInt(int index, std::int64_t value);
  void bindDouble(int index, double value);
  void bindText(int index, std::string_view value);

  // True for a row, false when done; a failure sets `status` (left alone otherwise).
  bool step(Status& status);
  // Runs to completion; the status of the last step.
  Status run();
  // Clears bindings and rewinds; call it before a statement is used again.
  void reset();

  bool isNull(int column) const;
  std::int64_t intAt(int column) const;
  double doubleAt(int column) const;
  std::string textAt(int column) const;
  bool isInt(int column) const;
  bool isFloat(int column) const;
  bool isText(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Resets a statement when it leaves scope, so a cached statement never stays active.
class ScopedReset {
 public:
  explicit ScopedReset(Statement& s) : s_(s) {}
  ~ScopedReset() { s_.reset(); }
  ScopedReset(const ScopedReset&) = delete;
  ScopedReset& operator=(const ScopedReset&) = delete;

 private:
  Statement& s_;
};

class Connection {
 public:
  enum class Mode { ReadWrite, Create };

  // Opens `path` (Create makes the file when missing); nothing is read yet. Every file SQLCipher
  // opens in this process (the store, its -wal, -shm and -journal) is opened without following
  // a symbolic link in its place: such an open fails, and the link's target is never touched.
  static Status open(const std::filesystem::path& path, Mode mode, std::unique_ptr<Connection>* out);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sets the SQLCipher key; the text is copied by SQLCipher and can be wiped right after.
  Status key(const char* text, std::size_t size);

  // A cached statement for `sql`; the same text gives the same statement.
  Status prepare(const std::string& sql, Statement** out);
  // Runs SQL that takes no parameters and returns no rows we read.
  Status exec(const std::string& sql);
  // At most the first `maxBytes` bytes of the text in `column` of row `rowid` of `table` (names
  // unquoted), cut back to a whole UTF-8 character; the rest of the text is never read. NotFound
  // without that row.
  Status readTextPrefix(const std::string& table, const std::string& column, std::int64_t rowid, std::size_t maxBytes,
                        std::string* out);

  // The first column of the first row of a parameterless query, as an integer or as text.
  Status queryInt(const std::string& sql, std::int64_t* out);
  Status queryText(const std::string& sql, std::string* out);

  // Makes this connection's main database a copy of `source`'s, page for page (SQLCipher's
  // backup: both must use the same key and page size). Inside no transaction.
  Status copyFrom(Connection& source);

  void setBusyTimeout(int milliseconds);
  // Frees the page cache and what else the connection can give back; it stays open.
  void releaseMemory();
  std::int64_t lastInsertRowid() const;
  std::int64_t changes() const;
  // SQLCipher's primary result code of the last failed call.
  int lastErrorCode() const;

  // A Status for the last failure: `what` followed by SQLCipher's message.
  Status failure(std::string_view what) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// Runs a transaction: Begin, then Commit or, when it is destroyed unfinished, a rollback.
class Transaction {
 public:
  explicit Transaction(Connection& c) : c_(c) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  enum class Kind {
    write,  // BEGIN IMMEDIATE: takes the write lock now
    read,   // BEGIN: its statements read one committed state
  };
  Status begin(Kind kind = Kind::write);
  Status commit();

 private:
  Connection& c_;
  bool open_ = false;
};

}  // namespace lexora::platform::store::sql
