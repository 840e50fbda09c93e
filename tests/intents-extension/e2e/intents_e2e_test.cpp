// End to end: the real local service, the containing-app helper and the LexoraIntents
// executable, each a process of its own on one simulated device (common/device_with_service.h).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "common/device_with_service.h"
#include "common/lock_holder.h"
#include "platform/fs/fs.h"

namespace lexora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs the intents executable as a child process against a local service, then judges the result
// from three sides: the child's output and exit status, the service's control API, and the queue
// file and login stored on disk. The races are staged through gates. A test installs a fault rule
// that holds a request, spawns a child, waits until the gate reports the request, changes
// something meanwhile, opens the gate and only then collects the child. That order matters,
// because finishing a child whose request is still held would just wait for it. Article URLs
// travel in the JSON body of a save, while its request path is the same for all of them.
const std::string kSave = "/api/v18/save/";
const std::string kRefresh = "/api/v18/token/refresh/";
const std::string kRevoke = "/api/v18/token/revoke/";

// GoogleTest builds a new fixture for each test, so the folder, the service and its journal start
// afresh. That is why tests can compare request counts with absolute numbers instead of
// differences, unless they make several rounds themselves.
class IntentsEndToEnd : public DeviceWithService {
 protected:
  // Uses the environment made in SetUp, so successive runs share one home folder and one API root:
  // what one run leaves in the queue file is there for the next. It blocks until the child has
  // ended.
  Outcome intents(std::vector<std::string> args) {
    args.insert(args.begin(), LEXORA_INTENTS_EXE);
    return run(args, env_);
  }
  // Saves each URL through its own LexoraIntents process, all at once.
  std::vector<Outcome> saveAtOnce(const std::vector<std::string>& urls) {
    // Every child is started before the first is waited for; calling finish() inside the first
    // loop would run them one after another and remove the contention. Outcomes come back in the
    // order of `urls`, not in the order the children ended.
    std::vector<std::tuple<pid_t, int, int>> children;
    for (const auto& url : urls) {
      int out = -1;
      int err = -1;
      const pid_t pid = spawn({LEXORA_INTENTS_EXE, "handle", "--article-url", url}, env_, &out, &err);
      children.emplace_back(pid, out, err);
    }
    std::vector<Outcome> outcomes;
    for (auto [pid, out, err] : children) outcomes.push_back(finish(pid, out, err));
    return outcomes;
  }
  Outcome save(const std::string& url) { return intents({"handle", "--article-url", url}); }
  // Asks the service what it holds in its libraries. The offline queue on disk is a different
  // thing, read by queueJson() and queueFileUrls().
  std::vector<std::string> queuedUrls() {
    std::vector<std::string> urls;
    const Json queue = control("queue");
    for (const auto& item : queue["items"]) urls.push_back(item.value("url", ""));
    return urls;
  }
  // Counts requests whatever their answer, so a save refused with 401 and then repeated counts as
  // two. The comparison yields a bool, which adds 0 or 1.
  int requestsTo(const std::string& path) {
    int n = 0;
    const Json journal = control("requests");
    for (const auto& r : journal["requests"]) n += r.value("path", "") == path;
    return n;
  }
  // How many requests of the service's journal match.
  int journalCount(const std::function<bool(const Json&)>& match) {
    // `match` also sees requests that have not been answered yet; their status is null, so a test
    // can tell a request that has merely arrived from one that has ended.
    int n = 0;
    const Json journal = control("requests");
    for (const auto& r : journal["requests"]) n += match(r);
    return n;
  }
  // Waits (60 s at most) until `times` requests of the journal match.
  bool journalShows(const std::function<bool(const Json&)>& match, int times) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The journal is counted before the clock is checked, so the condition is tested at least
    // once. More matches than `times` also satisfy the wait.
    while (journalCount(match) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The URLs of the saves that the service answered 200, in the order it received them.
  std::vector<std::string> savedUrls() {
    std::vector<std::string> urls;
    const Json journal = control("requests");
    for (const auto& r : journal["requests"]) {
      // A null status differs from 200 as well, so a save still held at a gate is left out just
      // like a refused one.
      if (r.value("path", "") != kSave || r["status"] != 200) continue;
      urls.push_back(Json::parse(r.value("body", ""), nullptr, false).value("url", ""));
    }
    return urls;
  }
  fs::path queueFile() {
    // If the Documents folder cannot be determined, the empty fallback leaves a bare relative file
    // name.
    auto folder = platform::Containers(home_).documentsFolder(platform::kIntentsBundleIdentifier);
    return folder.value_or(fs::path()) / "NetworkService.oq";
  }
  // Reads the file without taking its lock. A missing, empty or half-written file parses to a
  // discarded value instead of throwing, and a discarded value is not equal to an empty array. So
  // comparing the result with Json::array() demands a file that really holds an empty list, not
  // just the absence of entries.
  Json queueJson() {
    std::ifstream in(queueFile());
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
  }
  // Waits (60 s at most) until the queue file holds an entry that a process is sending.
  bool someoneIsSending() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json queue = queueJson();
      // The file may not exist yet, or may be caught in the middle of a change, so anything but an
      // array means look again. An entry's "sender" key marks it as being sent.
      if (queue.is_array()) {
        for (const auto& entry : queue) {
          if (entry.contains("sender")) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // How many times the service received a save of `url`.
  int savesOf(const std::string& url) {
    // Counts attempts, not successes: dropped or refused saves are included if the journal has
    // them, unlike in savedUrls(). A save refused twice with 401 and then accepted gives 3.
    int n = 0;
    const Json journal = control("requests");
    for (const auto& r : journal["requests"]) {
      if (r.value("path", "") == kSave && Json::parse(r.value("body", ""), nullptr, false).value("url", "") == url) ++n;
    }
    return n;
  }
  // The emails of the accounts whose libraries hold `url`.
  std::vector<std::string> librariesHolding(const std::string& url) {
    std::vector<std::string> emails;
    // One email is returned per matching item, so a URL stored twice in one library appears twice.
    // Comparing with a one-element list therefore checks both the owner and that there is no
    // duplicate.
    const Json items = control("queue")["items"];
    for (const auto& item : items) {
      if (item.value("url", "") == url) emails.push_back(item.value("email", ""));
    }
    return emails;
  }
  // Waits (60 s at most) until the service's gate `name` holds `held` requests.
  bool gateHolds(const std::string& name, int held) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const Json gates = control("gates");
      for (const auto& gate : gates["gates"]) {
        // At least `held` requests are enough. A gate that the service does not list yet simply
        // does not match, and the loop asks again.
        if (gate.value("name", "") == name && gate.value("held", 0) >= held) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void openGate(const std::string& name) { post("gates/open", {{"name", name}}); }
  // The account id of the stored login; -1 when none is stored.
  std::int64_t storedAccount() {
    // `dictionary` and `id` point into `login`, which has to stay alive until the value is copied
    // out. A login that is no dictionary, lacks the key or holds something other than an integer
    // also gives -1.
    auto login = sharedDefaults()->get("CurrentLogin");
    const auto* dictionary = login ? login->get<platform::PlistDictionary>() : nullptr;
    if (!dictionary || !dictionary->count("account_id")) return -1;
    const auto* id = dictionary->at("account_id").get<std::int64_t>();
    return id ? *id : -1;
  }
  std::vector<std::string> queueFileUrls() {
    std::vector<std::string> urls;
    for (const auto& entry : queueJson()) {
      // This is the address of the request, the service root plus the save path, not the article's
      // URL. All saves queued for one service give the same string, so the list is useful for
      // counting entries and telling roots apart; the articles differ in "body".
      auto url = entry.value("url", "");
      urls.push_back(url);
    }
    return urls;
  }
};

TEST_F(IntentsEndToEnd, SignedInSaveReachesTheQueue) {
  signIn();
  EXPECT_EQ(intents({"confirm"}).out, "code=1 ready\n");
  auto r = save("https://example.org/essay");
  EXPECT_EQ(r.out, "code=4 success\n");
  EXPECT_EQ(r.status, 0);
  // Comparing the whole list also shows that the confirm request before it saved nothing.
  EXPECT_EQ(queuedUrls(), std::vector<std::string>{"https://example.org/essay"});
}

// A few rows of the handler's login x URL table, through the executable (the whole table is the
// handler's test).
TEST_F(IntentsEndToEnd, CommandLineContract) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, "no request given"},
      {{"save"}, "unknown request 'save'"},
      {{"handle", "--article-url"}, "--article-url needs a value"},
      {{"confirm", "--article-url", "https://example.org/a"}, "unknown option '--article-url' for confirm"},
      {{"handle", "--url", "https://example.org/a"}, "unknown option '--url' for handle"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = intents(c.args);
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    // The message must be followed directly by the usage text, so extra words after it fail too.
    // For no arguments the error output has to contain "LexoraIntents: no request given", a line
    // break and "usage: LexoraIntents confirm".
    EXPECT_NE(outcome.err.find("LexoraIntents: " + c.err + "\nusage: LexoraIntents confirm"), std::string::npos)
        << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
  }
  const Outcome help = intents({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, which makes this a starts-with test.
  EXPECT_EQ(help.out.rfind("usage: LexoraIntents confirm", 0), 0u) << help.out;
  EXPECT_EQ(requestsTo(kSave), 0);
}

TEST_F(IntentsEndToEnd, StoredLoginsAndArticleUrls) {
  struct Row {
    const char* label;
    const char* stored;  // JSON written under "CurrentLogin"; null: none; "signed-in": a real sign-in
    std::optional<std::string> url;
    const char* out;
    int status;
    int saves;       // saves the service receives
    bool signedOut;  // the process signed out
  };
  const Row rows[] = {
      {"a full login", "signed-in", "https://example.org/a", "code=4 success\n", 0, 1, false},
      // No access token: the save meets a 401 and, with no refresh token stored, signs out.
      {"an empty dictionary", "{}", "https://example.org/a", "code=5 failure\n", 1, 1, true},
      {"none", nullptr, "https://example.org/a", "code=5 failure\n", 1, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto defaults = sharedDefaults();
    // The rows share one device, so the login left by the row before must go first; otherwise the
    // row without a login would run with an older one.
    ASSERT_TRUE(defaults->remove("CurrentLogin").ok());
    // "signed-in" is a marker and not JSON, so it has to be recognised before the branch that
    // parses the text.
    if (row.stored && std::string_view(row.stored) == "signed-in") {
      signIn();
    } else if (row.stored) {
      ASSERT_TRUE(defaults->set("CurrentLogin", *platform::fromJson(Json::parse(row.stored))).ok());
    }
    // The journal keeps growing across rows, so each row counts from its own baseline. The first
    // two rows send one save each, so the third starts at 2 and must still find 2, a difference of
    // 0.
    const int saves = requestsTo(kSave);
    std::vector<std::string> args{"handle"};
    if (row.url) args.insert(args.end(), {"--article-url", *row.url});
    auto r = intents(args);
    EXPECT_EQ(r.out, row.out) << r.err;
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(requestsTo(kSave) - saves, row.saves);
    // Without a stored login there is nothing to sign out of, so the last row skips this check.
    if (row.stored) {
      EXPECT_EQ(signedIn(), !row.signedOut);
    }
  }
}

TEST_F(IntentsEndToEnd, ExpiredTokenIsRefreshedOnce) {
  signIn();
  post("tokens/expire");
  EXPECT_EQ(save("https://example.org/b").out, "code=4 success\n");
  EXPECT_EQ(requestsTo(kRefresh), 1);
  // The first attempt is refused for the expired token and the second follows the refresh. The
  // service saw two requests, yet the library check below allows only one item.
  EXPECT_EQ(requestsTo(kSave), 2);
  EXPECT_EQ(queuedUrls(), std::vector<std::string>{"https://example.org/b"});
  EXPECT_TRUE(signedIn());
}

TEST_F(IntentsEndToEnd, ForbiddenSignsOut) {
  signIn();
  // The rule covers only the save path, so the revoke request of the sign-out still reaches the
  // service normally. A 403 ends the login, whereas the expired token in the test above leads to a
  // refresh.
  fault({{"path", kSave}, {"status", 403}, {"count", 1}});
  EXPECT_EQ(save("https://example.org/c").out, "code=5 failure\n");
  EXPECT_FALSE(signedIn());
  EXPECT_EQ(requestsTo(kRevoke), 1);
}

TEST_F(IntentsEndToEnd, ServiceDownLeavesTheSaveInTheOfflineQueue) {
  signIn();
  // stop() ends the process, while away() keeps it running and drops connections. With the service
  // gone there is no journal to ask, so the rest of the test relies on the output and the queue
  // file.
  service_->stop();
  EXPECT_EQ(save("https://example.org/later").out, "code=5 failure\n");
  std::ifstream in(queueFile());
  std::stringstream text;
  text << in.rdbuf();
  auto queue = Json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(queue.is_array()) << text.str();
  ASSERT_EQ(queue.size(), 1U);
  EXPECT_EQ(queue[0]["method"], "POST");
  EXPECT_NE(queue[0]["url"].get<std::string>().find(kSave), std::string::npos);
  // The raw text is searched rather than one field, so an authorization header kept under any key
  // would be found.
  EXPECT_EQ(text.str().find("Bearer"), std::string::npos);
}

TEST_F(IntentsEndToEnd, SavesQueuedWhileTheServiceWasAwayAreDeliveredByTheNextRunOnceOldestFirst) {
  signIn();
  away();
  const std::vector<std::string> queued = {"https://example.org/q1", "https://example.org/q2",
                                           "https://example.org/q3"};
  // The runs follow one another, so the order of `queued` is also the order in which the saves
  // were made, which the delivery check depends on.
  for (const auto& url : queued) EXPECT_EQ(save(url).out, "code=5 failure\n") << url;
  ASSERT_EQ(queueJson().size(), 3u);

  back();
  EXPECT_EQ(save("https://example.org/now").out, "code=4 success\n");
  std::vector<std::string> delivered;
  for (const auto& url : savedUrls()) {
    // The run's own save is taken out because the test does not fix whether it goes before or
    // after the queued ones; only the order among those is checked.
    if (url != "https://example.org/now") delivered.push_back(url);
  }
  EXPECT_EQ(delivered, queued) << "each once, oldest first";
  EXPECT_EQ(queueJson(), Json::array());
  EXPECT_EQ(queuedUrls().size(), 4u);

  // Nothing is sent again by a later run.
  EXPECT_EQ(save("https://example.org/later").out, "code=4 success\n");
  // Three queued saves, the one made with the service back and this last one make 5. A second
  // delivery of an old entry would raise the number.
  EXPECT_EQ(savedUrls().size(), 5u);
}

TEST_F(IntentsEndToEnd, TenProcessesQueueingAtOnceLoseNothingAndNoneIsSentTwice) {
  signIn();
  away();
  std::vector<std::string> urls;
  for (int i = 0; i < 10; ++i) urls.push_back("https://example.org/p" + std::to_string(i));
  for (const auto& outcome : saveAtOnce(urls)) EXPECT_EQ(outcome.out, "code=5 failure\n") << outcome.err;
  auto inFile = queueFileUrls();
  // Ten processes rewrite one file at the same time. If one overwrote another's change, fewer than
  // ten entries would be left.
  ASSERT_EQ(inFile.size(), 10u);
  std::set<std::string> paths(inFile.begin(), inFile.end());
  EXPECT_EQ(paths.size(), 1u) << "ten saves of one endpoint";
  std::set<std::string> bodies;
  for (const auto& entry : queueJson()) bodies.insert(entry.value("body", ""));
  EXPECT_EQ(bodies.size(), 10u) << "each save once";

  // Three processes come back at once: one of them delivers, none twice.
  back();
  const std::vector<std::string> more = {"https://example.org/m0", "https://example.org/m1", "https://example.org/m2"};
  for (const auto& outcome : saveAtOnce(more)) EXPECT_EQ(outcome.out, "code=4 success\n") << outcome.err;
  auto saved = savedUrls();
  // A multiset keeps repeats that a set would hide, so count() can reveal a save accepted twice.
  // Together with the size check, 10 + 3 = 13, it also rules out missing ones.
  std::multiset<std::string> counted(saved.begin(), saved.end());
  for (const auto& url : urls) EXPECT_EQ(counted.count(url), 1u) << url;
  EXPECT_EQ(saved.size(), urls.size() + more.size());
  EXPECT_EQ(queueJson(), Json::array());
}

TEST_F(IntentsEndToEnd, TwoProcessesMeetingAnExpiredTokenAtOnceSignNobodyOut) {
  signIn();
  post("tokens/expire");
  // The first refresh is held at a gate until the second process has met the expired token too;
  // the refresh rotates the refresh token.
  fault({{"path", kRefresh}, {"gate", "refresh"}, {"count", 1}});
  int out1 = -1, err1 = -1, out2 = -1, err2 = -1;
  const pid_t first = spawn({LEXORA_INTENTS_EXE, "handle", "--article-url", "https://example.org/r1"}, env_, &out1, &err1);
  ASSERT_TRUE(gateHolds("refresh", 1)) << "the first process never started its refresh";
  const pid_t second = spawn({LEXORA_INTENTS_EXE, "handle", "--article-url", "https://example.org/r2"}, env_, &out2, &err2);
  // Two refused saves mean one from each process. Opening the gate before that could let the
  // second process start with the renewed tokens, and the test would no longer cover the race.
  ASSERT_TRUE(journalShows([](const Json& r) { return r.value("path", "") == kSave && r["status"] == 401; }, 2))
      << "the second process never met the expired token";
  // A refresh with a status has already been answered. This checks the staging itself: while the
  // only refresh is still held, its status is null and the count is 0.
  EXPECT_EQ(journalCount([](const Json& r) { return r.value("path", "") == kRefresh && !r["status"].is_null(); }), 0)
      << "the two did not overlap: the refresh had ended before the second save was refused";
  openGate("refresh");

  // Both children can be collected one after the other only because the gate is open by now.
  for (auto [pid, out, err] : {std::tuple(first, out1, err1), std::tuple(second, out2, err2)}) {
    const Outcome outcome = finish(pid, out, err);
    EXPECT_EQ(outcome.out, "code=4 success\n") << outcome.err;
  }
  EXPECT_TRUE(signedIn());
  EXPECT_EQ(requestsTo(kRevoke), 0);
  EXPECT_EQ(requestsTo(kRefresh), 1) << "the second process takes the tokens the first one renewed";

  // The stored tokens are the live ones: a later run needs no refresh.
  EXPECT_EQ(save("https://example.org/r3").out, "code=4 success\n");
  EXPECT_EQ(requestsTo(kRefresh), 1);
}

TEST_F(IntentsEndToEnd, ASaveQueuedBeforeItsTokenExpiredIsRefreshedAndDelivered) {
  signIn();
  away();
  EXPECT_EQ(save("https://example.org/expired").out, "code=5 failure\n");
  back();
  post("tokens/expire");
  // The next run's own save fails (the service refuses a blank URL); its queue delivers.
  EXPECT_EQ(save("").out, "code=5 failure\n");
  // The blank save is not in this list because it was not answered 200, so the queued one stands
  // alone.
  EXPECT_EQ(savedUrls(), std::vector<std::string>{"https://example.org/expired"});
  EXPECT_EQ(queueJson(), Json::array());
  EXPECT_TRUE(signedIn());
  EXPECT_EQ(requestsTo(kRefresh), 1);
}

TEST_F(IntentsEndToEnd, ASaveWhoseRefreshFailsInTransportIsDeliveredByALaterRun) {
  signIn();
  post("tokens/expire");
  // Only the refresh loses its connection; the save still gets its 401. The run therefore knows
  // that the token is stale but cannot learn whether the login is still good, and must keep both
  // the login and the save.
  fault({{"path", kRefresh}, {"drop", true}, {"count", 2}});
  EXPECT_EQ(save("https://example.org/refresh-dropped").out, "code=5 failure\n");
  EXPECT_TRUE(signedIn());
  const Json queued = queueJson();
  ASSERT_EQ(queued.size(), 1u) << queued.dump();
  // The run has ended, so its claim on the entry must be gone.
  EXPECT_FALSE(queued[0].contains("sender"));
  EXPECT_EQ(queued[0]["url"], service_->root() + kSave) << "the save, never the refresh";

  EXPECT_EQ(save("https://example.org/next").out, "code=4 success\n");
  EXPECT_EQ(savesOf("https://example.org/refresh-dropped"), 3)
      << "refused with the expired token by both runs, then delivered with the refreshed one";
  EXPECT_EQ(librariesHolding("https://example.org/refresh-dropped"), std::vector<std::string>{"reader@example.org"});
  EXPECT_EQ(queueJson(), Json::array());
}

TEST_F(IntentsEndToEnd, AProcessKilledWhileItsSaveIsInFlightLeavesItForTheNextRun) {
  signIn();
  // The service holds the save until the process is gone, then drops it unanswered.
  fault({{"path", kSave}, {"gate", "save"}, {"drop", true}, {"count", 1}});
  int out = -1;
  const pid_t pid = spawn({LEXORA_INTENTS_EXE, "handle", "--article-url", "https://example.org/killed"}, env_, &out);
  ASSERT_TRUE(gateHolds("save", 1));
  // The gate proves that the request arrived, and this proves that the entry is on disk as well.
  // Killing the process before both hold would test a different moment.
  ASSERT_TRUE(someoneIsSending()) << "kept in the queue file before it left";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out);
  openGate("save");
  // The killed process could not remove the entry or its mark, so the next run has to take over an
  // entry whose sender no longer exists.
  ASSERT_EQ(queueFileUrls().size(), 1u);

  back();
  EXPECT_EQ(save("https://example.org/after").out, "code=4 success\n");
  EXPECT_EQ(librariesHolding("https://example.org/killed"), std::vector<std::string>{"reader@example.org"});
  EXPECT_EQ(queueJson(), Json::array());
}

TEST_F(IntentsEndToEnd, APassSkipsWhatAnotherLiveProcessIsSending) {
  signIn();
  // The count of 1 holds just the first save, so the quick one below passes the same path freely
  // while the slow one waits.
  fault({{"path", kSave}, {"gate", "slow"}, {"count", 1}});  // held, then answered
  int out = -1;
  int err = -1;
  const pid_t slow = spawn({LEXORA_INTENTS_EXE, "handle", "--article-url", "https://example.org/slow"}, env_, &out, &err);
  ASSERT_TRUE(gateHolds("slow", 1));
  ASSERT_TRUE(someoneIsSending());
  // This run finds an entry marked by a process that is still alive. It must leave the entry
  // alone, in contrast to the test above, where the sender was dead and the entry had to be taken
  // over.
  EXPECT_EQ(save("https://example.org/quick").out, "code=4 success\n");
  openGate("slow");
  EXPECT_EQ(finish(slow, out, err).out, "code=4 success\n");
  EXPECT_EQ(savesOf("https://example.org/slow"), 1) << "never sent by the other process's pass";
  EXPECT_EQ(queueJson(), Json::array());
}

TEST_F(IntentsEndToEnd, QueuedSavesWaitForTheAccountTheyWereMadeUnder) {
  signIn("first@example.org");
  away();
  for (const auto& url : {"https://example.org/f1", "https://example.org/f2"}) {
    EXPECT_EQ(save(url).out, "code=5 failure\n");
  }
  back();
  signIn("second@example.org");  // another account on the device
  EXPECT_EQ(save("https://example.org/s1").out, "code=4 success\n");
  EXPECT_TRUE(librariesHolding("https://example.org/f1").empty()) << "never in another account's library";
  // The second account's run succeeded and still left both entries: a pass passes over another
  // account's saves instead of sending or discarding them.
  EXPECT_EQ(queueFileUrls().size(), 2u) << "they wait";

  signIn("first@example.org");
  EXPECT_EQ(save("https://example.org/f3").out, "code=4 success\n");
  for (const auto& url : {"https://example.org/f1", "https://example.org/f2"}) {
    EXPECT_EQ(librariesHolding(url), std::vector<std::string>{"first@example.org"}) << url;
  }
  EXPECT_EQ(queueJson(), Json::array());
}

TEST_F(IntentsEndToEnd, SavesQueuedForAnotherTestRootWaitForIt) {
  signIn();
  away();
  EXPECT_EQ(save("https://example.org/root-one").out, "code=5 failure\n");
  back();

  // The test root moves to another local service: the save waits, nothing is dropped.
  ServiceProcess other(LEXORA_SERVICE_EXE, childEnvironment({}));
  ASSERT_TRUE(other.running());
  // Only the API root differs. The home folder is the same, so the queue file and the stored login
  // are shared with the runs against the first service.
  const auto moved = childEnvironment({{"LEXORA_HOME", home_.string()}, {"LEXORA_TEST_API_ROOT", other.root()}});
  ASSERT_EQ(run({LEXORA_APP_EXE, "defaults", "api-root", "test"}, moved).status, 0);
  ASSERT_EQ(run({LEXORA_APP_EXE, "account", "sign-in", "--email", "reader@example.org"}, moved).status, 0);
  auto r = run({LEXORA_INTENTS_EXE, "handle", "--article-url", "https://example.org/root-two"}, moved);
  EXPECT_EQ(r.out, "code=4 success\n") << r.err;
  EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
  // The queued address includes the port, so it shows that the one remaining entry belongs to the
  // first service and that the save to the second left nothing behind.
  EXPECT_EQ(queueFileUrls(), std::vector<std::string>{service_->root() + kSave});

  // Back on the first root, with its login: delivered there.
  ASSERT_EQ(app({"defaults", "api-root", "test"}).status, 0);
  // The sign-in at the other service replaced the stored login, so the first service needs a new
  // one before its queued save can go out.
  signIn();
  EXPECT_EQ(save("https://example.org/root-one-again").out, "code=4 success\n");
  EXPECT_EQ(librariesHolding("https://example.org/root-one"), std::vector<std::string>{"reader@example.org"});
  EXPECT_EQ(queueJson(), Json::array());
}

TEST_F(IntentsEndToEnd, AQueueLockHeldByAStoppedProcessDelaysButNeverBlocksTheSave) {
  signIn();
  away();
  EXPECT_EQ(save("https://example.org/queued").out, "code=5 failure\n");
  back();
  // Another process took the queue's lock and was stopped.
  platform::FileLock stuck = platform::FileLock::acquire(fs::path(queueFile().string() + ".lock"));
  ASSERT_TRUE(stuck.locked());
  auto r = save("https://example.org/despite-the-lock");
  EXPECT_EQ(r.out, "code=4 success\n");
  // The warning proves that the run did meet the held lock; without it, success could simply mean
  // that the lock was never tried.
  EXPECT_NE(r.err.find("held the queue file's lock too long"), std::string::npos) << r.err;
  EXPECT_EQ(librariesHolding("https://example.org/despite-the-lock").size(), 1u);
  stuck.release();

  EXPECT_EQ(save("https://example.org/free-again").out, "code=4 success\n");
  EXPECT_EQ(librariesHolding("https://example.org/queued").size(), 1u) << "the queued save goes out once the lock is free";
  EXPECT_EQ(queueJson(), Json::array());
}

// A save refused with 401 after its account was signed out and another signed in: no refresh for
// the account that is gone, never resent as the new one; it waits for its own account.
TEST_F(IntentsEndToEnd, ASaveRefusedAfterItsAccountSignedOutWaitsForThatAccount) {
  signIn("first@example.org");
  // The id has to be read while the first account is signed in; it is compared with the queued
  // entry after the second login has replaced it.
  const std::int64_t first = storedAccount();
  fault({{"path", kSave}, {"method", "POST"}, {"gate", "switch"}, {"count", 1}});
  int out = -1;
  int err = -1;
  const std::string url = "https://example.org/made-as-first";
  const pid_t pid = spawn({LEXORA_INTENTS_EXE, "handle", "--article-url", url}, env_, &out, &err);
  ASSERT_TRUE(gateHolds("switch", 1));
  // While the save is on its way the app signs the first account out and the second in, and the
  // first one's access token stops working.
  ASSERT_EQ(app({"account", "sign-out"}).status, 0);
  signIn("second@example.org");
  // Taken before the gate opens, so that any write to the login by the waiting process shows up as
  // a difference later.
  const auto secondLogin = sharedDefaults()->get("CurrentLogin");
  // The tokens must expire while the save is still held; opened earlier, the gate would let it
  // through with a working token.
  post("tokens/expire");
  openGate("switch");
  const Outcome outcome = finish(pid, out, err);
  EXPECT_EQ(outcome.out, "code=5 failure\n") << outcome.err;

  EXPECT_EQ(requestsTo(kRefresh), 0) << "no refresh for an account that is signed out";
  EXPECT_TRUE(librariesHolding(url).empty());
  EXPECT_EQ(sharedDefaults()->get("CurrentLogin"), secondLogin) << "the second login is left as the app stored it";
  const Json queued = queueJson();
  ASSERT_EQ(queued.size(), 1u) << queued.dump();
  EXPECT_EQ(queued[0]["account_id"], first);

  // Delivered once the first account is back.
  signIn("first@example.org");
  EXPECT_EQ(save("https://example.org/first-again").out, "code=4 success\n");
  EXPECT_EQ(librariesHolding(url), std::vector<std::string>{"first@example.org"});
  EXPECT_EQ(queueJson(), Json::array());
}

// A save held while the accounts switch lands in the account it was made under.
TEST_F(IntentsEndToEnd, ASaveMadeBeforeAnAccountSwitchLandsInItsOwnAccount) {
  signIn("first@example.org");
  fault({{"path", kSave}, {"method", "POST"}, {"gate", "switch"}, {"count", 1}});
  int out = -1;
  int err = -1;
  const pid_t pid = spawn({LEXORA_INTENTS_EXE, "handle", "--article-url", "https://example.org/a1"}, env_, &out, &err);
  ASSERT_TRUE(gateHolds("switch", 1));
  ASSERT_EQ(app({"account", "sign-out"}).status, 0);
  signIn("second@example.org");
  // Nothing is expired here, unlike in the test before, so the held save is accepted after the
  // switch and the only question is whose library receives it.
  openGate("switch");
  EXPECT_EQ(finish(pid, out, err).out, "code=4 success\n");
  EXPECT_EQ(librariesHolding("https://example.org/a1"), std::vector<std::string>{"first@example.org"});
  EXPECT_EQ(save("https://example.org/b1").out, "code=4 success\n");
  EXPECT_EQ(librariesHolding("https://example.org/b1"), std::vector<std::string>{"second@example.org"});
}

TEST_F(IntentsEndToEnd, AStuckHolderOfTheDefaultsOrKeychainLockHoldsNoExecutableUp) {
  if (!fs::exists(kFlockCommand)) GTEST_SKIP() << "flock(1) is not installed";
  signIn();
  ASSERT_EQ(app({"store", "create"}).status, 0);
  ASSERT_EQ(app({"store", "demo"}).status, 0);
  const fs::path defaultsLock = sharedDefaults()->file().string() + ".lock";
  const fs::path keychainLock = home_ / "Keychain" / ".lock";
  // flock(1) creates a lock file that does not exist. Without this check a wrong path would give a
  // held lock that no executable ever looks at, and the keychain part would pass without testing
  // anything.
  ASSERT_TRUE(fs::exists(keychainLock));

  {
    SCOPED_TRACE("the shared defaults' lock");
    // The holder lives as long as this block, so the lock is released before the checks that
    // follow it.
    LockHolder stuck(defaultsLock);
    ASSERT_TRUE(stuck.held());
    // The empty string selects the overload of run() that supplies standard input: the child gets
    // a pipe that is closed at once and reads end of input instead of the test's own input.
    auto share = run({LEXORA_SHARE_EXE, "--url", "https://example.org/locked-share"}, env_, "");
    EXPECT_EQ(share.status, 0) << share.err;
    EXPECT_NE(share.out.find("completed"), std::string::npos) << share.out;
    EXPECT_NE(share.err.find("did not keep the save flag"), std::string::npos) << share.err;
    auto widget = run({LEXORA_WIDGET_EXE, "timeline", "--family", "systemMedium"}, env_);
    EXPECT_EQ(widget.status, 0) << widget.err;
    EXPECT_NE(widget.out.find("content_id="), std::string::npos) << widget.out;
    // The variable hides the fixture's signIn(), which would assert success. Here the sign-in must
    // fail, since a login that cannot be stored is no login, while the share and the widget can do
    // without the lock.
    auto signIn = app({"account", "sign-in", "--email", "reader@example.org"});
    EXPECT_EQ(signIn.status, 1);
    EXPECT_NE(signIn.err.find("the login could not be stored"), std::string::npos) << signIn.err;
    // The refresh's new tokens cannot be stored: the save goes on with them in memory.
    post("tokens/expire");
    auto intents = save("https://example.org/locked-defaults");
    EXPECT_EQ(intents.out, "code=4 success\n") << intents.err;
    EXPECT_NE(intents.err.find("could not store them"), std::string::npos) << intents.err;
  }
  EXPECT_EQ(librariesHolding("https://example.org/locked-defaults").size(), 1u);
  EXPECT_EQ(librariesHolding("https://example.org/locked-share").size(), 1u);
  {
    SCOPED_TRACE("the keychain's lock");
    LockHolder stuck(keychainLock);
    ASSERT_TRUE(stuck.held());
    auto widget = run({LEXORA_WIDGET_EXE, "timeline", "--family", "systemLarge"}, env_);
    EXPECT_EQ(widget.status, 0) << widget.err;
    EXPECT_NE(widget.out.find("content_id="), std::string::npos) << "the key is read without the lock: " << widget.out;
    auto shown = app({"store", "show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
  }
}

// The disk full while a pass removes what it delivered: the intents' Documents folder is a small
// tmpfs in a mount namespace of the run's own, filled up before LexoraIntents starts.
TEST_F(IntentsEndToEnd, ADiskFullWhileRemovingADeliveredSaveEndsThePassWithoutALoop) {
  const std::string unshare = "/usr/bin/unshare";
  // The probe tries the real mount rather than checking the user. It happens in a mount namespace
  // of its own, so /mnt outside is not touched and nothing has to be undone.
  if (!fs::exists(unshare) ||
      run({unshare, "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"}, env_).status != 0) {
    GTEST_SKIP() << "unshare -m with a tmpfs mount is not permitted here (it needs root): the full disk cannot be "
                    "simulated";
  }
  signIn();
  away();
  EXPECT_EQ(save("https://example.org/full-disk").out, "code=5 failure\n");
  back();

  const fs::path documents = queueFile().parent_path();
  // $1 is the Documents folder, $2 the executable and $3 a scratch copy. The content is copied
  // out, a 64 KB tmpfs is mounted over the folder, the content is put back and dd writes until no
  // space is left. That makes dd fail, so "|| true" keeps "set -e" from ending the script. exec
  // replaces the shell, so the output and exit status are those of the executable.
  const std::string script =
      "set -e; d=\"$1\"; c=\"$3\"; cp -a \"$d\" \"$c\"; mount -t tmpfs -o size=64k tmpfs \"$d\"; "
      "cp -a \"$c\"/. \"$d\"/; rm -rf \"$c\"; "
      "dd if=/dev/zero of=\"$d/filler\" bs=4k 2>/dev/null || true; "
      "exec \"$2\" handle --article-url https://example.org/while-full";
  // The lone "sh" before the folder fills $0, so the arguments start at $1. Private propagation
  // keeps the tmpfs inside this namespace; when the run ends it vanishes, and the folder beneath
  // shows its old content again.
  auto r = run({unshare, "-m", "--propagation", "private", "sh", "-c", script, "sh", documents.string(),
                LEXORA_INTENTS_EXE, (home_ / "documents-copy").string()},
               env_);
  EXPECT_EQ(r.out, "code=4 success\n") << r.err;
  // One request was dropped while the service was away and one was delivered. A pass that kept
  // resending an entry it could not remove would push the count above 2.
  EXPECT_EQ(savesOf("https://example.org/full-disk"), 2) << "refused while away, then delivered once: " << r.err;
  EXPECT_EQ(queueFileUrls().size(), 1u) << "still queued: the tmpfs is gone, the file as it was";

  // A later run, with room on the disk, sends it again (at least once) and clears it.
  EXPECT_EQ(save("https://example.org/roomy").out, "code=4 success\n");
  EXPECT_EQ(queueJson(), Json::array());
}

}  // namespace
}  // namespace lexora::testing
