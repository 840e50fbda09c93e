/*
 * Wraps SQLCipher's C interface so that callers see Status values and owned objects. Opening a
 * connection first installs a process-wide replacement for the VFS's open call; the key is then
 * set before anything is read. Queries go through a per-connection cache of statements, which
 * callers bind, step and reset, while one-off SQL bypasses the cache. Error texts come from the
 * connection's last failure, so they are fetched before another call can replace them.
 */
#include "platform/objectstore/sqlite.h"

#include <fcntl.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>

namespace lexora::platform::store::sql {

// For example, a"b becomes "a""b".
std::string quote(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

Status::Code codeFor(int rc) {
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5, which is SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Status::Code::busy;
    case SQLITE_NOTADB: return Status::Code::unreadable;
    case SQLITE_CANTOPEN: return Status::Code::notFound;
    default: return Status::Code::failed;
  }
}

// SQLCipher's own open(), kept while ours stands in for it.
sqlite3_syscall_ptr g_systemOpen = nullptr;

// open(2) as SQLCipher calls it, never through a symbolic link in the last component.
int openNoFollow(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode argument may be read only when O_CREAT promises it. It is fetched as int because a
  // narrower mode_t is promoted when passed through "...".
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return reinterpret_cast<int (*)(const char*, int, mode_t)>(g_systemOpen)(path, flags | O_NOFOLLOW, mode);
}

// Makes the default VFS open its files with O_NOFOLLOW; once per process, before the first open.
Status useNoFollowOpens() {
  static std::once_flag once;
  // The outcome is kept for the whole process: after a failure here, later opens fail too, without
  // another try.
  static int rc = SQLITE_OK;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    // The system-call members exist only from version 3 of the VFS structure, so the version is
    // tested before they are read.
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) {
      rc = SQLITE_ERROR;
      return;
    }
    // Saved before the swap, because openNoFollow calls through this pointer from the next open
    // on.
    g_systemOpen = vfs->xGetSystemCall(vfs, "open");
    if (g_systemOpen == nullptr) {
      rc = SQLITE_ERROR;
      return;
    }
    rc = vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openNoFollow));
  });
  if (rc != SQLITE_OK) return Status(Status::Code::failed, "SQLCipher's files cannot be opened safely here");
  return Status();
}

