// Shared files: reading only regular files, replacing files in one step (also when a write, an
// fsync or a rename fails), moving unusable files aside, folders and their modes, locks.
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/failing_file_calls.h"
#include "common/temp_folder.h"

namespace lexora::platform {
namespace {

namespace fs = std::filesystem;
using Code = Status::Code;

class FsTest : public testing::TempFolderTest {
 protected:
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder())) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string content(const fs::path& path) {
    auto read = readRegularFile(path);
    return read.ok() ? read->bytes : "<" + read.error().toString() + ">";
  }
  static mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

TEST_F(FsTest, OnlyRegularFilesAreRead) {
  const fs::path file = folder() / "file";
  write(file, "content");
  ASSERT_EQ(::mkfifo((folder() / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder() / "folder");
  fs::create_symlink(file, folder() / "link");
  fs::create_symlink("/dev/zero", folder() / "device");

  struct Case {
    const char* name;
    ReadOptions options;
    Code code;
  };
  const Case cases[] = {
      {"file", {}, Code::ok},
      {"missing", {}, Code::notFound},
      {"fifo", {}, Code::invalidValue},
      {"folder", {}, Code::invalidValue},
      {"device", {}, Code::invalidValue},
      {"link", {}, Code::ok},
      {"link", {.followLinks = false}, Code::invalidValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = readRegularFile(folder() / c.name, c.options);
    EXPECT_EQ(statusOf(read).code(), c.code);
    if (read.ok()) {
      EXPECT_EQ(read->bytes, "content");
    }
  }
}

TEST_F(FsTest, AnAtomicWriteReplacesTheFileWithItsModeAndLeavesNoTemporaryFile) {
  const fs::path file = folder() / "queue.json";
  write(file, "old");
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(writeFileAtomically(file, "new").ok());
  EXPECT_EQ(content(file), "new");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"queue.json"});
  ASSERT_TRUE(writeFileAtomically(file, "newer", {.mode = 0640}).ok());
  EXPECT_EQ(modeOf(file), 0640u);

  // What a killed writer left is cleared only when asked (the caller holds the writers' lock).
  write(folder() / ".queue.json.tmp-AbC123", "half");
  write(folder() / ".queue.json.tmp-short", "other");
  write(folder() / ".other.json.tmp-AbC123", "other");
  ASSERT_TRUE(writeFileAtomically(file, "newer").ok());
  EXPECT_TRUE(fs::exists(folder() / ".queue.json.tmp-AbC123"));
  ASSERT_TRUE(writeFileAtomically(file, "newest", {.clearStale = true}).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{".other.json.tmp-AbC123", ".queue.json.tmp-short", "queue.json"}));
  EXPECT_EQ(content(file), "newest");

  EXPECT_EQ(writeFileAtomically(folder() / "no-folder" / "file", "x").code(), Code::ioError);
}

TEST_F(FsTest, AFailedWriteSyncOrRenameKeepsTheOldFileWholeAndAFailedFolderSyncDoesNot) {
  using Step = testing::FailingFileCalls::Step;
  struct Case {
    const char* what;
    Step step;
    int error;
    bool replaced;
  };
  const Case cases[] = {
      {"disk full while writing", Step::write, ENOSPC, false},
      {"the file's fsync fails", Step::fsyncFile, EIO, false},
      {"the rename fails", Step::rename, EACCES, false},
      // The new content is in place once renamed; only its durability is in doubt.
      {"the folder's fsync fails", Step::fsyncFolder, EIO, true},
  };
  const fs::path file = folder() / "defaults.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(file, "old");
    Status status;
    {
      testing::FailingFileCalls failing(c.step, c.error);
      status = writeFileAtomically(file, "new");
    }
    if (c.replaced) {
      EXPECT_TRUE(status.ok()) << status.toString();
      EXPECT_EQ(content(file), "new");
    } else {
      EXPECT_EQ(status.code(), Code::ioError);
      EXPECT_EQ(status.detail(), c.error);
      EXPECT_EQ(content(file), "old");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"defaults.json"});
  }
  // Out of scope, the system's calls are back.
  EXPECT_TRUE(writeFileAtomically(file, "later").ok());
}

TEST_F(FsTest, OnlyOverARegularFileLeavesAnythingElseAsItIs) {
  const fs::path target = folder() / "target";
  write(target, "target");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string what;  // empty: written
  };
  const std::vector<Case> cases = {
      {"new", [](const fs::path&) {}, ""},
      {"regular", [this](const fs::path& p) { write(p, "old"); }, ""},
      {"link", [&](const fs::path& p) { fs::create_symlink(target, p); }, "a symbolic link"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, "a symbolic link"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder() / c.name;
    c.make(path);
    const Status status = writeFileAtomically(path, "picture", {.onlyOverRegularFile = true});
    if (c.what.empty()) {
      EXPECT_TRUE(status.ok()) << status.toString();
      EXPECT_EQ(content(path), "picture");
      continue;
    }
    EXPECT_EQ(status.code(), Code::invalidValue);
    EXPECT_EQ(status.message(), path.string() + " is " + c.what + ", not a regular file");
    EXPECT_EQ(fs::symlink_status(path).type() == fs::file_type::regular, false);
  }
  EXPECT_EQ(content(target), "target") << "a link's target is never written";
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling link", "fifo", "folder", "link", "new", "regular", "target"}));
}

