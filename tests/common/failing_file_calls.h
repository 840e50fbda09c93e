// Makes one of the file-system calls of platform/fs fail while an object of this class lives:
// writes, fsyncs of a file, fsyncs of a folder or renames, with a chosen errno. Every other call
// goes to the system.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "platform/fs/fs.h"

namespace lexora::testing {

class FailingFileCalls {
 public:
  enum class Step { write, fsyncFile, fsyncFolder, rename };

  FailingFileCalls(Step step, int error) : scope_((set(step, error), kCalls)) {}
  FailingFileCalls(const FailingFileCalls&) = delete;
  FailingFileCalls& operator=(const FailingFileCalls&) = delete;

 private:
  static inline std::atomic<Step> failing_{Step::write};
  static inline std::atomic<int> error_{EIO};

  static void set(Step step, int error) {
    failing_ = step;
    error_ = error;
  }
  static bool fails(Step step) {
    if (failing_.load() != step) return false;
    errno = error_.load();
    return true;
  }
  static bool isFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  }

  static constexpr platform::FileSystemCalls kCalls{
      [](int fd, const void* data, std::size_t size) -> ssize_t {
        return fails(Step::write) ? -1 : platform::systemFileCalls().write(fd, data, size);
      },
      [](int fd) { return fails(isFolder(fd) ? Step::fsyncFolder : Step::fsyncFile) ? -1 : platform::systemFileCalls().fsync(fd); },
      [](const char* from, const char* to) {
        return fails(Step::rename) ? -1 : platform::systemFileCalls().rename(from, to);
      },
  };

  platform::ScopedFileSystemCalls scope_;
};

}  // namespace lexora::testing
