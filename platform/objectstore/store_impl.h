// Internals shared by the object store's sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "platform/fs/fs.h"
#include "platform/objectstore/layout.h"
#include "platform/objectstore/store.h"
#include "platform/objectstore/store_key.h"

namespace lexora::platform::store {

struct Store::Impl {
  std::mutex mutex;  // guards everything below
  // Every open store holds "<file>.lock" shared, so a compaction can tell that it is alone.
  // Declared before the connection: the lock goes only after the connection has closed.
  std::filesystem::path lockPath;
  FileLock lock;
  std::unique_ptr<sql::Connection> db;
  std::optional<SecretText> keyText;  // SQLCipher's key, for the compacted copy's connection
  std::unique_ptr<layout::Catalog> catalog;  // the caller's classes and those only the file holds
  std::uint64_t version = 0;
  LogSink log;

  void say(LogLevel level, const std::string& message) const {
    if (log) log(level, message);
  }
  // Takes the lock file shared, waiting out a compaction that another process runs.
  Status holdLockFile();
  // Switches a file still in rollback-journal mode to write-ahead logging.
  void useWriteAheadLog();
  Status fileSizeLocked(FileSize* out);
  Status compactLocked();
  Status vacuum();

  Status countLocked(const layout::ClassLayout& c, std::uint64_t* out);
  // A class of the caller's schema, for reading and writing.
  Status usable(std::string_view className, const layout::ClassLayout** out) const;
  // The indexes of the column properties `only` names.
  static Status columnsNamed(const layout::ClassLayout& c, std::span<const std::string_view> only,
                             std::vector<std::size_t>* out);
};

namespace upgrade {

using ClassMap = std::map<std::string, const ObjectClass*, std::less<>>;

// Makes the store's own tables in an empty database. Inside the caller's transaction.
Status createMetadata(sql::Connection& db);

// Builds the dense index of rows of every class in `catalog` (whose class ids are loaded) afresh,
// with the triggers that keep it, for a file that did not keep one. Inside the caller's
// transaction.
Status indexPositions(sql::Connection& db, const layout::Catalog& catalog);

// Brings the file from its stored schema and version to the caller's (`target` holds every
// class; `stored` is empty for a new store) inside the caller's transaction: new tables and
// columns, rebuilt tables for changed properties, the migration step when the version is older,
// then indexes, the stored schema and the version. `catalog` gets the merged classes.
Status run(sql::Connection& db, const std::vector<ObjectSchema>& stored, std::uint64_t storedVersion,
           const std::vector<ObjectSchema>& target, const ClassMap& classes, std::uint64_t version,
           const MigrationStep& migration, const LogSink& log, std::unique_ptr<layout::Catalog>* catalog);

// The merged schema: the caller's classes, then those only `stored` has. With keepFileOnly, a
// class both have keeps the stored order and the properties only `stored` has, and gets the
// caller's new ones at its end; without, it is the caller's.
std::vector<ObjectSchema> merge(const std::vector<ObjectSchema>& stored, const std::vector<ObjectSchema>& target,
                                bool keepFileOnly);

// Reads every class's row id in "_classes" into the catalog; NotAStore when one is missing.
Status loadClassIds(sql::Connection& db, layout::Catalog& catalog);

}  // namespace upgrade

}  // namespace lexora::platform::store
