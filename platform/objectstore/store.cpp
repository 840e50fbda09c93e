#include "platform/objectstore/store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

#include "platform/objectstore/graph.h"
#include "platform/objectstore/store_impl.h"
#include "platform/objectstore/store_key.h"

namespace lexora::platform::store {

namespace {

namespace fs = std::filesystem;

constexpr int kBusyTimeoutMs = 5000;
// How long an open waits for a compaction that another process is running.
constexpr std::chrono::seconds kLockPatience(60);

// What an existing file holds, read without writing anything.
struct FileState {
  bool empty = false;  // a database without tables (a new file, or an empty one)
  std::uint64_t version = 0;
  std::string schemaDigest;  // of the stored schema; the schema itself is read when it differs
  bool positions = false;    // keeps the dense index of rows
};

// The files SQLCipher keeps beside a store, and the store's lock file.
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal", ".lock"};

// Refuses a store with a symbolic link (or anything but a regular file) at its path or in the
// place of a companion file: SQLCipher would open, write or truncate what the link points to.
// Missing companions are fine. The opens themselves never follow a link either (sql::Connection),
// so a link put there after this check makes the open fail, never touches its target.
Status checkNoLinks(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::symlink) {
    return Status(Status::Code::unreadable, path.string() + " is a symbolic link; a store is never opened through one");
  }
  for (const char* suffix : kCompanionSuffixes) {
    const fs::path companion = path.string() + suffix;
    const auto type = fs::symlink_status(companion, ec).type();
    if (type == fs::file_type::not_found || type == fs::file_type::regular) continue;
    return Status(Status::Code::unreadable,
                  companion.string() + (type == fs::file_type::symlink ? " is a symbolic link" : " is not a regular file") +
                      "; the store is not opened, so nothing it points to is touched");
  }
  return Status();
}

bool startsLikePlainSqlite(const fs::path& path) {
  static constexpr char kHeader[] = "SQLite format 3";  // with its terminating NUL: 16 bytes
  std::array<char, 16> head{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(head.data(), head.size())) return false;
  return std::equal(head.begin(), head.end(), kHeader);
}

// Applies the key: the text is made and handed to SQLCipher (which copies it), then wiped unless
// `kept` takes it. Then the page size, which must be set before the first read.
Status applyKey(sql::Connection& db, std::span<const std::uint8_t> key, std::optional<SecretText>* kept = nullptr) {
  {
    auto text = sqlcipherKeyText(key);
    if (!text) return invalid("the store key must be " + std::to_string(kStoreKeySize) + " bytes");
    if (auto s = db.key(text->data(), text->size()); !s.ok()) return s;
    if (kept) kept->emplace(std::move(*text));
  }
  return db.exec("PRAGMA cipher_page_size = " + std::to_string(kCipherPageSize));
}

// Checks the key, the format and the version by reading only.
Status inspect(sql::Connection& db, const fs::path& path, FileState* state) {
  std::int64_t tables = 0;
  if (auto s = db.queryInt("SELECT count(*) FROM \"sqlite_master\"", &tables); !s.ok()) {
    if (s.code() != Status::Code::unreadable) return s;
    if (startsLikePlainSqlite(path)) {
      return Status(Status::Code::unreadable, path.string() + " is an unencrypted database, not a store");
    }
    return Status(Status::Code::unreadable, path.string() + " cannot be read with this key: a wrong key, or not a store");
  }
  if (tables == 0) {
    state->empty = true;
    return Status();
  }
  // One query for what a store keeps in "_meta"; a database without that table is not a store.
  sql::Statement* meta = nullptr;
  if (auto st = db.prepare(
          "SELECT \"key\", \"value\" FROM \"_meta\" WHERE \"key\" IN ('format', 'schema_digest', 'positions')", &meta);
      !st.ok()) {
    if (st.code() == Status::Code::busy) return st;
    return Status(Status::Code::unreadable, path.string() + " is a database but not a store");
  }
  std::int64_t format = 0;
  {
    sql::ScopedReset r(*meta);
    Status status;
    while (meta->step(status)) {
      const std::string key = meta->textAt(0);
      if (key == "format") {
        format = meta->isInt(1) ? meta->intAt(1) : std::atoll(meta->textAt(1).c_str());
      } else if (key == layout::kPositionsMetaKey) {
        state->positions = true;
      } else {
        state->schemaDigest = meta->textAt(1);
      }
    }
    if (!status.ok()) return status;
  }
  if (format != layout::kFormat || state->schemaDigest.empty()) {
    return Status(Status::Code::unreadable, path.string() + " is a store of an unknown format");
  }
  std::int64_t version = 0;
  if (auto s = db.queryInt("PRAGMA user_version", &version); !s.ok()) return s;
  if (version < 0) return Status(Status::Code::unreadable, path.string() + " has an invalid schema version");
  state->version = static_cast<std::uint64_t>(version);
  return Status();
}

// The stored schema, parsed.
Status readStoredSchema(sql::Connection& db, std::vector<ObjectSchema>* out) {
  sql::Statement* schema = nullptr;
  if (auto s = db.prepare("SELECT \"value\" FROM \"_meta\" WHERE \"key\" = 'schema'", &schema); !s.ok()) return s;
  std::string text;
  {
    sql::ScopedReset r(*schema);
    Status status;
    if (!schema->step(status)) {
      return status.ok() ? Status(Status::Code::unreadable, "the store holds no schema") : status;
    }
    text = schema->textAt(0);
  }
  return layout::parseSchemaText(text, out);
}

// Opens an existing store file and inspects it.
Status openExisting(const fs::path& path, std::span<const std::uint8_t> key, std::unique_ptr<sql::Connection>* db,
                    FileState* state) {
  if (key.size() != kStoreKeySize) return invalid("the store key must be " + std::to_string(kStoreKeySize) + " bytes");
  std::error_code ec;
  auto type = fs::status(path, ec).type();
  if (type == fs::file_type::not_found) return Status(Status::Code::notFound, "no store file at " + path.string());
  if (type != fs::file_type::regular) return Status(Status::Code::unreadable, path.string() + " is not a file");
  if (auto s = checkNoLinks(path); !s.ok()) return s;
  if (auto s = sql::Connection::open(path, sql::Connection::Mode::ReadWrite, db); !s.ok()) return s;
  if (auto s = applyKey(**db, key); !s.ok()) return s;
  (*db)->setBusyTimeout(kBusyTimeoutMs);
  if (auto s = inspect(**db, path, state); !s.ok()) return s;
  if (state->empty) return Status(Status::Code::unreadable, path.string() + " is empty, not a store");
  return Status();
}

// Removes a file this open made, with its journal, when the open fails.
class MadeFile {
 public:
  explicit MadeFile(fs::path path) : path_(std::move(path)) {}
  ~MadeFile() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
    for (const char* suffix : {"-journal", "-wal", "-shm", ".lock"}) fs::remove(fs::path(path_.string() + suffix), ec);
  }
  void keep() { path_.clear(); }
  MadeFile(const MadeFile&) = delete;
  MadeFile& operator=(const MadeFile&) = delete;

