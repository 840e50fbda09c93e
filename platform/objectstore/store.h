// An embedded object store on SQLCipher for a set of object classes.
//
// One encrypted file holds one table per class (a derived class's table starts with its base's
// columns), a surrogate row id in every table, links and lists in side tables, and the schema
// version in the file header. Objects go in as graphs: writing an object writes what it links
// to as well; an object of a class with a primary key is added or updated by that key, an
// object of a class without one is added, and embedded objects belong to the object that holds
// them (replaced with it, deleted with it). Objects come out as plain copies: nothing handed out
// refers to the file, so a copy stays valid after the store is gone.
//
// Opening never makes a file unless the config asks for it. A failed open (wrong key, a file
// that is not a store, a newer schema version) leaves the file byte for byte as it was: nothing
// is written before the key, the format and the version have been checked. An open that finds
// an older version, or a schema that gained classes or properties, upgrades the file in one
// transaction (the migration step runs inside it), then asks whether to compact.
//
// Thread-safe: every call takes the one connection's lock. Several Store objects (in one
// process or many) may use the same file; SQLCipher's file locks keep it whole. The file uses
// write-ahead logging (a file still in rollback-journal mode switches at an open when no other
// connection is using it at that moment), so a read sees the last committed state and never
// waits for a write that is running. Every open store holds "<file>.lock" shared; compaction
// takes it exclusively, only when no other store has the file open, and opens wait for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objectstore/object.h"
#include "platform/objectstore/status.h"

namespace lexora::platform::store {

class Migration;

enum class LogLevel { Debug, Info, Error };

// Called with what the store has to say (never a key or a stored value).
using LogSink = std::function<void(LogLevel level, const std::string& message)>;

// Runs at open when the file's schema version is older than the config's, after the tables
// have gained the new classes and properties; a failure aborts the open and the file keeps its
// old contents.
using MigrationStep = std::function<Status(Migration& migration, std::uint64_t oldVersion)>;

// Asked once at open with the file's total and used bytes; true compacts the file.
using CompactionDecision = std::function<bool(std::int64_t totalBytes, std::int64_t usedBytes)>;

// No limit on how much of a text a read takes.
inline constexpr std::size_t kWholeText = SIZE_MAX;

// A number drawn uniformly below `n` (which is above 0).
using RandomDraw = std::function<std::uint64_t(std::uint64_t n)>;

struct StoreConfig {
  std::filesystem::path path;
  // The schema; every linked class must be among them. The classes must outlive the store.
  std::vector<const ObjectClass*> classes;
  std::uint64_t schemaVersion = 0;
  bool createIfMissing = false;  // else a missing file is NotFound and nothing is made
  MigrationStep migration;       // none: upgrades only add tables and columns
  CompactionDecision shouldCompact;  // none: never compacts at open
  LogSink log;
};

struct FileSize {
  std::int64_t totalBytes = 0;  // pages × page size
  std::int64_t usedBytes = 0;   // pages not on the free list × page size
};

class Store {
 public:
  // Opens (or, when asked, makes) the store file with its 64-byte key.
  //   NotFound         no file and createIfMissing is off (nothing is made)
  //   NotAStore        a wrong key, an unencrypted database, garbage, an empty file; a symbolic
  //                    link (or anything but a regular file) at the path or in the place of its
  //                    -wal, -shm, -journal or .lock, whose target is never opened
  //   NewerVersion     the file's schema version is above config.schemaVersion
  //   InvalidArgument  a key that is not 64 bytes, an invalid schema
  //   Busy             another connection holds the file while it must be upgraded, or another
  //                    process's compaction has not ended within a minute
  static Status open(const StoreConfig& config, std::span<const std::uint8_t> key, std::unique_ptr<Store>* store);

  // The schema version stamped in an existing store file; the file is not changed.
  static Status readVersion(const std::filesystem::path& path, std::span<const std::uint8_t> key,
                            std::uint64_t* version);

