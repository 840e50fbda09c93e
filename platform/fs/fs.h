// Files that several short-lived processes share: the one place that reads them, replaces them,
// moves an unusable one aside, makes their folders and locks them. The defaults, the keychain
// stand-in, the containers and the offline queue all go through here.
//
// - readRegularFile() never blocks on what is not a regular file: it opens without blocking and
//   refuses FIFOs, devices, sockets and folders (and, with followLinks off, symbolic links).
// - writeFileAtomically() writes a temporary file beside the target (mode 0600 unless asked
//   otherwise), fsyncs it, renames it over the target and fsyncs the folder, so a reader (or a
//   process killed meanwhile) sees the old or the new complete content, never a part. A failed
//   write, fsync of the file or rename fails the call and leaves the target as it was, with no
//   temporary file left. The rule for the folder: once the rename is done the new content is
//   what every reader sees, so a failed fsync of the folder does not fail the call (only a crash
//   of the machine could then bring back the old content, whole). With clearStale, temporary
//   files that an earlier writer left behind (killed between making and renaming its file) are
//   removed first; only a caller that holds the lock every writer of that file takes may ask
//   for it.
// - moveAside() renames a file that cannot be used out of the way, never over another file.
// - ensureFolder() makes a folder with its parents and, when asked, gives it an exact mode.
// - FileLock is an flock on a lock file, exclusive or shared, held until the object goes. Two
//   exclusive FileLocks on one file exclude each other, in one process or in many.
//
// Tests make a write, an fsync or a rename fail through ScopedFileSystemCalls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <span>
#include <string_view>

#include "platform/status/result.h"
#include "platform/status/status.h"

namespace lexora::platform {

struct FileContent {
  std::string bytes;
  struct stat info {};  // of the file read
};

struct ReadOptions {
  bool followLinks = true;
};

// The whole file. notFound when nothing is there; invalidValue when it is not a regular file (a
// FIFO, a device, a socket, a folder, or a link when links are not followed); ioError otherwise.
// The error's detail() is the errno value.
Result<FileContent> readRegularFile(const std::filesystem::path& path, ReadOptions options = {});

struct WriteOptions {
  bool clearStale = false;
  mode_t mode = 0600;  // of the new file, whatever the umask
  // Only a new file, or one over a regular file: a link, FIFO, device, socket or folder at
  // `path` is left as it is. Checked (without following a link) before writing and again just
  // before the rename; a new file never replaces what appeared at `path` meanwhile.
  bool onlyOverRegularFile = false;
};

// Replaces `path` by `content` as described above; ioError (detail: errno) when it could not;
// with onlyOverRegularFile, invalidValue (detail: EEXIST) when something other than a regular
// file is at `path`, its message naming what it is.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view content, WriteOptions options = {});
// The same, with the content written from its pieces in order (no joined copy is made).
Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                           WriteOptions options = {});

// Appends `pieces` to the file at `path` at offset `validLength`, first cutting off whatever lies
// beyond it (what a writer killed in the middle of an append left), then fsyncs the file. A file
// that is not there yet is made (mode 0600) and its folder fsynced. Links are not followed. For
// an append-only journal whose writers all hold one lock. ioError (detail: errno) when not done;
// the file may then hold a part of the pieces beyond `validLength`, which the next append cuts.
Status appendDurably(const std::filesystem::path& path, std::uint64_t validLength,
                     std::span<const std::string_view> pieces);

// The path with `suffix` added to its last part ("queue.json" and ".lock": "queue.json.lock").
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix);

// The temporary files that writeFileAtomically() makes for `path` are named
// ".<file name>.tmp-XXXXXX" in the same folder.
bool isTemporaryFileOf(const std::filesystem::path& path, std::string_view candidateName);

// Renames `file` to the first free one of `file` + suffix, then + suffix + "-2", ... up to "-100",
// never replacing anything (the check and the rename are one step). A regular file moved keeps
// only its owner's read and write bits (0600). Gives the new path; notFound when `file` is gone
// (another process moved it first); ioError when no name is free or the rename fails.
Result<std::filesystem::path> moveAside(const std::filesystem::path& file, std::string_view suffix);

// Makes `folder` and its missing parents with `mode` (less the umask). ok when it is a folder
// already. With exactMode the folder itself is then set to `mode`: one that another program made
// wider, or that the umask narrowed, gets exactly that mode. unavailable when a component exists
// as something other than a folder; ioError when a folder cannot be made or its mode set.
Status ensureFolder(const std::filesystem::path& folder, mode_t mode = 0700, bool exactMode = false);

class FileLock {
 public:
  enum class Mode { exclusive, shared };

  // Waits for the lock. The lock file is made (mode 0600) when missing; a link in its place is
  // refused, and a FIFO never blocks the open.
  static FileLock acquire(const std::filesystem::path& lockFile, Mode mode = Mode::exclusive);
  // Takes the lock only when no one holds it (busy otherwise).
  static FileLock tryAcquire(const std::filesystem::path& lockFile, Mode mode = Mode::exclusive);
  // Tries now and then until the lock is free or `patience` has passed.
  static FileLock acquireWithin(const std::filesystem::path& lockFile, std::chrono::milliseconds patience,
                                Mode mode = Mode::exclusive);

  // Holds no lock.
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // ok while the lock is held; busy when another holder kept it; ioError (detail: errno) when the
  // lock file could not be opened or locked; failed for a lock never taken or released.
  const Status& status() const { return status_; }
  bool locked() const { return fd_ >= 0; }
  // Lets the lock go now.
  void release();

 private:
  FileLock(int fd, Status status) : fd_(fd), status_(std::move(status)) {}
  static FileLock take(const std::filesystem::path& lockFile, Mode mode, bool wait);

  int fd_ = -1;
  Status status_ = Status::failed("no lock taken");
};

// The system calls through which this module writes, syncs and renames files.
struct FileSystemCalls {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};

// The calls of the system itself.
const FileSystemCalls& systemFileCalls();

// For tests: this module uses `calls` in every thread of the process until the object goes.
// `calls` must outlive it; scopes nest.
class ScopedFileSystemCalls {
 public:
  explicit ScopedFileSystemCalls(const FileSystemCalls& calls);
  ~ScopedFileSystemCalls();
  ScopedFileSystemCalls(const ScopedFileSystemCalls&) = delete;
  ScopedFileSystemCalls& operator=(const ScopedFileSystemCalls&) = delete;

 private:
  const FileSystemCalls* previous_;
};

}  // namespace lexora::platform
