// Files that several short-lived processes share: reading only regular files, replacing a file
// in one step, exclusive locks on a sidecar file, and JSON text read with a bound on nesting.
//
// - readRegularFile() never blocks on what is not a regular file: it opens without blocking and
//   refuses FIFOs, devices, sockets and folders (and, with noFollow, symbolic links).
// - writeFileAtomically() writes a temporary file of mode 0600 beside the target, syncs it and
//   renames it over the target, so a reader (or a process killed meanwhile) sees the old or the
//   new complete content, never a part. With clearStale, temporary files that an earlier writer
//   left behind (killed between making and renaming its temporary file) are removed first; only
//   a caller that holds the lock every writer of that file takes may ask for it.
// - FileLock is an exclusive flock on a lock file, held until the object goes. Two FileLocks on
//   one file exclude each other, in one process or in many.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lexora::platform {

struct FileRead {
  enum class Status {
    ok,
    missing,     // no file there
    notRegular,  // a FIFO, device, socket, folder, or a link when links are not followed
    error,       // anything else; `error` holds the errno value
  };
  Status status = Status::error;
  int error = 0;
  std::string content;
  struct stat info {};  // of the file read (ok only)
};

struct ReadOptions {
  bool followLinks = true;
};

FileRead readRegularFile(const std::filesystem::path& path, ReadOptions options = {});

struct WriteOptions {
  bool clearStale = false;
};

// 0 on success, else the errno value; the target is then unchanged and no temporary file stays.
int writeFileAtomically(const std::filesystem::path& path, std::string_view content, WriteOptions options = {});

// The temporary files that writeFileAtomically() makes for `path` are named
// ".<file name>.tmp-XXXXXX" in the same folder.
bool isTemporaryFileOf(const std::filesystem::path& path, std::string_view candidateName);

class FileLock {
 public:
  enum class Status { locked, busy, error };

  // Waits for the lock. The lock file is made (mode 0600) when missing.
  static FileLock acquire(const std::filesystem::path& lockFile);
  // Takes the lock only when no one holds it.
  static FileLock tryAcquire(const std::filesystem::path& lockFile);
  // Tries now and then until the lock is free or `patience` has passed.
  static FileLock acquireWithin(const std::filesystem::path& lockFile, std::chrono::milliseconds patience);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  Status status() const { return status_; }
  bool locked() const { return status_ == Status::locked; }
  // Lets the lock go now.
  void release();

 private:
  FileLock(int fd, Status status) : fd_(fd), status_(status) {}
  static FileLock take(const std::filesystem::path& lockFile, bool wait);

  int fd_ = -1;
  Status status_ = Status::error;
};

// The deepest nesting of arrays and objects that readers of files and answers accept. Deeper
// text is unreadable, like any other malformed text: no reader recurses without bound.
inline constexpr int kMaxJsonDepth = 256;

// Whether `text` nests arrays and objects deeper than `maxDepth` (strings are skipped, so
// brackets inside them do not count). Linear, without recursion.
bool jsonNestsDeeperThan(std::string_view text, int maxDepth = kMaxJsonDepth);

// `text` parsed as JSON; a discarded value when it is not JSON or nests deeper than the limit.
template <class BasicJson = nlohmann::json>
BasicJson parseJson(std::string_view text) {
  if (jsonNestsDeeperThan(text)) return BasicJson(nlohmann::json::value_t::discarded);
  return BasicJson::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace lexora::platform
