// A process writing the shared defaults and the offline queue is killed with SIGKILL at random
// moments: each file then holds the old or the new complete content, never a part (the queue's
// journal at most a change cut off, which is not read), and what a killed write left behind is
// cleared by the next write.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/temp_folder.h"
#include "common/processes.h"
#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"
#include "platform/fs/fs.h"
#include "platform/security/codec.h"
#include "shared/service/offline/offline_queue.h"

namespace lexora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Reads one byte of `fd` within kProcessPatience; false (with a failure that says so) when none
// came by then or the pipe closed first.
bool readOneByte(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kProcessPatience;
  for (;;) {
    timeval left{};
    if (!timeLeft(deadline, left)) {
      ADD_FAILURE() << "the writer did not write its first pair within " << kProcessPatience.count() << " s";
      return false;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    const int ready = ::select(fd + 1, &set, nullptr, nullptr, &left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ADD_FAILURE() << "waiting for the writer failed: " << std::strerror(errno);
      return false;
    }
    if (ready == 0) continue;
    char byte = 0;
    if (::read(fd, &byte, 1) == 1) return true;
    ADD_FAILURE() << "the writer ended before it wrote its first pair";
    return false;
  }
}

std::size_t temporaryFilesOf(const fs::path& file) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    n += platform::isTemporaryFileOf(file, entry.path().filename().string());
  }
  return n;
}

TEST(CrashConsistency, AKilledWriterLeavesOldOrNewCompleteFiles) {
  const lexora::testing::TempFolder folder("lexora-crash");
  const fs::path root = folder.path();
  const fs::path queueFile = root / "queue" / "NetworkService.oq";
  fs::create_directories(queueFile.parent_path());
  const fs::path defaultsFile =
      platform::UserDefaults::open(platform::Containers(root), platform::kAppGroupIdentifier,
                                   platform::kActionBundleIdentifier)
          ->file();

  std::mt19937 random(20240501);
  std::int64_t lastN = 0;
  std::size_t lastQueued = 0;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int out = -1;
    const pid_t child = spawn({LEXORA_CRASH_WRITER, root.string(), queueFile.string()}, childEnvironment({}), &out);
    ASSERT_GT(child, 0);
    if (!readOneByte(out)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ::close(out);
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "killed, not ended by itself";

    const auto defaults = platform::readRegularFile(defaultsFile);
    ASSERT_TRUE(defaults.ok());
    const Json document = Json::parse(defaults->bytes, nullptr, false);
    ASSERT_TRUE(document.is_object()) << defaults->bytes.substr(0, 200);
    const Json& state = document["state"];
    const std::int64_t n = state["n"].get<std::int64_t>();
    EXPECT_GE(n, lastN);
    EXPECT_EQ(state["check"], n * 7919 % 1000003);
    EXPECT_EQ(state["pad"].get<std::string>().size(), static_cast<std::size_t>(n % 2000));
    lastN = n;

    // The queue file and its journal: every entry the writer was told is queued, whole.
    ASSERT_TRUE(platform::readRegularFile(queueFile).ok());
    const std::vector<NetworkRequest> entries = readQueueFiles(queueFile);
    EXPECT_GE(entries.size(), lastQueued);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::size_t seq = i + 1;
      ASSERT_EQ(entries[i].uuid, "U-" + std::to_string(seq));
      ASSERT_EQ(entries[i].url, "https://api.lexora.app/r/" + std::to_string(seq));
      ASSERT_TRUE(entries[i].body);
      ASSERT_EQ(entries[i].body->size(), seq % 3000);
    }
    lastQueued = entries.size();

    // At most the one temporary file of the write that was cut off: the earlier ones are gone.
    EXPECT_LE(temporaryFilesOf(defaultsFile), 1u);
    EXPECT_LE(temporaryFilesOf(queueFile), 1u);
  }
  EXPECT_GT(lastN, kRounds) << "the writer got on between kills";

  // The next write of each file clears what the last kill left.
  auto defaults = platform::UserDefaults::open(platform::Containers(root), platform::kAppGroupIdentifier,
                                               platform::kActionBundleIdentifier);
  ASSERT_TRUE(defaults->set("after", 1).ok());
  EXPECT_EQ(temporaryFilesOf(defaultsFile), 0u);
}

}  // namespace
}  // namespace lexora::testing
