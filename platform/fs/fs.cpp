#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

namespace lexora::platform {

namespace fs = std::filesystem;

namespace {

const FileSystemCalls kSystemCalls{
    [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
    [](int fd) { return ::fsync(fd); },
    [](const char* from, const char* to) { return ::rename(from, to); },
};

std::atomic<const FileSystemCalls*> gCalls{&kSystemCalls};

const FileSystemCalls& calls() { return *gCalls.load(std::memory_order_acquire); }

fs::path folderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Built by appending: GCC 12 raises a false -Wrestrict on `"." + string` in release builds.
std::string temporaryPrefix(const fs::path& path) {
  std::string prefix(1, '.');
  prefix.append(path.filename().string());
  prefix.append(".tmp-");
  return prefix;
}

// Removes what an earlier writer of `path` left behind; the caller holds the writers' lock.
void clearStaleTemporaries(const fs::path& path) {
  DIR* dir = ::opendir(folderOf(path).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (isTemporaryFileOf(path, entry->d_name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Writes all of `content` to `fd`; 0 or the errno value.
int writeAll(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = calls().write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes `pieces` to `fd`, fsyncs and closes it (closed whatever happens); 0 or the errno value,
// with `step` naming what failed ("sync", "close"; left as it is for a failed write).
int writeSyncAndClose(int fd, std::span<const std::string_view> pieces, const char*& step) {
  int error = 0;
  for (const std::string_view piece : pieces) {
    if ((error = writeAll(fd, piece)) != 0) break;
  }
  if (error == 0 && calls().fsync(fd) != 0) {
    step = "sync";
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    step = "close";
    error = errno;
  }
  return error;
}

}  // namespace

const FileSystemCalls& systemFileCalls() { return kSystemCalls; }

ScopedFileSystemCalls::ScopedFileSystemCalls(const FileSystemCalls& replacement)
    : previous_(gCalls.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystemCalls::~ScopedFileSystemCalls() { gCalls.store(previous_, std::memory_order_release); }

// ---- reading ------------------------------------------------------------------------------

Result<FileContent> readRegularFile(const fs::path& path, ReadOptions options) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!options.followLinks) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return Status(Status::Code::invalidValue, path.string() + " is a symbolic link", error);
    return Status::fromErrno(error, "cannot open " + path.string());
  }
  FileContent content;
  if (::fstat(fd, &content.info) != 0) {
    const int error = errno;
    ::close(fd);
    return Status::ioError("cannot inspect " + path.string(), error);
  }
  if (!S_ISREG(content.info.st_mode)) {
    ::close(fd);
    return Status(Status::Code::invalidValue, path.string() + " is not a regular file", EINVAL);
  }
  // Room for the size the file has now, so a large file is not copied as it grows.
  if (content.info.st_size > 0) content.bytes.reserve(static_cast<std::size_t>(content.info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Status::ioError("cannot read " + path.string(), error);
    }
    content.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// ---- replacing ----------------------------------------------------------------------------

bool isTemporaryFileOf(const fs::path& path, std::string_view candidateName) {
  const std::string prefix = temporaryPrefix(path);
  return candidateName.size() == prefix.size() + 6 && candidateName.substr(0, prefix.size()) == prefix;
}

namespace {

// What is at `path` when it is not a regular file, as people name it; empty for a regular file
// or nothing; set `error` when it cannot be told.
std::string otherThanRegularFile(const fs::path& path, bool* missing, int* error) {
  struct stat st {};
  *missing = false;
  *error = 0;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      *missing = true;
    } else {
      *error = errno;
    }
    return "";
  }
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

Status notRegular(const fs::path& path, const std::string& what) {
  return Status(Status::Code::invalidValue, path.string() + " is " + what + ", not a regular file", EEXIST);
}

// Moves `temporary` to `path` under the rule of onlyOverRegularFile: over a regular file that is
// still one, or to a new name without replacing anything. 0 or the errno value; `refusal` set
// when something other than a regular file is (now) at `path`.
int renameOverRegularFile(const std::string& temporary, const fs::path& path, Status* refusal) {
  for (bool firstLook = true;; firstLook = false) {
    bool missing = false;
    int error = 0;
    const std::string what = otherThanRegularFile(path, &missing, &error);
    if (error != 0) return error;
    if (!what.empty()) {
      *refusal = notRegular(path, what);
      return EEXIST;
    }
    if (!missing || !firstLook) return calls().rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EEXIST) return errno;
    // Something was made at `path` meanwhile: judged once more like anything found there.
  }
}

}  // namespace

Status writeFileAtomically(const fs::path& path, std::string_view content, WriteOptions options) {
  return writeFileAtomically(path, std::span<const std::string_view>(&content, 1), options);
}

Status writeFileAtomically(const fs::path& path, std::span<const std::string_view> pieces, WriteOptions options) {
  if (options.onlyOverRegularFile) {
    bool missing = false;
    int error = 0;
    const std::string what = otherThanRegularFile(path, &missing, &error);
    if (!what.empty()) return notRegular(path, what);
    if (error != 0) return Status::ioError("cannot inspect " + path.string(), error);
  }
  if (options.clearStale) clearStaleTemporaries(path);
  const fs::path folder = folderOf(path);
  std::string temporary = (folder / (temporaryPrefix(path) + "XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Status::ioError("cannot make a temporary file beside " + path.string(), errno);
  int error = 0;
  const char* step = "set the mode of";
  if (::fchmod(fd, options.mode) != 0) error = errno;
  if (error == 0) {
    step = "write";
    error = writeSyncAndClose(fd, pieces, step);
  } else {
    ::close(fd);
  }
  Status refusal;
  if (error == 0) {
    step = "rename the new content over";
    if (options.onlyOverRegularFile) {
      error = renameOverRegularFile(temporary, path, &refusal);
    } else if (calls().rename(temporary.c_str(), path.c_str()) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    if (!refusal.ok()) return refusal;
    return Status::ioError(std::string("cannot ") + step + " " + path.string(), error);
  }
  // The rename is done: readers see the new content. Making the rename itself durable is all
  // that is left, and a failure there does not fail the replacement (see the header).
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)calls().fsync(dir);
    ::close(dir);
  }
  return Status::success();
}

Status appendDurably(const fs::path& path, std::uint64_t validLength, std::span<const std::string_view> pieces) {
  bool made = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    made = fd >= 0;
  }
  if (fd < 0) return Status::ioError("cannot open " + path.string(), errno);
  int error = 0;
  const char* step = "cut";
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (static_cast<std::uint64_t>(st.st_size) != validLength &&
             ::ftruncate(fd, static_cast<off_t>(validLength)) != 0) {
    error = errno;
  }
  if (error == 0 && ::lseek(fd, static_cast<off_t>(validLength), SEEK_SET) < 0) error = errno;
  if (error == 0) {
    step = "append to";
    error = writeSyncAndClose(fd, pieces, step);
  } else {
    ::close(fd);
  }
  if (error != 0) return Status::ioError(std::string("cannot ") + step + " " + path.string(), error);
  if (made) {
    if (const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      (void)calls().fsync(dir);
      ::close(dir);
    }
  }
  return Status::success();
}

// ---- moving aside -------------------------------------------------------------------------

Result<fs::path> moveAside(const fs::path& file, std::string_view suffix) {
  int error = EEXIST;
  for (int n = 1; n <= 100; ++n) {
    fs::path aside = file;
    aside += suffix;
    // Appended piece by piece: GCC 12 sees a false overlap in "-" + std::to_string(n) (-Wrestrict).
    if (n > 1) {
      aside += "-";
      aside += std::to_string(n);
    }
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      struct stat st {};
      if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(aside.c_str(), 0600);
      return aside;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  if (error == ENOENT) return Status(Status::Code::notFound, file.string() + " is gone", error);
  if (error == EEXIST) return Status::ioError("no free name to move " + file.string() + " aside", error);
  return Status::ioError("cannot move " + file.string() + " aside", error);
}

// ---- folders ------------------------------------------------------------------------------

Status ensureFolder(const fs::path& folder, mode_t mode, bool exactMode) {
  if (folder.empty()) return Status::unavailable("no folder given");
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Status::unavailable(folder.string() + " is not a folder");
  } else {
    if (errno == ENOTDIR) return Status::unavailable("a part of " + folder.string() + " is not a folder");
    if (errno != ENOENT) return Status::ioError("cannot inspect " + folder.string(), errno);
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
      if (Status made = ensureFolder(parent, mode); !made.ok()) return made;
    }
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
      return Status::ioError("cannot make " + folder.string(), errno);
    }
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Status::unavailable(folder.string() + " is not a folder");
    }
  }
  if (exactMode && (st.st_mode & 07777) != mode && ::chmod(folder.c_str(), mode) != 0) {
    return Status::ioError("cannot set the mode of " + folder.string(), errno);
  }
  return Status::success();
}

// ---- FileLock -----------------------------------------------------------------------------

FileLock FileLock::take(const fs::path& lockFile, Mode mode, bool wait) {
  // Non-blocking open: a FIFO put in the lock file's place cannot hang the caller.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return FileLock(-1, Status::ioError("cannot open the lock file " + lockFile.string(), errno));
  int operation = mode == Mode::shared ? LOCK_SH : LOCK_EX;
  if (!wait) operation |= LOCK_NB;
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return FileLock(-1, Status(Status::Code::busy, lockFile.string() + " is held", error));
    return FileLock(-1, Status::ioError("cannot lock " + lockFile.string(), error));
  }
  return FileLock(fd, Status::success());
}

FileLock FileLock::acquire(const fs::path& lockFile, Mode mode) { return take(lockFile, mode, true); }

FileLock FileLock::tryAcquire(const fs::path& lockFile, Mode mode) { return take(lockFile, mode, false); }

FileLock FileLock::acquireWithin(const fs::path& lockFile, std::chrono::milliseconds patience, Mode mode) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    FileLock lock = tryAcquire(lockFile, mode);
    if (lock.status().code() != Status::Code::busy || std::chrono::steady_clock::now() >= deadline) return lock;
    // Often: a holder that takes the lock again at once leaves only a short gap to find it free.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(std::exchange(other.status_, Status::failed("no lock taken"))) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    status_ = std::exchange(other.status_, Status::failed("no lock taken"));
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing lets the lock go
  fd_ = -1;
  status_ = Status::failed("the lock was released");
}

std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

}  // namespace lexora::platform
