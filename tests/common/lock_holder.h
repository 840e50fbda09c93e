// A file lock held by another process, as by one that was stopped while it held it: flock(1)
// takes the lock in a child of its own and keeps it until the holder goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/processes.h"
#include "platform/fs/fs.h"

namespace lexora::testing {

inline constexpr const char* kFlockCommand = "/usr/bin/flock";

class LockHolder {
 public:
  // Waits (30 s at most) until the child holds `lockFile` exclusively; held() says whether it does.
  explicit LockHolder(const std::filesystem::path& lockFile) {
    pid_ = spawn({kFlockCommand, "--exclusive", lockFile.string(), "/bin/cat"}, childEnvironment({}), &out_, &err_,
                 &in_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (platform::FileLock::tryAcquire(lockFile).status().code() == platform::Status::Code::busy) {
        held_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Lets the lock go: cat sees the end of its input, and flock ends with it.
  void release() {
    if (pid_ <= 0) return;
    ::close(in_);
    finish(pid_, out_, err_);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool held_ = false;
};

}  // namespace lexora::testing