 private:
  fs::path path_;
};

}  // namespace

Status Store::open(const StoreConfig& config, std::span<const std::uint8_t> key, std::unique_ptr<Store>* store) {
  if (key.size() != kStoreKeySize) return invalid("the store key must be " + std::to_string(kStoreKeySize) + " bytes");
  if (config.schemaVersion > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return invalid("the schema version must fit 31 bits");
  }
  std::vector<ObjectSchema> target;
  upgrade::ClassMap classes;
  for (const auto* c : config.classes) {
    if (!c) return invalid("a class of the schema is null");
    target.push_back(c->schema());
    classes.emplace(c->schema().name, c);
  }
  if (auto s = layout::validate(target); !s.ok()) return s;
  const std::string targetDigest = layout::schemaDigest(layout::schemaText(target));
  const auto& path = config.path;

  std::error_code ec;
  auto type = fs::status(path, ec).type();
  bool made = false;
  if (type == fs::file_type::not_found) {
    if (!config.createIfMissing) return Status(Status::Code::notFound, "no store file at " + path.string());
    auto parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (!fs::is_directory(parent, ec)) return Status(Status::Code::notFound, "no folder for a store at " + path.string());
    made = true;
  } else if (type != fs::file_type::regular) {
    return Status(Status::Code::unreadable, path.string() + " is not a file");
  }
  if (auto s = checkNoLinks(path); !s.ok()) return s;

  MadeFile madeFile(made ? path : fs::path());  // declared first: the connection closes before
  auto impl = std::make_unique<Impl>();
  impl->log = config.log;
  {
    auto mode = made ? sql::Connection::Mode::Create : sql::Connection::Mode::ReadWrite;
    if (auto s = sql::Connection::open(path, mode, &impl->db); !s.ok()) return s;
  }
  if (made) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
  auto& db = *impl->db;
  if (auto s = applyKey(db, key, &impl->keyText); !s.ok()) return s;
  db.setBusyTimeout(kBusyTimeoutMs);

  // Nothing is written until the file has shown it is a store of a version we can take.
  FileState state;
  if (auto s = inspect(db, path, &state); !s.ok()) return s;
  if (state.empty && !config.createIfMissing) return Status(Status::Code::unreadable, path.string() + " is empty, not a store");
  if (!state.empty && state.version > config.schemaVersion) {
    return Status(Status::Code::newerVersion, path.string() + " has schema version " + std::to_string(state.version) +
                                                  ", newer than " + std::to_string(config.schemaVersion));
  }

  impl->lockPath = withSuffix(path, ".lock");
  if (auto s = impl->holdLockFile(); !s.ok()) return s;

  bool current = !state.empty && state.version == config.schemaVersion && state.schemaDigest == targetDigest &&
                 state.positions;
  std::vector<ObjectSchema> stored;
  if (!state.empty && !current) {
    if (auto s = readStoredSchema(db, &stored); !s.ok()) return s;
    // Classes and properties only the file holds are kept, so the merged schema may already be
    // what is stored.
    current = state.version == config.schemaVersion && state.positions &&
              layout::schemaDigest(layout::schemaText(upgrade::merge(stored, target, true))) == state.schemaDigest;
  }
  if (current) {
    impl->catalog =
        layout::Catalog::make(stored.empty() ? std::move(target) : upgrade::merge(stored, target, true), classes);
  } else {
    sql::Transaction txn(db);
    if (auto s = txn.begin(); !s.ok()) return s;
    // Another process may have changed the file since it was inspected.
    state = FileState{};
    if (auto s = inspect(db, path, &state); !s.ok()) return s;
    if (!state.empty && state.version > config.schemaVersion) {
      return Status(Status::Code::newerVersion, path.string() + " has schema version " + std::to_string(state.version) +
                                                    ", newer than " + std::to_string(config.schemaVersion));
    }
    stored.clear();
    if (state.empty) {
      if (auto s = upgrade::createMetadata(db); !s.ok()) return s;
      state.version = config.schemaVersion;  // a new store runs no migration
      state.positions = true;
    } else if (auto s = readStoredSchema(db, &stored); !s.ok()) {
      return s;
    }
    if (!state.positions) {
      // A file from before the dense index: its tables get it, the upgrade's triggers keep it.
      for (const auto& ddl : layout::createPositionsStatements()) {
        if (auto s = db.exec(ddl); !s.ok()) return s;
      }
    }
    if (auto s = upgrade::run(db, stored, state.version, target, classes, config.schemaVersion, config.migration,
                              config.log, &impl->catalog);
        !s.ok()) {
      return s;
    }
    if (!state.positions) {
      if (auto s = upgrade::indexPositions(db, *impl->catalog); !s.ok()) return s;
    }
    if (auto s = txn.commit(); !s.ok()) return s;
    if (made) impl->say(LogLevel::Info, "created a store at " + path.string());
  }
  impl->useWriteAheadLog();
  madeFile.keep();
  impl->version = config.schemaVersion;

  if (config.shouldCompact) {
    FileSize size;
    if (auto s = impl->fileSizeLocked(&size); !s.ok()) return s;
    if (config.shouldCompact(size.totalBytes, size.usedBytes)) {
      auto s = impl->compactLocked();
      if (s.code() == Status::Code::busy) {
        impl->say(LogLevel::Info, "compaction skipped: the store file is in use");
      } else if (!s.ok()) {
        impl->say(LogLevel::Error, "compaction failed, the store is used as it is: " + s.message());
      } else {
        FileSize after;
        if (impl->fileSizeLocked(&after).ok()) {
          impl->say(LogLevel::Info, "compacted the store from " + std::to_string(size.totalBytes) + " to " +
                                        std::to_string(after.totalBytes) + " bytes");
        }
      }
    }
  }
  store->reset(new Store(std::move(impl)));
  return Status();
}