// The length of `text` without an incomplete UTF-8 character at its end.
std::size_t wholeCharacters(std::string_view text) {
  // Finds the last lead byte and checks that its character is complete. For "a" followed by E2 82,
  // lead goes from 3 to 2; E2 announces 3 bytes but only 2 are there, so the result is 1.
  std::size_t lead = text.size();
  // A character is at most 4 bytes: step back over at most 3 continuation bytes to its lead byte.
  for (int back = 0; lead > 0 && back < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80; ++back) {
    --lead;
  }
  // Empty text, or nothing but continuation bytes: there is no lead byte to judge by, so the
  // length stays.
  if (lead == 0) return text.size();
  const auto first = static_cast<unsigned char>(text[lead - 1]);
  // A byte that is no valid lead counts as a length of 1, so malformed text is left uncut.
  const std::size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 1;
  return text.size() - (lead - 1) < length ? lead - 1 : text.size();
}

}  // namespace

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bindNull(int index) { sqlite3_bind_null(stmt_, index); }
void Statement::bindInt(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void Statement::bindDouble(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
void Statement::bindText(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` need not outlive the call. A view
  // whose data pointer is null binds NULL, not an empty text.
  sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

bool Statement::step(Status& status) {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // False means either done or failed, so callers must look at `status` after their loop.
  if (rc != SQLITE_DONE) {
    status = Status(codeFor(rc), std::string("statement failed: ") + sqlite3_errmsg(db_));
  }
  return false;
}

Status Statement::run() {
  Status status;
  while (step(status)) {
  }
  return status;
}

void Statement::reset() {
  // Rewinding alone keeps the old bindings, hence the second call. The result is ignored because
  // it only repeats an error that step already reported.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
bool Statement::isInt(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }
bool Statement::isFloat(int column) const {
  int t = sqlite3_column_type(stmt_, column);
  // Integers pass as well, since doubleAt converts them: a stored 3 reads as 3.0.
  return t == SQLITE_FLOAT || t == SQLITE_INTEGER;
}
bool Statement::isText(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_TEXT; }
std::int64_t Statement::intAt(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::doubleAt(int column) const { return sqlite3_column_double(stmt_, column); }
std::string Statement::textAt(int column) const {
  // The text is fetched before its size because this call may convert the value, and the byte
  // count must be that of the converted text. Using the count also keeps embedded NULs. A null
  // column gives an empty string; isNull tells the two apart.
  const auto* text = sqlite3_column_text(stmt_, column);
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), size);
}

Status Connection::open(const std::filesystem::path& path, Mode mode, std::unique_ptr<Connection>* out) {
  if (auto s = useNoFollowOpens(); !s.ok()) return s;
  int flags = SQLITE_OPEN_READWRITE | (mode == Mode::Create ? SQLITE_OPEN_CREATE : 0);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails; the message is read from it
    // before it is closed.
    std::string message = "cannot open " + path.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return Status(codeFor(rc), message);
  }
  sqlite3_extended_result_codes(db, 0);
  out->reset(new Connection(db));
  return Status();
}

Connection::~Connection() {
  cache_.clear();  // statements must go before the connection
  sqlite3_close(db_);
}

Status Connection::key(const char* text, std::size_t size) {
  // Success does not prove the key right: a wrong one shows up at the first read, usually as
  // SQLITE_NOTADB, which codeFor turns into unreadable.
  if (sqlite3_key(db_, text, static_cast<int>(size)) != SQLITE_OK) return failure("cannot set the key");
  return Status();
}

// Entries stay until the connection closes, so values belong in bindings rather than in the SQL
// text, where each would add an entry. The pointer given out stays valid when the map grows, but
// two users of the same text share one cursor and must not overlap.
Status Connection::prepare(const std::string& sql, Statement** out) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return failure("cannot prepare a statement");
    }
    it = cache_.emplace(sql, std::make_unique<Statement>(db_, stmt)).first;
  }
  *out = it->second.get();
  return Status();
}

Status Connection::exec(const std::string& sql) {
  // Run uncached: schema statements are used once.
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failure("statement failed");
  return Status();
}

namespace {

// Steps a parameterless query to its first row and hands that row to `read`.
template <class Read>
Status firstRow(Connection& c, const std::string& sql, Read&& read) {
  Statement* s = nullptr;
  if (auto st = c.prepare(sql, &s); !st.ok()) return st;
  // Without the reset the cached statement would stay on its row and hold its read transaction
  // open.
  ScopedReset r(*s);
  Status status;
  if (!s->step(status)) {
    return status.ok() ? Status(Status::Code::failed, "query gave no row") : status;
  }
  read(*s);
  return Status();
}

}  // namespace

Status Connection::queryInt(const std::string& sql, std::int64_t* out) {
  return firstRow(*this, sql, [out](const Statement& s) { *out = s.intAt(0); });
}

Status Connection::queryText(const std::string& sql, std::string* out) {
  return firstRow(*this, sql, [out](const Statement& s) { *out = s.textAt(0); });
}

Status Connection::readTextPrefix(const std::string& table, const std::string& column, std::int64_t rowid,
                                  std::size_t maxBytes, std::string* out) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_, "main", table.c_str(), column.c_str(), rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return failure("cannot read a text");
  }
  const auto total = static_cast<std::size_t>(std::max(sqlite3_blob_bytes(blob), 0));
  // The buffer is sized to the smaller of the two lengths, so the read below never passes the end
  // of the value.
  out->assign(std::min(total, maxBytes), '\0');
  const int rc = sqlite3_blob_read(blob, out->data(), static_cast<int>(out->size()), 0);
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) return Status(codeFor(rc), std::string("cannot read a text: ") + sqlite3_errstr(rc));
  // Only a shortened text is trimmed. "aé" takes 3 bytes; with maxBytes 2 the first byte of "é" is
  // left dangling, and the result becomes "a".
  if (total > out->size()) out->resize(wholeCharacters(*out));
  return Status();
}

Status Connection::copyFrom(Connection& source) {
  sqlite3_backup* backup = sqlite3_backup_init(db_, "main", source.db_, "main");
  if (backup == nullptr) return failure("cannot copy a database");
  // -1 copies all remaining pages in one step.
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  // The step is judged first: when it stops on a busy or locked database, finish can still return
  // SQLITE_OK though the copy is incomplete.
  if (stepped != SQLITE_DONE) return Status(codeFor(stepped), std::string("cannot copy a database: ") + sqlite3_errstr(stepped));
  if (finished != SQLITE_OK) return failure("cannot copy a database");
  return Status();
}

void Connection::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

void Connection::releaseMemory() { sqlite3_db_release_memory(db_); }
std::int64_t Connection::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes(db_); }
int Connection::lastErrorCode() const { return sqlite3_errcode(db_); }

// Reads the connection's most recent error, so call it straight after the failing call.
Status Connection::failure(std::string_view what) const {
  return Status(codeFor(sqlite3_errcode(db_)), std::string(what) + ": " + sqlite3_errmsg(db_));
}

Transaction::~Transaction() {
  // A failed rollback leaves nothing to undo: SQLite rolls an open transaction back itself when
  // the connection is closed, and nothing later runs inside this one.
  if (open_) (void)c_.exec("ROLLBACK");
}

Status Transaction::begin(Kind kind) {
  // A plain BEGIN takes no lock; the state its reads share is fixed by the first read, not here.
  if (auto s = c_.exec(kind == Kind::read ? "BEGIN" : "BEGIN IMMEDIATE"); !s.ok()) return s;
  open_ = true;
  return Status();
}

Status Transaction::commit() {
  // After a failed COMMIT open_ stays true, so the destructor still rolls back.
  if (auto s = c_.exec("COMMIT"); !s.ok()) return s;
  open_ = false;
  return Status();
}

}  // namespace lexora::platform::store::sql
