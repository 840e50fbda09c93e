// The offline queue as a user meets it: real LexoraAction, LexoraShare and LexoraIntents processes
// on one simulated device, against the local service with its fault rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/device_with_service.h"
#include "platform/containers/bundle.h"
#include "platform/fs/fs.h"
#include "shared/service/offline/offline_queue.h"

namespace lexora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kAction = LEXORA_ACTION_EXE;
const std::string kShare = LEXORA_SHARE_EXE;
const std::string kIntents = LEXORA_INTENTS_EXE;
const std::string kSave = "/api/v18/save/";

class OfflineEndToEnd : public DeviceWithService {
 protected:
  Outcome sheet(const std::string& exe, const std::string& url, const std::string& input) {
    return run({exe, "--url", url}, env_, input);
  }
  Outcome save(const std::string& url) { return run({kIntents, "handle", "--article-url", url}, env_); }
  // Saves each URL through its own LexoraIntents process, all at once.
  std::vector<Outcome> saveAtOnce(const std::vector<std::string>& urls) {
    std::vector<std::tuple<pid_t, int, int>> children;
    for (const auto& url : urls) {
      int out = -1;
      int err = -1;
      children.emplace_back(spawn({kIntents, "handle", "--article-url", url}, env_, &out, &err), out, err);
    }
    std::vector<Outcome> outcomes;
    for (auto [pid, out, err] : children) outcomes.push_back(finish(pid, out, err));
    return outcomes;
  }
  fs::path queueFile(std::string_view bundle) {
    return platform::Containers(home_).documentsFolder(bundle).value_or(fs::path()) / "NetworkService.oq";
  }
  std::vector<Json> journal() {
    const Json requests = control("requests")["requests"];
    return std::vector<Json>(requests.begin(), requests.end());
  }
  // The URLs of the saves that the service answered 200, in the order it received them.
  std::multiset<std::string> savedUrls() {
    std::multiset<std::string> urls;
    for (const Json& r : journal()) {
      if (r.value("path", "") != kSave || r["status"] != 200) continue;
      urls.insert(Json::parse(r.value("body", ""), nullptr, false).value("url", ""));
    }
    return urls;
  }
  Json item(const std::string& url) {
    const Json queue = control("queue");
    for (const Json& item : queue["items"]) {
      if (item.value("url", "") == url) return item;
    }
    return Json();
  }
};

