/*
 * Reads whole regular files, replaces files by renaming a finished temporary over them, takes
 * flock locks and measures JSON nesting. Failures come back as errno values or a status, not as
 * exceptions of its own. A writer that wants stale temporaries cleared first takes the FileLock
 * shared by that file's writers, then calls writeFileAtomically(), and lets the lock go
 * afterwards. Readers need no lock, since the rename swaps complete files.
 */
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace lexora::platform {

namespace fs = std::filesystem;

namespace {

int closeKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

// Built by appending: GCC 12 raises a false -Wrestrict on `"." + string` in release builds.
std::string temporaryPrefix(const fs::path& path) {
  std::string prefix(1, '.');
  prefix.append(path.filename().string());
  prefix.append(".tmp-");
  return prefix;
}

// Removes what an earlier writer of `path` left behind; the caller holds the writers' lock.
void clearStaleTemporaries(const fs::path& path) {
  // A bare file name has no parent path, and an empty folder name could not be opened.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    // Removal goes through the open folder, so it hits the folder being listed even if its path
    // changes meanwhile. A failed removal is ignored.
    if (isTemporaryFileOf(path, entry->d_name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

FileRead readRegularFile(const fs::path& path, ReadOptions options) {
  FileRead read;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!options.followLinks) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    read.error = errno;
    // ELOOP comes from O_NOFOLLOW meeting a link, or from links that loop when they are followed;
    // both end as notRegular.
    read.status = errno == ENOENT ? FileRead::Status::missing
                  : errno == ELOOP ? FileRead::Status::notRegular
                                   : FileRead::Status::error;
    return read;
  }
  // Inspects the open descriptor rather than the path, so the file judged is the file read.
  if (::fstat(fd, &read.info) != 0) {
    read.error = errno;
    ::close(fd);
    return read;
  }
  if (!S_ISREG(read.info.st_mode)) {
    read.error = EINVAL;
    read.status = FileRead::Status::notRegular;
    ::close(fd);
    return read;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      read.error = errno;
      // Drops what was read so far, so a failed read never passes for a shorter file.
      read.content.clear();
      ::close(fd);
      return read;
    }
    read.content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  read.status = FileRead::Status::ok;
  return read;
}

bool isTemporaryFileOf(const fs::path& path, std::string_view candidateName) {
  const std::string prefix = temporaryPrefix(path);
  // The 6 stands for the XXXXXX. For "a.txt" the prefix ".a.txt.tmp-" has 11 characters, so only
  // names of 17 can match.
  return candidateName.size() == prefix.size() + 6 && candidateName.substr(0, prefix.size()) == prefix;
}

int writeFileAtomically(const fs::path& path, std::string_view content, WriteOptions options) {
  // Has to run before mkostemp(), or it would delete this call's own temporary file too.
  if (options.clearStale) clearStaleTemporaries(path);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Kept in the target's folder because rename() cannot move a file to another file system.
  // mkostemp() then replaces the X's in this string, which the rename and the cleanup use.
  std::string temporary = (folder / (temporaryPrefix(path) + "XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600 whatever the umask
  if (fd < 0) return errno;
  int error = 0;
  if (::fchmod(fd, 0600) != 0) error = errno;
  std::size_t written = 0;
  while (error == 0 && written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      // After EINTR the same bytes are tried again; any other error ends the loop through its
      // condition.
      continue;
    }
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) error = EIO;
    written += static_cast<std::size_t>(n);
  }
  // Syncing before the rename keeps a crash from leaving the target's name on content that never
  // reached the disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closes even after a failure, but an earlier error is the one reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // Make the rename itself durable; the new content is in place either way.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

// ---- FileLock -----------------------------------------------------------------------------

FileLock FileLock::take(const fs::path& lockFile, bool wait) {
  // Non-blocking open: a FIFO put in the lock file's place cannot hang the caller.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return FileLock(-1, Status::error);
  int result;
  do {
    // flock() belongs to the open file description, and each take() opens its own, so two locks in
    // one process also exclude each other.
    result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Read errno before the descriptor is closed. EWOULDBLOCK arises only without waiting and
    // means that another holder has the lock.
    const Status status = errno == EWOULDBLOCK ? Status::busy : Status::error;
    closeKeepingErrno(fd);
    return FileLock(-1, status);
  }
  return FileLock(fd, Status::locked);
}

FileLock FileLock::acquire(const fs::path& lockFile) { return take(lockFile, true); }

FileLock FileLock::tryAcquire(const fs::path& lockFile) { return take(lockFile, false); }

FileLock FileLock::acquireWithin(const fs::path& lockFile, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    FileLock lock = tryAcquire(lockFile);
    // The deadline is checked after a try, so zero patience still gets one attempt. An error
    // returns at once, as only busy is worth retrying.
    if (lock.status() != Status::busy || std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The source is left with -1, so its destructor cannot close the descriptor that now belongs here.
FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(std::exchange(other.status_, Status::error)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    status_ = std::exchange(other.status_, Status::error);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  fd_ = -1;
  // A busy status survives a release; only a held lock changes its status.
  if (status_ == Status::locked) status_ = Status::error;
}

// ---- JSON ---------------------------------------------------------------------------------

bool jsonNestsDeeperThan(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so the escaped quote in "a\"[" does not end
      // the string and its bracket is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        // With maxDepth 2, "[[1]]" passes and "[[[" returns at the third bracket without reading
        // on.
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        // Stray closers cannot push the depth below zero and so earn room for deeper nesting:
        // "]][[[" still exceeds 2.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace lexora::platform
