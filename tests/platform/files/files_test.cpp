// Shared files: reading only regular files, replacing files in one step, locks, bounded JSON.
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lexora::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lexora-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path folder_;
};

TEST_F(FilesTest, OnlyRegularFilesAreRead) {
  const fs::path file = folder_ / "file";
  write(file, "content");
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder_ / "folder");
  fs::create_symlink(file, folder_ / "link");
  fs::create_symlink("/dev/zero", folder_ / "device");

  struct Case {
    const char* name;
    ReadOptions options;
    FileRead::Status status;
  };
  const Case cases[] = {
      {"file", {}, FileRead::Status::ok},
      {"missing", {}, FileRead::Status::missing},
      {"fifo", {}, FileRead::Status::notRegular},
      {"folder", {}, FileRead::Status::notRegular},
      {"device", {}, FileRead::Status::notRegular},
      {"link", {}, FileRead::Status::ok},
      {"link", {.followLinks = false}, FileRead::Status::notRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileRead read = readRegularFile(folder_ / c.name, c.options);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.content, c.status == FileRead::Status::ok ? "content" : "");
  }
}

TEST_F(FilesTest, AnAtomicWriteReplacesTheFileWithMode0600AndLeavesNoTemporaryFile) {
  const fs::path file = folder_ / "queue.json";
  write(file, "old");
  fs::permissions(file, fs::perms(0644));
  ASSERT_EQ(writeFileAtomically(file, "new"), 0);
  EXPECT_EQ(readRegularFile(file).content, "new");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_EQ(names(), std::vector<std::string>{"queue.json"});

  // What a killed writer left is cleared only when asked (the caller holds the writers' lock).
  write(folder_ / ".queue.json.tmp-AbC123", "half");
  write(folder_ / ".queue.json.tmp-short", "other");
  write(folder_ / ".other.json.tmp-AbC123", "other");
  ASSERT_EQ(writeFileAtomically(file, "newer"), 0);
  EXPECT_TRUE(fs::exists(folder_ / ".queue.json.tmp-AbC123"));
  ASSERT_EQ(writeFileAtomically(file, "newest", {.clearStale = true}), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{".other.json.tmp-AbC123", ".queue.json.tmp-short", "queue.json"}));
  EXPECT_EQ(readRegularFile(file).content, "newest");

  EXPECT_NE(writeFileAtomically(folder_ / "no-folder" / "file", "x"), 0);
}

TEST_F(FilesTest, LocksExcludeEachOtherUntilReleased) {
  const fs::path lockFile = folder_ / "file.lock";
  FileLock first = FileLock::acquire(lockFile);
  ASSERT_TRUE(first.locked());
  EXPECT_EQ(FileLock::tryAcquire(lockFile).status(), FileLock::Status::busy);
  EXPECT_EQ(FileLock::acquireWithin(lockFile, std::chrono::milliseconds(20)).status(), FileLock::Status::busy);

  FileLock moved = std::move(first);
  EXPECT_EQ(FileLock::tryAcquire(lockFile).status(), FileLock::Status::busy);
  moved.release();
  EXPECT_TRUE(FileLock::tryAcquire(lockFile).locked());
  EXPECT_EQ(fs::status(lockFile).permissions(), fs::perms(0600));

  EXPECT_EQ(FileLock::tryAcquire(folder_ / "no-folder" / "x.lock").status(), FileLock::Status::error);
  ASSERT_EQ(::mkfifo((folder_ / "fifo.lock").c_str(), 0600), 0);
  FileLock onFifo = FileLock::tryAcquire(folder_ / "fifo.lock");  // never blocks in open()
  EXPECT_NE(onFifo.status(), FileLock::Status::busy);
}

TEST(JsonDepth, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    int limit;
    bool deeper;
  };
  const Case cases[] = {
      {"[]", 1, false},
      {"[[]]", 1, true},
      {R"({"a": {"b": [1]}})", 3, false},
      {R"({"a": {"b": [1]}})", 2, true},
      {R"(["[[[[", "{{{{"])", 1, false},
      {R"(["\"[[[", 1])", 1, false},
      {R"(["\\", [1]])", 1, true},
      {"]]]]][[", 2, false},
      {std::string(300, '[') + std::string(300, ']'), kMaxJsonDepth, true},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), kMaxJsonDepth, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(jsonNestsDeeperThan(c.text, c.limit), c.deeper);
  }
}

TEST(JsonDepth, TooDeepTextDoesNotParse) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(parseJson(deep).is_discarded());
  EXPECT_TRUE(parseJson<nlohmann::ordered_json>("{\"a\": " + deep + "}").is_discarded());
  EXPECT_EQ(parseJson(R"({"a": [1, {"b": null}]})")["a"][0], 1);
  EXPECT_TRUE(parseJson("{").is_discarded());
}

}  // namespace
}  // namespace lexora::platform