// The action extension tags an item "old" while its update is dropped in transport (kept in
// LexoraAction's queue); the share extension then tags it "new" and archives it. The next run of
// LexoraAction leaves the old update out as superseded: the service keeps the newer edit.
TEST_F(OfflineEndToEnd, AnOlderUpdateReplayedByAnotherExecutableNeverUndoesANewerOne) {
  signIn();
  const std::string url = "https://example.org/contested";
  // Every update of the action extension's run is dropped, so the old one stays queued there.
  fault({{"path", "/api/v18/save/*"}, {"method", "PUT"}, {"drop", true}, {"count", 100}});
  auto r = sheet(kAction, url, "wait 1\ntap addTagsButton\ntype old,\ntap doneTapped\n");
  ASSERT_EQ(r.status, 0) << r.err;
  back();
  ASSERT_FALSE(readQueueFiles(queueFile(platform::kActionBundleIdentifier)).empty()) << "the old update waits";

  r = sheet(kShare, url, "wait 1\ntap addTagsButton\ntype new,\ntap doneTapped\ntap archiveButton\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(item(url)["library_state"], 2);
  const std::size_t before = journal().size();

  // The next run of the action extension: its pass finds the old update superseded.
  r = sheet(kAction, "https://example.org/another", "wait 1\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("left out as superseded"), std::string::npos) << r.err;
  const auto all = journal();
  for (std::size_t i = before; i < all.size(); ++i) {
    EXPECT_FALSE(all[i].value("method", "") == "PUT") << "no update went out after the newer one: " << all[i].dump();
  }
  EXPECT_EQ(item(url)["library_state"], 2);
  EXPECT_EQ(item(url)["tags"], Json::parse(R"(["new"])"));
  EXPECT_TRUE(readQueueFiles(queueFile(platform::kActionBundleIdentifier)).empty());
}

// An analytics endpoint that answers 429 every time and a reader view dropped every time hold
// back none of the saves queued with them: the first run online delivers every save.
TEST_F(OfflineEndToEnd, SavesQueuedBehindRefusedEventsAndDroppedReaderViewsGoInTheFirstRunOnline) {
  signIn();
  away();
  const std::vector<std::string> urls = {"https://example.org/s1", "https://example.org/s2", "https://example.org/s3"};
  for (const auto& url : urls) ASSERT_EQ(sheet(kShare, url, "").status, 0);
  const auto queued = readQueueFiles(queueFile(platform::kShareBundleIdentifier));
  ASSERT_EQ(queued.size(), 12u) << "a save, a reader view and two events each";

  back();
  fault({{"path", "/api/v18/track/"}, {"status", 429}, {"count", 100000}});
  fault({{"path", "/api/v18/reader_view/"}, {"drop", true}, {"count", 100000}});
  ASSERT_EQ(sheet(kShare, "https://example.org/online", "").status, 0);
  const auto saved = savedUrls();
  for (const auto& url : urls) EXPECT_EQ(saved.count(url), 1u) << url;
  std::size_t saves = 0;
  for (const NetworkRequest& request : readQueueFiles(queueFile(platform::kShareBundleIdentifier))) {
    saves += requestKindOf(request) == RequestKind::save;
    EXPECT_EQ(request.failedPasses, 0) << request.url << ": 429 and no answer never count";
  }
  EXPECT_EQ(saves, 0u);
}

// Shortcuts at once on a large queue, the service away: every save is queued. While a stopped
// process holds the queue's lock, each save is kept beside the queue and taken in later; the
// next run online delivers each once.
TEST_F(OfflineEndToEnd, NoSaveIsDroppedUnderContention) {
  signIn();
  const fs::path file = queueFile(platform::kIntentsBundleIdentifier);
  std::vector<NetworkRequest> events;
  for (int i = 0; i < 800; ++i) {
    events.push_back(NetworkRequest::make("POST", service_->root() + "/api/v18/track/",
                                          std::map<std::string, std::string>{{"Content-type", "application/json"}},
                                          "{\"event_name\":\"Widget Refresh\"}"));
  }
  ASSERT_TRUE(platform::writeFileAtomically(file, encodeOfflineQueue(events).text).ok());
  away();
  std::vector<std::string> urls;
  for (int i = 0; i < 12; ++i) urls.push_back("https://example.org/busy-" + std::to_string(i));
  for (const auto& outcome : saveAtOnce(urls)) {
    EXPECT_EQ(outcome.out, "code=5 failure\n") << outcome.err;
    EXPECT_EQ(outcome.err.find("not queued"), std::string::npos) << outcome.err;
  }
  std::size_t saves = 0;
  for (const NetworkRequest& request : readQueueFiles(file)) saves += requestKindOf(request) == RequestKind::save;
  EXPECT_EQ(saves, urls.size());

  // A stopped process holds the lock: the saves wait beside the queue, synced, and are told queued.
  const fs::path inbox = file.string() + ".inbox";
  const auto keptNow = [&] {
    std::error_code error;
    std::ptrdiff_t n = 0;
    for (auto it = fs::directory_iterator(inbox, error); !error && it != fs::directory_iterator(); it.increment(error)) ++n;
    return n;
  };
  const auto keptBefore = keptNow();  // what the lock waits above left there, if any
  platform::FileLock stuck = platform::FileLock::acquire(fs::path(file.string() + ".lock"));
  ASSERT_TRUE(stuck.locked());
  std::vector<std::string> kept;
  for (int i = 0; i < 4; ++i) kept.push_back("https://example.org/kept-" + std::to_string(i));
  for (const auto& outcome : saveAtOnce(kept)) {
    EXPECT_EQ(outcome.out, "code=5 failure\n") << outcome.err;
    EXPECT_NE(outcome.err.find("kept beside the queue"), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(keptNow(), keptBefore + 4);
  stuck.release();

  back();
  EXPECT_EQ(save("https://example.org/online").out, "code=4 success\n");
  const auto saved = savedUrls();
  for (const auto& list : {urls, kept}) {
    for (const auto& url : list) EXPECT_EQ(saved.count(url), 1u) << url;
  }
}

}  // namespace
}  // namespace lexora::testing