  // Stamps `version` into an existing store file and changes nothing else (no migration). For
  // development tools and tests that need a file of an older version.
  static Status stampVersion(const std::filesystem::path& path, std::span<const std::uint8_t> key,
                             std::uint64_t version);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::uint64_t schemaVersion() const;

  Status fileSize(FileSize* out);
  // Rewrites the file without its free pages: the live data is copied into a temporary file,
  // then back over the store's pages in one write, every setting on this store's connection.
  // Busy when another store (in this process or another) has the file open, or a connection
  // holds it.
  Status compact();

  // Drops what the connection keeps of what it read (its page cache); the store stays open and
  // the next read goes to the file again.
  void releaseMemory();

  // Adds or updates `objects` and everything they link to, in one transaction: all or nothing.
  // Embedded objects are stored only inside their holder (InvalidArgument at the top level).
  Status write(std::span<const Object* const> objects);
  Status add(const Object& object);

  // The number of stored objects of a class (not counting derived classes, which have their
  // own tables).
  Status count(std::string_view className, std::uint64_t* out);
  // The object at `index` in insertion order (0 is the oldest); NotFound past the end.
  Status objectAt(std::string_view className, std::uint64_t index, std::unique_ptr<Object>* out);
  // The object whose primary key is `key` (std::monostate for a null key); NotFound when none.
  Status find(std::string_view className, const Value& key, std::unique_ptr<Object>* out);
  // Every stored object of a class, in insertion order.
  Status all(std::string_view className, ObjectList* out);

  // Reads for callers that use a few plain properties of objects that may be large: `only`
  // names properties that are neither links nor lists (InvalidArgument otherwise). They are read
  // as stored, except that of a text longer than `maxTextBytes` only its first bytes are read
  // (cut back to a whole UTF-8 character; the rest is never loaded); every other property keeps
  // the default of a new object, and nothing the object holds or links to is read.
  Status find(std::string_view className, const Value& key, std::span<const std::string_view> only,
              std::unique_ptr<Object>* out, std::size_t maxTextBytes = kWholeText);
  // One stored object of a class drawn at random, every object as likely as any other, read as
  // `find` with `only` reads; NotFound when the class holds none. `draw` gives the randomness,
  // called once with the number of objects. The store keeps a dense index of each class's rows
  // (positions 0 to count - 1, the last moved into the place of a deleted one), so a pick is two
  // lookups however many objects were added or deleted. A file whose index does not match its
  // rows (written by a build without it) is picked from in row order instead, as fairly.
  Status pickRandom(std::string_view className, const RandomDraw& draw, std::span<const std::string_view> only,
                    std::unique_ptr<Object>* out, std::size_t maxTextBytes = kWholeText);

  struct Impl;

 private:
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One stored object in a migration: `old` as the file held it before this open, `new` under
// the caller's schema. Plain properties (not links or lists of links) are read and set by name.
class MigrationObject {
 public:
  // std::monostate for null. InvalidArgument for an unknown property or a link.
  Status get(std::string_view property, Value* out) const;
  // Only the new object can be set. InvalidArgument for an unknown property, a link or a
  // value of the wrong kind.
  Status set(std::string_view property, const Value& value);

  struct Impl;
  explicit MigrationObject(Impl& impl) : impl_(impl) {}

 private:
  Impl& impl_;
};

// The migration step's view of the file, by class and property name. Names come from the old
// or the new schema, never from elsewhere; an unknown class is InvalidArgument.
class Migration {
 public:
  std::uint64_t oldVersion() const;

  // Deletes every stored object of a class with what it owns; links to them become null and
  // lists drop them.
  Status deleteAll(std::string_view className);

  // Calls `visit` for every stored object of a class, oldest first. `newObject` is null when
  // the class is no longer in the schema. The first failing visit ends the enumeration and is
  // returned. Old values are read as each object is visited.
  using Visitor = std::function<Status(const MigrationObject& oldObject, MigrationObject* newObject)>;
  Status enumerate(std::string_view className, const Visitor& visit);

  struct Impl;
  explicit Migration(Impl& impl) : impl_(impl) {}

 private:
  Impl& impl_;
};

}  // namespace lexora::platform::store