TEST_F(FsTest, OnlyOverARegularFileLooksAgainBeforeTheRename) {
  // While the temporary file is written, another process puts something else at the path.
  static std::function<void()> swap;
  static const FileSystemCalls kSwapping{
      [](int fd, const void* data, std::size_t size) -> ssize_t {
        if (swap) std::exchange(swap, nullptr)();
        return systemFileCalls().write(fd, data, size);
      },
      systemFileCalls().fsync, systemFileCalls().rename};
  struct Case {
    const char* name;
    bool regularBefore;
    std::function<void()> change;
  };
  const fs::path path = folder() / "w.png";
  const std::vector<Case> cases = {
      {"a FIFO in place of the file", true,
       [&] {
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       }},
      {"a link where there was none", false, [&] { fs::create_symlink("/etc/hostname", path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (c.regularBefore) write(path, "old");
    swap = c.change;
    Status status;
    {
      ScopedFileSystemCalls scope(kSwapping);
      status = writeFileAtomically(path, "picture", {.onlyOverRegularFile = true});
    }
    EXPECT_EQ(status.code(), Code::invalidValue) << status.toString();
    EXPECT_NE(fs::symlink_status(path).type(), fs::file_type::regular);
    EXPECT_EQ(names(), std::vector<std::string>{"w.png"}) << "no temporary file is left";
  }
}

TEST_F(FsTest, AnUnusableFileIsMovedAsideUnderAFreeNameOnly) {
  const fs::path file = folder() / "NetworkService.oq";
  write(file, "first");
  fs::permissions(file, fs::perms(0644));
  auto moved = moveAside(file, ".undecodable");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->filename(), "NetworkService.oq.undecodable");
  EXPECT_EQ(modeOf(*moved), 0600u);

  write(file, "second");
  write(folder() / "NetworkService.oq.undecodable-2", "someone else's");
  moved = moveAside(file, ".undecodable");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->filename(), "NetworkService.oq.undecodable-3");
  EXPECT_EQ(content(folder() / "NetworkService.oq.undecodable"), "first");
  EXPECT_EQ(content(folder() / "NetworkService.oq.undecodable-2"), "someone else's");
  EXPECT_EQ(content(*moved), "second");
  EXPECT_FALSE(fs::exists(file));

  // Another process moved it first.
  EXPECT_EQ(statusOf(moveAside(file, ".undecodable")).code(), Code::notFound);
}

TEST_F(FsTest, FoldersAreMadeWithTheirModeAndAnExactModeWhenAsked) {
  const mode_t oldMask = ::umask(0);
  const fs::path nested = folder() / "a" / "b" / "Keychain";
  ASSERT_TRUE(ensureFolder(nested).ok());
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_EQ(modeOf(folder() / "a"), 0700u);

  fs::permissions(nested, fs::perms(0755));
  ASSERT_TRUE(ensureFolder(nested).ok());
  EXPECT_EQ(modeOf(nested), 0755u);  // left as it is
  ASSERT_TRUE(ensureFolder(nested, 0700, /*exactMode=*/true).ok());
  EXPECT_EQ(modeOf(nested), 0700u);
  ::umask(oldMask);

  write(folder() / "plain", "x");
  EXPECT_EQ(ensureFolder(folder() / "plain").code(), Code::unavailable);
  EXPECT_EQ(ensureFolder(folder() / "plain" / "below").code(), Code::unavailable);
  EXPECT_EQ(ensureFolder("").code(), Code::unavailable);
}

TEST_F(FsTest, LocksExcludeEachOtherUntilReleased) {
  const fs::path lockFile = folder() / "file.lock";
  FileLock first = FileLock::acquire(lockFile);
  ASSERT_TRUE(first.locked());
  EXPECT_TRUE(first.status().ok());
  EXPECT_EQ(FileLock::tryAcquire(lockFile).status().code(), Code::busy);
  EXPECT_EQ(FileLock::acquireWithin(lockFile, std::chrono::milliseconds(20)).status().code(), Code::busy);
  EXPECT_EQ(FileLock::tryAcquire(lockFile, FileLock::Mode::shared).status().code(), Code::busy);

  FileLock moved = std::move(first);
  EXPECT_FALSE(first.locked());  // NOLINT(bugprone-use-after-move): a moved-from lock holds nothing
  EXPECT_EQ(FileLock::tryAcquire(lockFile).status().code(), Code::busy);
  moved.release();
  EXPECT_FALSE(moved.locked());
  EXPECT_TRUE(FileLock::tryAcquire(lockFile).locked());
  EXPECT_EQ(modeOf(lockFile), 0600u);

  // Readers share; a writer waits for them all.
  FileLock reader1 = FileLock::tryAcquire(lockFile, FileLock::Mode::shared);
  FileLock reader2 = FileLock::tryAcquire(lockFile, FileLock::Mode::shared);
  EXPECT_TRUE(reader1.locked());
  EXPECT_TRUE(reader2.locked());
  EXPECT_EQ(FileLock::tryAcquire(lockFile).status().code(), Code::busy);
  reader1.release();
  reader2.release();
  EXPECT_TRUE(FileLock::tryAcquire(lockFile).locked());

  EXPECT_EQ(FileLock::tryAcquire(folder() / "no-folder" / "x.lock").status().code(), Code::ioError);
  ASSERT_EQ(::mkfifo((folder() / "fifo.lock").c_str(), 0600), 0);
  FileLock onFifo = FileLock::tryAcquire(folder() / "fifo.lock");  // never blocks in open()
  EXPECT_NE(onFifo.status().code(), Code::busy);
}

}  // namespace
}  // namespace lexora::platform