Status Store::readVersion(const std::filesystem::path& path, std::span<const std::uint8_t> key, std::uint64_t* version) {
  std::unique_ptr<sql::Connection> db;
  FileState state;
  if (auto s = openExisting(path, key, &db, &state); !s.ok()) return s;
  *version = state.version;
  return Status();
}

Status Store::stampVersion(const std::filesystem::path& path, std::span<const std::uint8_t> key, std::uint64_t version) {
  if (version > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return invalid("the schema version must fit 31 bits");
  }
  std::unique_ptr<sql::Connection> db;
  FileState state;
  if (auto s = openExisting(path, key, &db, &state); !s.ok()) return s;
  return db->exec("PRAGMA user_version = " + std::to_string(version));
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

std::uint64_t Store::schemaVersion() const { return impl_->version; }

Status Store::Impl::fileSizeLocked(FileSize* out) {
  std::int64_t pages = 0, free = 0, pageSize = 0;
  if (auto s = db->queryInt("PRAGMA page_count", &pages); !s.ok()) return s;
  if (auto s = db->queryInt("PRAGMA freelist_count", &free); !s.ok()) return s;
  if (auto s = db->queryInt("PRAGMA page_size", &pageSize); !s.ok()) return s;
  out->totalBytes = pages * pageSize;
  out->usedBytes = (pages - free) * pageSize;
  return Status();
}

Status Store::Impl::holdLockFile() {
  lock = FileLock::tryAcquire(lockPath, FileLock::Mode::shared);
  if (lock.status().code() == Status::Code::busy) {
    say(LogLevel::Info, "waiting for another process's compaction of the store (up to a minute)");
    lock = FileLock::acquireWithin(lockPath, kLockPatience, FileLock::Mode::shared);
  }
  if (lock.locked()) return Status();
  if (lock.status().code() == Status::Code::busy) {
    return Status(Status::Code::busy, "the store is being compacted by another process");
  }
  // Without the lock file the store still opens; it is just never compacted.
  say(LogLevel::Info, "the store's lock file cannot be used (" + lock.status().message() + "); it is not compacted");
  return Status();
}

void Store::Impl::useWriteAheadLog() {
  // With write-ahead logging a reader sees the last committed state while a write runs, and
  // never waits for it. The switch needs a moment when no other connection is in a
  // transaction; a file that is busy now switches at a later open.
  std::string mode;
  if (db->queryText("PRAGMA journal_mode", &mode).ok() && mode == "wal") return;
  db->setBusyTimeout(0);
  auto s = db->queryText("PRAGMA journal_mode = WAL", &mode);
  db->setBusyTimeout(kBusyTimeoutMs);
  if (!s.ok() || mode != "wal") say(LogLevel::Info, "the store keeps its rollback journal for now: the file is in use");
}

Status Store::Impl::compactLocked() {
  // The copy holds the write lock while it runs, long enough to fail another process's write,
  // so it runs only when no other store has the file open (each holds the lock file shared).
  // Opens in other processes wait for it on the lock file.
  if (!lock.locked()) return Status(Status::Code::busy, "the store's lock file is not held");
  lock.release();
  Status s;
  {
    auto alone = FileLock::tryAcquire(lockPath, FileLock::Mode::exclusive);
    s = alone.locked() ? vacuum() : Status(Status::Code::busy, "another process has the store file open");
  }
  lock = FileLock::acquireWithin(lockPath, kLockPatience, FileLock::Mode::shared);
  if (!lock.locked()) say(LogLevel::Info, "the store's lock file could not be taken again: " + lock.status().message());
  return s;
}

Status Store::Impl::vacuum() {
  // VACUUM would copy the live pages through a transient database that SQLCipher encrypts with
  // the process-wide default page size, not the store's. So the copy is made here instead, with
  // every setting on this connection alone: an attached file in the temporary folder, keyed as
  // the store and given the store's page size, takes the live data (sqlcipher_export), then
  // replaces the store's pages in one write (the backup API from a second connection on it).
  if (!keyText) return Status(Status::Code::failed, "the store's key is not at hand for compaction");
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "lexora-compaction-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return Status(Status::Code::failed, "cannot make a file for the compacted copy");
  ::close(fd);
  const fs::path copy = pattern;
  struct Removed {
    const fs::path& path;
    ~Removed() {
      std::error_code ignored;
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(fs::path(path.string() + suffix), ignored);
    }
  } removed{copy};

  db->setBusyTimeout(0);
  Status s;
  {
    sql::Statement* attach = nullptr;
    s = db->prepare("ATTACH DATABASE ? AS \"compacted\"", &attach);  // no key given: the store's
    if (s.ok()) {
      sql::ScopedReset r(*attach);
      attach->bindText(1, copy.string());
      s = attach->run();
    }
  }
  if (s.ok()) {
    s = db->exec("PRAGMA \"compacted\".cipher_page_size = " + std::to_string(kCipherPageSize));
    if (s.ok()) s = db->exec("SELECT sqlcipher_export('compacted')");
    (void)db->exec("DETACH DATABASE \"compacted\"");  // a failure leaves it attached: nothing reads it
  }
  if (s.ok()) {
    std::unique_ptr<sql::Connection> source;
    s = sql::Connection::open(copy, sql::Connection::Mode::ReadWrite, &source);
    if (s.ok()) s = source->key(keyText->data(), keyText->size());
    if (s.ok()) s = source->exec("PRAGMA cipher_page_size = " + std::to_string(kCipherPageSize));
    if (s.ok()) s = db->copyFrom(*source);
  }
  // Under write-ahead logging the copy sits in the log: move it into the file and empty the log.
  if (s.ok()) (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");  // a reader may hold it back; it ends later
  db->setBusyTimeout(kBusyTimeoutMs);
  return s;
}

Status Store::Impl::countLocked(const layout::ClassLayout& c, std::uint64_t* out) {
  sql::Statement* s = nullptr;
  if (auto st = db->prepare("SELECT \"row_count\" FROM \"_classes\" WHERE \"name\" = ?", &s); !st.ok()) return st;
  sql::ScopedReset r(*s);
  s->bindText(1, c.schema.name);
  Status status;
  if (!s->step(status)) return status.ok() ? Status(Status::Code::failed, "the store lost its class table") : status;
  *out = static_cast<std::uint64_t>(std::max<std::int64_t>(s->intAt(0), 0));
  return Status();
}

Status Store::Impl::usable(std::string_view className, const layout::ClassLayout** out) const {
  const auto* c = catalog->find(className);
  if (!c || !c->objectClass) return invalid("class '" + std::string(className) + "' is not in this store's schema");
  *out = c;
  return Status();
}

Status Store::Impl::columnsNamed(const layout::ClassLayout& c, std::span<const std::string_view> only,
                                 std::vector<std::size_t>* out) {
  out->clear();
  for (auto name : only) {
    auto it = std::find_if(c.columns.begin(), c.columns.end(), [&](std::size_t i) { return c.property(i).name == name; });
    if (it == c.columns.end() || c.property(*it).type == PropertyType::Link) {
      return invalid(c.schema.name + "." + std::string(name) + " is not a plain property of the class");
    }
    out->push_back(*it);
  }
  return Status();
}

Status Store::fileSize(FileSize* out) {
  std::lock_guard lock(impl_->mutex);
  return impl_->fileSizeLocked(out);
}

Status Store::compact() {
  std::lock_guard lock(impl_->mutex);
  return impl_->compactLocked();
}

void Store::releaseMemory() {
  std::lock_guard lock(impl_->mutex);
  impl_->db->releaseMemory();
}

Status Store::write(std::span<const Object* const> objects) {
  std::lock_guard lock(impl_->mutex);
  std::vector<const layout::ClassLayout*> layouts;
  layouts.reserve(objects.size());
  for (const auto* object : objects) {
    if (!object) return invalid("a null object");
    const layout::ClassLayout* c = nullptr;
    if (auto s = impl_->usable(object->objectClass().schema().name, &c); !s.ok()) return s;
    if (c->schema.embedded) return invalid(c->schema.name + " is embedded: it is stored only inside its holder");
    layouts.push_back(c);
  }
  auto& db = *impl_->db;
  sql::Transaction txn(db);
  if (auto s = txn.begin(); !s.ok()) return s;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    std::int64_t rowid = 0;
    if (auto s = graph::write(db, *layouts[i], *objects[i], &rowid); !s.ok()) return s;
  }
  return txn.commit();
}

Status Store::add(const Object& object) {
  const Object* one[] = {&object};
  return write(one);
}

Status Store::count(std::string_view className, std::uint64_t* out) {
  std::lock_guard lock(impl_->mutex);
  const layout::ClassLayout* c = nullptr;
  if (auto s = impl_->usable(className, &c); !s.ok()) return s;
  return impl_->countLocked(*c, out);
}

Status Store::objectAt(std::string_view className, std::uint64_t index, std::unique_ptr<Object>* out) {
  std::lock_guard lock(impl_->mutex);
  const layout::ClassLayout* c = nullptr;
  if (auto s = impl_->usable(className, &c); !s.ok()) return s;
  std::uint64_t n = 0;
  if (auto s = impl_->countLocked(*c, &n); !s.ok()) return s;
  auto& db = *impl_->db;
  if (index >= n) return Status(Status::Code::notFound, "no " + c->schema.name + " at index " + std::to_string(index));
  // Row ids are 1..n as long as no object of the class was deleted: then the index is the row.
  std::int64_t low = 0, high = 0;
  if (auto s = db.queryInt(c->sql().minRow, &low); !s.ok()) return s;
  if (auto s = db.queryInt(c->sql().maxRow, &high); !s.ok()) return s;
  std::int64_t rowid = static_cast<std::int64_t>(index) + 1;
  if (low != 1 || high != static_cast<std::int64_t>(n)) {
    sql::Statement* at = nullptr;
    if (auto s = db.prepare(c->sql().rowAtOffset, &at); !s.ok()) return s;
    sql::ScopedReset r(*at);
    at->bindInt(1, static_cast<std::int64_t>(index));
    Status status;
    if (!at->step(status)) {
      return status.ok() ? Status(Status::Code::notFound, "no " + c->schema.name + " at index " + std::to_string(index))
                         : status;
    }
    rowid = at->intAt(0);
  }
  return graph::read(db, *c, rowid, out);
}

Status Store::find(std::string_view className, const Value& key, std::unique_ptr<Object>* out) {
  std::lock_guard lock(impl_->mutex);
  const layout::ClassLayout* c = nullptr;
  if (auto s = impl_->usable(className, &c); !s.ok()) return s;
  std::optional<std::int64_t> rowid;
  if (auto s = graph::findKey(*impl_->db, *c, key, &rowid); !s.ok()) return s;
  if (!rowid) return Status(Status::Code::notFound, "no " + c->schema.name + " with that primary key");
  return graph::read(*impl_->db, *c, *rowid, out);
}

Status Store::find(std::string_view className, const Value& key, std::span<const std::string_view> only,
                   std::unique_ptr<Object>* out, std::size_t maxTextBytes) {
  std::lock_guard lock(impl_->mutex);
  const layout::ClassLayout* c = nullptr;
  if (auto s = impl_->usable(className, &c); !s.ok()) return s;
  std::vector<std::size_t> columns;
  if (auto s = Impl::columnsNamed(*c, only, &columns); !s.ok()) return s;
  std::optional<std::int64_t> rowid;
  if (auto s = graph::findKey(*impl_->db, *c, key, &rowid); !s.ok()) return s;
  if (!rowid) return Status(Status::Code::notFound, "no " + c->schema.name + " with that primary key");
  return graph::readColumns(*impl_->db, *c, *rowid, columns, maxTextBytes, out);
}

Status Store::pickRandom(std::string_view className, const RandomDraw& draw, std::span<const std::string_view> only,
                         std::unique_ptr<Object>* out, std::size_t maxTextBytes) {
  std::lock_guard lock(impl_->mutex);
  const layout::ClassLayout* c = nullptr;
  if (auto s = impl_->usable(className, &c); !s.ok()) return s;
  std::vector<std::size_t> columns;
  if (auto s = Impl::columnsNamed(*c, only, &columns); !s.ok()) return s;
  auto& db = *impl_->db;
  // One committed state for the count, the position and the read.
  sql::Transaction snapshot(db);
  if (auto s = snapshot.begin(sql::Transaction::Kind::read); !s.ok()) return s;
  std::uint64_t n = 0;
  if (auto s = impl_->countLocked(*c, &n); !s.ok()) return s;
  if (n == 0) return Status(Status::Code::notFound, "no " + c->schema.name + " is stored");
  const std::uint64_t index = draw(n);
  if (index >= n) return invalid("the random draw gave " + std::to_string(index) + ", not a number below " + std::to_string(n));

  // The dense index holds positions 0 to n - 1 when it matches the class's rows.
  const std::string ofClass =
      " FROM \"_positions\" WHERE \"class\" = (SELECT \"id\" FROM \"_classes\" WHERE \"name\" = ?)";
  auto lookUp = [&](const std::string& text, std::optional<std::int64_t> position, std::optional<std::int64_t>* found) {
    sql::Statement* s = nullptr;
    if (auto st = db.prepare(text, &s); !st.ok()) return st;
    sql::ScopedReset r(*s);
    s->bindText(1, c->schema.name);
    if (position) s->bindInt(2, *position);
    Status status;
    if (s->step(status)) *found = s->intAt(0);
    return status;
  };
  std::optional<std::int64_t> last, rowid;
  if (auto s = lookUp("SELECT \"pos\"" + ofClass + " ORDER BY \"pos\" DESC LIMIT 1", std::nullopt, &last); !s.ok()) {
    return s;
  }
  if (last == static_cast<std::int64_t>(n - 1)) {
    if (auto s = lookUp("SELECT \"row\"" + ofClass + " AND \"pos\" = ?", static_cast<std::int64_t>(index), &rowid);
        !s.ok()) {
      return s;
    }
  }
  if (last == static_cast<std::int64_t>(n - 1) && rowid) {
    auto s = graph::readColumns(db, *c, *rowid, columns, maxTextBytes, out);
    if (s.code() != Status::Code::notFound) return s;
  }
  // The index does not match: the row at that index in row order, as likely as any other.
  impl_->say(LogLevel::Info, "the store's index of " + c->schema.name + " rows does not match them; picked in row order");
  sql::Statement* at = nullptr;
  if (auto s = db.prepare(c->sql().rowAtOffset, &at); !s.ok()) return s;
  {
    sql::ScopedReset r(*at);
    at->bindInt(1, static_cast<std::int64_t>(index));
    Status status;
    if (!at->step(status)) return status.ok() ? Status(Status::Code::failed, "the store lost a row") : status;
    rowid = at->intAt(0);
  }
  return graph::readColumns(db, *c, *rowid, columns, maxTextBytes, out);
}

Status Store::all(std::string_view className, ObjectList* out) {
  std::lock_guard lock(impl_->mutex);
  const layout::ClassLayout* c = nullptr;
  if (auto s = impl_->usable(className, &c); !s.ok()) return s;
  auto& db = *impl_->db;
  std::vector<std::int64_t> rows;
  {
    sql::Statement* s = nullptr;
    if (auto st = db.prepare(c->sql().allRows, &s); !st.ok()) return st;
    sql::ScopedReset r(*s);
    Status status;
    while (s->step(status)) rows.push_back(s->intAt(0));
    if (!status.ok()) return status;
  }
  out->clear();
  out->reserve(rows.size());
  for (auto rowid : rows) {
    std::unique_ptr<Object> object;
    if (auto s = graph::read(db, *c, rowid, &object); !s.ok()) return s;
    out->push_back(std::move(object));
  }
  return Status();
}

}  // namespace lexora::platform::store
