// A process writing the shared defaults and the offline queue is killed with SIGKILL at random
// moments: each file then holds the old or the new complete content, never a part, and what a
// killed write left behind is cleared by the next write.
#include <gtest/gtest.h>
#include <stdlib.h>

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

namespace lexora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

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
    char ready = 0;
    ASSERT_EQ(::read(out, &ready, 1), 1) << "the writer wrote its first pair";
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

    const auto queue = platform::readRegularFile(queueFile);
    ASSERT_TRUE(queue.ok());
    const Json entries = Json::parse(queue->bytes, nullptr, false);
    ASSERT_TRUE(entries.is_array()) << queue->bytes.substr(0, 200);
    EXPECT_GE(entries.size(), lastQueued);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::size_t seq = i + 1;
      ASSERT_EQ(entries[i]["uuid"], "U-" + std::to_string(seq));
      ASSERT_EQ(entries[i]["url"], "https://api.lexora.app/r/" + std::to_string(seq));
      const auto body = platform::base64Decode(entries[i].value("body", ""));
      ASSERT_TRUE(body);
      ASSERT_EQ(body->size(), seq % 3000);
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
