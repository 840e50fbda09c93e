// The offline queue against a real HTTP server on 127.0.0.1, real queue files in a temporary
// folder and a path monitor that the test drives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failing_file_calls.h"
#include "common/patience.h"
#include "common/temp_folder.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/http/http.h"
#include "platform/http/test_server.h"
#include "platform/pathmonitor/path_monitor.h"
#include "platform/security/codec.h"
#include "shared/service/offline/offline_queue.h"

using namespace std::chrono_literals;

namespace lexora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::PathStatus;

using test::kPatience;
// A fixed moment, so that a test can tell whether a resend carries the time of the first send or a
// new one.
constexpr const char* kTriggered = "2024-05-01T10:00:00.123Z";
constexpr std::int64_t kAccount = 42;  // the account signed in, under which requests are captured

// Waits until `done` holds, checking it now and then; false when the patience runs out.
bool eventually(const std::function<bool()>& done) {
  // The steady clock keeps the deadline right when the system's time is changed during a test.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The condition is checked before the deadline, so one that has come true by the last round
  // still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A server that records every request and answers from a script, one step per request:
// a status code, kDrop (the connection closes before an answer: a transport failure), kHold
// (waits at the gate, then 200) or kPortal (200 with an HTML page, as a captive portal answers).
// With the script used up it answers 200.
class ScriptedServer {
 public:
  // The special steps are negative so that they share one list with HTTP status codes without
  // clashing with them.
  static constexpr int kDrop = -1;
  static constexpr int kHold = -2;
  static constexpr int kPortal = -3;

  // What the tests compare of a request. The optional members tell a header that was not sent from
  // one sent empty.
  struct Seen {
    std::string method;
    std::string path;
    std::string body;
    std::optional<std::string> authorization;
    // Counted apart from the value, because reading the header gives one value even when the
    // request carries the field twice.
    std::size_t authorizationFields = 0;
    std::optional<std::string> triggered;
    std::optional<std::string> contentType;
  };

  ScriptedServer() {
    auto& s = server_.server();
    s.set_keep_alive_max_count(1);  // a fresh connection for every request, so curl never retries one
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      handle(request, response);
    };
    // One handler takes these four methods on every path, so the requests share a single log and
    // script, in order of arrival.
    s.Get(".*", handler);
    s.Post(".*", handler);
    s.Put(".*", handler);
    s.Delete(".*", handler);
  }

  int port() const { return server_.port(); }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::string url(const std::string& path) const { return server_.url(path); }

  // Replaces what is left of an earlier script. A step goes to whichever request arrives next, not
  // to a particular path.
  void script(std::vector<int> steps) {
    std::lock_guard lock(mutex_);
    script_.assign(steps.begin(), steps.end());
  }
  testing::Gate& gate() { return *gate_; }
  void resetGate() { gate_ = std::make_unique<testing::Gate>(); }

  // Returns a copy taken under the lock, so a test can walk through it while handlers go on adding
  // requests.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Takes no lock itself: seen() does, and locking the mutex twice on one thread is not allowed.
  std::vector<std::string> paths() {
    std::vector<std::string> paths;
    for (const Seen& s : seen()) paths.push_back(s.path);
    return paths;
  }
  // Counts requests since the last clear, and returns once at least that many have arrived. A
  // request counts when its handler starts, before it is answered, so the queue may still hold it;
  // tests that look at the queue wait for that separately.
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return seen_.size() >= count; });
  }
  int maxConcurrent() {
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
  }
  // Leaves concurrent_ alone: a handler still running lowers it when it ends, and a reset here
  // would take it below zero.
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
    script_.clear();
    maxConcurrent_ = 0;
  }

 private:
  // Runs in three steps: log the request and take its script step under the lock, wait and answer
  // without the lock, then count the request as finished.
  void handle(const httplib::Request& request, httplib::Response& response) {
    int step = 200;
    {
      std::lock_guard lock(mutex_);
      // The header members start out empty and are filled below just when the header is there, so
      // an absent header stays absent in the log.
      Seen seen{request.method, request.path, request.body, std::nullopt,
                request.get_header_value_count("Authorization"), std::nullopt, std::nullopt};
      if (request.has_header("Authorization")) seen.authorization = request.get_header_value("Authorization");
      if (request.has_header("Lexora-Request-Triggered")) {
        seen.triggered = request.get_header_value("Lexora-Request-Triggered");
      }
      if (request.has_header("Content-type")) seen.contentType = request.get_header_value("Content-type");
      seen_.push_back(std::move(seen));
      // With no step left, the step stays at its initial 200.
      if (!script_.empty()) {
        step = script_.front();
        script_.pop_front();
      }
      // The count goes up before it is compared, so a single request gives 1. The waiting test is
      // woken under the same lock that guards the log it reads.
      maxConcurrent_ = std::max(maxConcurrent_, ++concurrent_);
      changed_.notify_all();
    }
    // Waits without the mutex. If it were held here, seen() and waitForCount() would block until
    // the gate opens, and a test could not look at a request in flight.
    if (step == kHold) {
      gate_->wait();
      step = 200;
    }
    if (step == kDrop) {
      // Promises a body, then closes the connection without it.
      response.set_content_provider(64, "text/plain",
                                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (step == kPortal) {
      // The status alone says success; the HTML content is what sets this answer apart from one of
      // the real service.
      response.status = 200;
      response.set_content("<html><body>Sign in to the network</body></html>", "text/html");
    } else {
      response.status = step;
      response.set_content("{}", "application/json");
    }
    // The count goes down before the handler returns and the answer goes out. A client that waits
    // for each answer therefore never shows two requests at once, and a maximum above 1 means real
    // overlap.
    std::lock_guard lock(mutex_);
    --concurrent_;
  }

  // Guards the log, the script and the two counters below, which the server's threads and the test
  // thread share.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::deque<int> script_;
  int concurrent_ = 0;
  int maxConcurrent_ = 0;
  std::unique_ptr<testing::Gate> gate_ = std::make_unique<testing::Gate>();
  testing::TestServer server_;  // last: stops serving before the members above go
};

// Reads bytes as they are, without line-end conversion. A file that cannot be opened gives an
// empty string, not a failure.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeText(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // mode is set. Setting the mode explicitly keeps the umask out of it; the default 0644 differs
  // from the 0600 that tests expect of files the queue has handled.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits and keeps the permission bits with set-user-ID, set-group-ID and
  // sticky, so a comparison with 0600 also rules those out.
  return st.st_mode & 07777;
}

// Gives each test its own folder, server and client, with one queue made on demand. Tests call
// makeService themselves, so they can first place a queue file for it to load, or end one queue
// and start another on the same file as a later process would.
class OfflineQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = folder_ / "NetworkService.oq";
  }

  // Order matters: a handler at the gate would keep the server from stopping, and the queue works
  // with the client, so it goes first and the client after it.
  void TearDown() override {
    server_.gate().open();  // no handler left waiting
    service_.reset();
    // The client goes on its completions' thread, so no completion is running meanwhile.
    ASSERT_EQ(completions_.sync([&] { http_.reset(); }), platform::SyncStatus::Ran);
  }

  // The default path is unsatisfied, so a new queue sends nothing until the test reports a
  // satisfied path. To stand for a restart, call service_.reset() first: the assignment below
  // builds the new queue before it destroys the old one.
  void makeService(PathStatus initial = PathStatus::Unsatisfied,
                   const std::function<void(NetworkServiceOptions&)>& adjust = {}) {
    platform::NetworkPath path;
    path.status = initial;
    auto monitor = std::make_unique<platform::ManualPathMonitor>(path);
    // The address is taken before ownership moves into the queue. It stays usable for as long as
    // that queue lives, and the next makeService replaces it.
    monitor_ = monitor.get();
    service_ = std::make_unique<NetworkService>(std::move(monitor), *http_, options(adjust));
  }

  // Another process's queue on the same file.
  std::unique_ptr<NetworkService> makeOther(platform::ManualPathMonitor** monitor,
                                            const std::function<void(NetworkServiceOptions&)>& adjust = {}) {
    auto made = std::make_unique<platform::ManualPathMonitor>();
    *monitor = made.get();
    // Shares the client and, unless adjusted, the queue file with service_, but has its own
    // monitor, so a test can start a pass in one of the two at will.
    return std::make_unique<NetworkService>(std::move(made), *http_, options(adjust));
  }

  // Options for a queue on this test's file and server. The callbacks lock mutex_ because the
  // queue may call them on a thread other than the test's.
  NetworkServiceOptions options(const std::function<void(NetworkServiceOptions&)>& adjust) {
    NetworkServiceOptions options;
    options.file = file_;
    options.currentRoot = server_.root();
    // The login is looked up at each call rather than stored, so setToken and setAccount take
    // effect for a queue that is already running. No account stands for being signed out, which is
    // different from an account without a token.
    options.login = [this]() -> std::optional<QueueLogin> {
      std::lock_guard lock(mutex_);
      if (!account_) return std::nullopt;
      return QueueLogin{*account_, token_};
    };
    // Warnings and console lines are kept apart: trouble with the queue and its requests arrives
    // here, entries that cannot be encoded or decoded arrive at the console.
    options.warn = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      warnings_.push_back(line);
    };
    options.console = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      consoleLines_.push_back(line);
    };
    // Runs last, so a test can override the defaults set above.
    if (adjust) adjust(options);
    return options;
  }

  void setToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  void setAccount(std::optional<std::int64_t> account) {
    std::lock_guard lock(mutex_);
    account_ = account;
  }
  std::vector<std::string> consoleLines() {
    std::lock_guard lock(mutex_);
    return consoleLines_;
  }
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

  // A save request as the provider captures it: with its bearer, its first send time and the
  // account it was sent under.
  NetworkRequest captured(const std::string& name, std::optional<std::string> body = "{\"url\":\"x\"}",
                          const std::string& method = "POST") {
    // Each call draws a new uuid, so two captures of the same name are still two requests. The
    // bearer is put in on purpose: tests check that it reaches neither the file nor a resend.
    NetworkRequest request =
        NetworkRequest::make(method, server_.url("/r/" + name),
                             std::map<std::string, std::string>{{"Authorization", "Bearer at-capture"},
                                                                {"Content-type", "application/json"},
                                                                {"Lexora-Request-Triggered", kTriggered}},
                             std::move(body));
    // Tests for requests sent without a login clear this again, and tests with a second account
    // replace it.
    request.accountId = kAccount;
    return request;
  }

  std::vector<std::string> queuedUuids() {
    std::vector<std::string> uuids;
    // Reads the order the queue reports, oldest first, which lets tests check position as well as
    // presence.
    for (const NetworkRequest& request : service_->state().queued) uuids.push_back(request.uuid);
    return uuids;
  }
  // Waits for the pass to end; true when it did.
  bool passEnded() {
    // Says that no pass is running at the moment, not what the pass did. Callers check the queue
    // and the server's log for that.
    return eventually([&] { return !service_->state().passRunning; });
  }
  // The queue as its files hold it (the file and its journal), in the file's form.
  json fileJson() { return json::parse(encodeOfflineQueue(readQueueFiles(file_)).text); }

  testing::TempFolder temp_{"offline-queue"};
  // Refers into temp_, which therefore has to be declared before it.
  const fs::path& folder_ = temp_.path();
  fs::path file_;
  ScriptedServer server_;
  platform::SerialQueue completions_{"test.offline.completions"};
  // Its completions run on completions_, which is declared first and so outlives it.
  std::unique_ptr<platform::HttpClient> http_ = std::make_unique<platform::HttpClient>(completions_);
  std::mutex mutex_;
  std::optional<std::string> token_ = "token-1";  // guarded by mutex_
  std::optional<std::int64_t> account_ = kAccount;  // guarded by mutex_
  std::vector<std::string> warnings_;              // guarded by mutex_
  std::vector<std::string> consoleLines_;          // guarded by mutex_
  platform::ManualPathMonitor* monitor_ = nullptr;  // owned by service_
  // Declared last so that it is destroyed first, while the client, the mutex and the lists its
  // callbacks use still exist.
  std::unique_ptr<NetworkService> service_;
};

// The queue starts with a path that is already satisfied, to show that a pass is started by an
// update and not by the state of the path or by a new request.
TEST_F(OfflineQueueTest, CaptureIsWrittenWithoutAuthorizationAndStartsNoPass) {
  makeService(PathStatus::Satisfied);
  // The length is explicit because of the null byte: 2 raw bytes and the 9 of {"url":1} make 11.
  NetworkRequest first = captured("a", std::string("\xff\x00{\"url\":1}", 11));
  // Adds spellings in other cases and two with a space before or after the name. All of them have
  // to be gone from the file, though a comparison that merely ignores case would miss the last
  // two.
  first.headers->insert(
      {{"authorization", "b"}, {"AUTHORIZATION", "c"}, {"aUtHoRiZaTiOn", "d"}, {"Authorization ", "e"}, {" authorization", "f"}});
  const NetworkRequest second = NetworkRequest::make("GET", server_.url("/r/b"), std::nullopt, std::nullopt);
  service_->enqueue(first);
  service_->enqueue(second);

  const json file = fileJson();
  ASSERT_TRUE(file.is_array());
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["uuid"], first.uuid);
  EXPECT_EQ(file[0]["method"], "POST");
  EXPECT_EQ(file[0]["url"], first.url);
  EXPECT_EQ(file[0]["headers"], json({{"Content-type", "application/json"}, {"Lexora-Request-Triggered", kTriggered}}));
  EXPECT_EQ(file[0]["body"], *platform::base64Encode(std::string_view(first.body->str())));
  // A request without headers, body or account is written with three members; nothing is stored as
  // null.
  EXPECT_EQ(file[1], json({{"uuid", second.uuid}, {"method", "GET"}, {"url", second.url}}));
  // Searches the raw text too, in case the token was stored somewhere the parsed comparison does
  // not look.
  EXPECT_EQ(readText(file_).find("at-capture"), std::string::npos);
  EXPECT_EQ(modeOf(file_), 0600u);

  // The path was satisfied all along: the requests wait for the next satisfied update.
  const auto state = service_->state();
  EXPECT_EQ(state.sendsStarted, 0u);
  EXPECT_EQ(state.queued.size(), 2u);
  EXPECT_TRUE(server_.seen().empty());
  // Reporting the status it already has still counts as an update, and this one starts the pass.
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(2));
  EXPECT_EQ(server_.seen()[0].body, *first.body);
}

// Follows three requests through a restart: written by one queue, loaded by the next and sent in
// the order they were captured. The token changes in between, so the test can tell a bearer looked
// up at the resend from one kept since the capture.
TEST_F(OfflineQueueTest, AFreshQueueLoadsTheFileAndResendsOldestFirstWithTheBearerOfTheResend) {
  makeService();
  const NetworkRequest a = captured("a");
  // Has no body: that must survive the file as absent, and goes out as an empty body.
  const NetworkRequest b = captured("b", std::nullopt);
  const NetworkRequest c = captured("c");
  for (const auto& request : {a, b, c}) service_->enqueue(request);
  service_.reset();  // the process ends

  setToken("token-2");  // the login was refreshed meanwhile
  makeService();
  const auto loaded = service_->state().queued;
  ASSERT_EQ(loaded.size(), 3u);
  // The loaded request should equal the captured one in everything but the authorization,
  // including its uuid, body and account.
  NetworkRequest expected = a;
  removeAuthorization(expected);
  EXPECT_EQ(loaded[0], expected);
  EXPECT_EQ(loaded[1].uuid, b.uuid);
  EXPECT_FALSE(loaded[1].body);

  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(3));
  const auto seen = server_.seen();
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/a", "/r/b", "/r/c"}));
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.authorization, "Bearer token-2");
    EXPECT_EQ(request.authorizationFields, 1u);
    // The first send time comes from the stored headers and is not renewed by the resend.
    EXPECT_EQ(request.triggered, kTriggered);
    EXPECT_EQ(request.contentType, "application/json");
  }
  EXPECT_EQ(seen[0].body, *a.body);
  EXPECT_EQ(seen[1].body, "");
  // The last request leaves the queue after its answer, which is later than its arrival at the
  // server, so the test waits for both the empty queue and the end of the pass.
  ASSERT_TRUE(eventually([&] {
    const auto state = service_->state();
    return state.queued.empty() && !state.passRunning;
  }));
  EXPECT_EQ(fileJson(), json::array());
}

// The stored file already holds an authorization header, which the queue itself would not write.
// It has to be gone once loaded; the resend then carries the current token, or no such header when
// the token is absent or empty.
TEST_F(OfflineQueueTest, AStoredAuthorizationIsNeverSentAndTheBearerIsThatOfTheResend) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"token-3", "Bearer token-3"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token.value_or("(none)"));
    service_.reset();
    server_.clear();
    setToken(c.token);
    // Written by hand rather than through enqueue, which would strip the header before it reached
    // the file. The body "e30=" decodes to "{}".
    const json stored = json::array({{{"uuid", "F-1"},
                                      {"method", "PUT"},
                                      {"url", server_.url("/r/stored")},
                                      {"headers", {{"AUTHORIZATION", "Bearer stale"}, {"Content-type", "application/json"}}},
                                      {"body", "e30="},
                                      {"account_id", kAccount}}});
    writeText(file_, stored.dump());
    makeService();
    ASSERT_EQ(service_->state().queued.size(), 1u);
    // The header is gone as soon as the file is loaded, before any pass starts.
    EXPECT_EQ(*service_->state().queued[0].headers, (std::map<std::string, std::string>{{"Content-type", "application/json"}}));
    monitor_->setStatus(PathStatus::Satisfied);
    ASSERT_TRUE(server_.waitForCount(1));
    const auto seen = server_.seen()[0];
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.body, "{}");
    EXPECT_EQ(seen.authorization, c.sent);
    EXPECT_LE(seen.authorizationFields, 1u);
  }
}

// Each row queues a and b, gives a the listed answer and lets b succeed. It then checks whether a
// left, whether b was sent in the same pass and whether a's count of failed passes rose.
TEST_F(OfflineQueueTest, OnlyADeliveringAnswerTakesARequestOut) {
  struct Case {
    int first;         // the answer to the head
    bool leavesQueue;  // and the pass goes on to the next
    int failedPasses;  // otherwise: what the head's count is then
    bool goesOn;       // it stays, and the pass goes on past it to the next
  };
  // Four outcomes. Success, most 4xx answers and 600 take the request out, as sending it again
  // would not help. 401 ends the pass without counting. 408, 425, 429 and a dropped connection
  // leave it queued and let the pass go on. 5xx answers, redirects and the portal page end the
  // pass and count against it. 499, 599 and 600 mark the edges of the ranges.
  const std::vector<Case> cases = {
      {200, true, 0, true},   {204, true, 0, true},   {400, true, 0, true},   {403, true, 0, true},
      {404, true, 0, true},   {499, true, 0, true},   {600, true, 0, true},   {401, false, 0, false},
      {408, false, 0, true},  {425, false, 0, true},  {429, false, 0, true},  {500, false, 1, false},
      {502, false, 1, false}, {503, false, 1, false}, {599, false, 1, false}, {301, false, 1, false},
      {302, false, 1, false}, {307, false, 1, false}, {ScriptedServer::kPortal, false, 1, false},
      {ScriptedServer::kDrop, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // The old queue goes first, so it can neither send nor write while the log and the file are
    // being cleared for the next row.
    service_.reset();
    server_.clear();
    fs::remove(file_);
    makeService();
    const NetworkRequest a = captured("a");
    const NetworkRequest b = captured("b");
    service_->enqueue(a);
    service_->enqueue(b);
    // One step covers the first request; the script is then used up and the later ones get 200.
    server_.script({c.first});
    monitor_->setStatus(PathStatus::Satisfied);
    if (c.leavesQueue) {
      ASSERT_TRUE(server_.waitForCount(2));
      ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
      EXPECT_EQ(fileJson(), json::array());
      continue;
    }
    if (c.goesOn) {
      // No entry holds back the ones behind it: b goes, a stays for the next pass.
      ASSERT_TRUE(server_.waitForCount(2));
      ASSERT_TRUE(passEnded());
      EXPECT_EQ(service_->state().sendsStarted, 2u);
      EXPECT_EQ(queuedUuids(), std::vector<std::string>{a.uuid});
      EXPECT_EQ(service_->state().queued[0].failedPasses, 0) << "never counted towards setting it aside";
      // The second pass holds nothing but a, which now gets 200, so the server sees a, b, a.
      monitor_->setStatus(PathStatus::Satisfied);
      ASSERT_TRUE(server_.waitForCount(3));
      EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/a", "/r/b", "/r/a"}));
      ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
      continue;
    }
    ASSERT_TRUE(server_.waitForCount(1));
    ASSERT_TRUE(passEnded());
    // b was never tried: a failure on the service's side is likely to meet the next request as
    // well.
    EXPECT_EQ(service_->state().sendsStarted, 1u) << "the pass ends at the failed request";
    EXPECT_EQ(queuedUuids(), (std::vector<std::string>{a.uuid, b.uuid}));
    ASSERT_EQ(fileJson().size(), 2u);
    EXPECT_EQ(fileJson()[0]["uuid"], a.uuid);
    EXPECT_EQ(service_->state().queued[0].failedPasses, c.failedPasses);

    // The order is now a, a, b: the failed request keeps its place at the head and is tried before
    // b again.
    monitor_->setStatus(PathStatus::Satisfied);  // the next satisfied update tries again
    ASSERT_TRUE(server_.waitForCount(3));
    EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/a", "/r/a", "/r/b"}));
    ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
  }
}

// The first request is held at the server, so the pass is certainly still running when the further
// updates arrive.
TEST_F(OfflineQueueTest, OnePassAtATimeWhenPathUpdatesOverlap) {
  makeService();
  for (const char* name : {"a", "b", "c"}) service_->enqueue(captured(name));
  server_.script({ScriptedServer::kHold});
  monitor_->setStatus(PathStatus::Satisfied);
  // Waits until the request is at the gate. Without this the later updates could come before the
  // first send, and the count below would prove nothing.
  ASSERT_TRUE(server_.gate().waitForWaiting(1));
  monitor_->setStatus(PathStatus::Satisfied);
  monitor_->setStatus(PathStatus::Satisfied);
  EXPECT_EQ(service_->state().sendsStarted, 1u) << "the later updates started no second pass";

  server_.gate().open();
  ASSERT_TRUE(server_.waitForCount(3));
  ASSERT_TRUE(eventually([&] {
    const auto state = service_->state();
    return state.queued.empty() && !state.passRunning;
  }));
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/a", "/r/b", "/r/c"}));
  // Three sends and at most one at a time: the updates that came during the pass neither doubled a
  // request nor sent two in parallel.
  EXPECT_EQ(server_.maxConcurrent(), 1);
  EXPECT_EQ(service_->state().sendsStarted, 3u);
}

// Losing the path does not cancel the request in flight: its answer still counts and takes a out.
// The pass looks at the path before it starts the next one, so b waits.
TEST_F(OfflineQueueTest, APassPausesWhenThePathIsLost) {
  makeService();
  const NetworkRequest a = captured("a");
  const NetworkRequest b = captured("b");
  service_->enqueue(a);
  service_->enqueue(b);
  server_.script({ScriptedServer::kHold});
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.gate().waitForWaiting(1));
  // Reported before the gate opens, so the pass already knows of the loss when a's answer arrives.
  monitor_->setStatus(PathStatus::Unsatisfied);
  server_.gate().open();
  // Waits for a to leave before checking that the pass ended, so that the single send counted
  // below is the finished one.
  ASSERT_TRUE(eventually([&] { return queuedUuids() == std::vector<std::string>{b.uuid}; }));
  ASSERT_TRUE(passEnded());
  EXPECT_EQ(service_->state().sendsStarted, 1u);

  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(2));
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/a", "/r/b"}));
}

// The queue is destroyed before the answer comes, so it never learns that the request was
// delivered. The request stays in the file: the server may see it twice, but it is not lost.
TEST_F(OfflineQueueTest, DestroyingTheQueueDuringAResendKeepsTheRequest) {
  makeService();
  const NetworkRequest a = captured("a");
  service_->enqueue(a);
  server_.script({ScriptedServer::kHold});
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.gate().waitForWaiting(1));
  service_.reset();
  server_.gate().open();

  makeService();
  EXPECT_EQ(queuedUuids(), (std::vector<std::string>{a.uuid}));
}

// The first text is cut off and the second is an object instead of an array. Neither is a queue,
// so the file is renamed rather than emptied, and its bytes stay available.
TEST_F(OfflineQueueTest, AnUndecodableFileIsMovedAsideAndNeverOverwritten) {
  const std::vector<std::string> contents = {
      "[{\"uuid\":\"U\",\"method\":\"POST\",\"url\":\"u\",\"headers\":{\"X\":\"Bearer SECRET\"}",
      "{\"uuid\":\"U\",\"method\":\"POST\",\"url\":\"u\"}",
  };
  // The second file finds the first name taken and gets a number, so it does not replace the
  // first.
  const std::vector<std::string> asideNames = {"NetworkService.oq.undecodable", "NetworkService.oq.undecodable-2"};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(contents[i]);
    service_.reset();
    writeText(file_, contents[i]);
    makeService();
    EXPECT_TRUE(service_->state().queued.empty());
    // The lines add up over the rounds, one for each file, so round i ends with i + 1 of them.
    ASSERT_EQ(consoleLines().size(), i + 1);
    EXPECT_EQ(consoleLines()[i].rfind(kDecodingErrorPrefix, 0), 0u) << consoleLines()[i];
    EXPECT_EQ(consoleLines()[i].find("SECRET"), std::string::npos);

    const fs::path aside = folder_ / asideNames[i];
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(readText(aside), contents[i]);
    // The test wrote the file with mode 0644; moving it aside also takes away the access of
    // others.
    EXPECT_EQ(modeOf(aside), 0600u);

    // The queue goes on with a new file under the old name, and writing to it does not touch the
    // one moved aside.
    const NetworkRequest fresh = captured("fresh");
    service_->enqueue(fresh);
    ASSERT_EQ(fileJson().size(), 1u);
    EXPECT_EQ(fileJson()[0]["uuid"], fresh.uuid);
    EXPECT_EQ(readText(aside), contents[i]);
  }
  EXPECT_EQ(readText(folder_ / asideNames[0]), contents[0]) << "the first stays as it was";
}

// Three of the five entries are unusable: one has no url, one has a body that is not Base64, and
// one is a plain number. Each gives a console line, while G-1 and G-2 keep their order and are
// sent.
TEST_F(OfflineQueueTest, EntriesThatDoNotDecodeAreSkippedAndTheRestSent) {
  const json stored = json::array({
      {{"uuid", "G-1"}, {"method", "POST"}, {"url", server_.url("/r/g1")}, {"body", "YQ=="}},
      {{"uuid", "X-1"}, {"method", "POST"}},
      {{"uuid", "X-2"}, {"method", "POST"}, {"url", server_.url("/r/x2")}, {"body", "%%%"}},
      42,
      {{"uuid", "G-2"}, {"method", "DELETE"}, {"url", server_.url("/r/g2")}, {"headers", nullptr}, {"note", 1}},
  });
  writeText(file_, stored.dump());
  makeService();
  const auto queued = service_->state().queued;
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].uuid, "G-1");
  EXPECT_EQ(queued[1].uuid, "G-2");
  EXPECT_EQ(consoleLines().size(), 3u);
  EXPECT_TRUE(fs::exists(file_)) << "a file with usable entries stays where it is";

  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(2));
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/g1", "/r/g2"}));
  EXPECT_EQ(server_.seen()[0].body, "a");
  EXPECT_EQ(server_.seen()[1].method, "DELETE");
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty() && !service_->state().passRunning; }));
  EXPECT_EQ(fileJson(), json::array());
}

// Tells two reasons for not sending apart. A request for another server is valid and waits; a
// request that could never be sent is dropped with a warning.
TEST_F(OfflineQueueTest, ForeignHostsWaitAndUnusableRequestsAreDropped) {
  ScriptedServer foreign;
  makeService();
  NetworkRequest toForeign = captured("x");
  // Same address but another port, which makes it another origin.
  toForeign.url = foreign.url("/r/x");
  // The second URL begins with this server's root, but that part is user information and the real
  // target is the foreign server. A comparison of leading text would accept it, so the origin has
  // to be parsed. The others have no usable URL, an unsupported method, and a line break that
  // would start a new header.
  const std::vector<NetworkRequest> dropped = {
      NetworkRequest::make("POST", "not a url", std::nullopt, std::nullopt),
      NetworkRequest::make("POST",
                           "http://127.0.0.1:" + std::to_string(server_.port()) + "@127.0.0.1:" +
                               std::to_string(foreign.port()) + "/r/trick",
                           std::nullopt, std::nullopt),
      NetworkRequest::make("PATCH", server_.url("/r/patch"), std::nullopt, std::nullopt),
      NetworkRequest::make("POST", server_.url("/r/line\r\nX-Injected: 1"), std::nullopt, std::nullopt),
  };
  // Queued first, to show that a waiting request does not hold back the good one at the end.
  service_->enqueue(toForeign);
  for (const auto& request : dropped) service_->enqueue(request);
  const NetworkRequest good = captured("good");
  service_->enqueue(good);

  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(1));
  ASSERT_TRUE(passEnded());
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/good"}));
  EXPECT_EQ(server_.seen()[0].authorization, "Bearer token-1");
  EXPECT_TRUE(foreign.seen().empty()) << "never sent, never with this root's bearer";
  EXPECT_EQ(service_->state().sendsStarted, 1u);
  EXPECT_EQ(queuedUuids(), std::vector<std::string>{toForeign.uuid}) << "other roots wait";
  const auto lines = warnings();
  EXPECT_EQ(lines.size(), dropped.size());
  for (const auto& line : lines) EXPECT_EQ(line.find("token"), std::string::npos) << line;
}

// Lets three steps of writing the file fail in turn: the write, the flush to disk and the rename.
// In each case enqueue says no, and the old contents stay.
TEST_F(OfflineQueueTest, ARequestThatCannotBeWrittenIsNotQueuedAndTheFileIsKept) {
  using Step = testing::FailingFileCalls::Step;
  makeService();
  ASSERT_TRUE(service_->enqueue(captured("a")));
  const std::string before = readText(file_);
  for (Step step : {Step::write, Step::fsyncFile, Step::rename}) {
    // The failure lasts for one round, as the object goes at the end of the loop body.
    testing::FailingFileCalls failing(step, ENOSPC);
    EXPECT_FALSE(service_->enqueue(captured("b")));
  }
  EXPECT_EQ(readText(file_), before);
  // The request is not kept in memory either, so the queue and its file agree.
  EXPECT_EQ(service_->state().queued.size(), 1u);
  const auto said = warnings();
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0], "Offline queue: the queue file could not be written (No space left on device)");
}

// The file starts out readable and writable for everyone and the umask masks nothing, so 0600 can
// come neither from the old file nor from the umask.
TEST_F(OfflineQueueTest, TheFileIsReplacedWithMode0600) {
  writeText(file_, "[]", fs::perms(0666));
  // The umask belongs to the whole process, so it is put back as soon as the request is written.
  const mode_t previous = ::umask(0);
  makeService();
  service_->enqueue(captured("a"));
  ::umask(previous);
  EXPECT_EQ(modeOf(file_), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NetworkService.oq", "NetworkService.oq.lock"}))
      << "no temporary file is left behind";
}

// The byte 0xff is not valid UTF-8, so this header cannot be written as JSON. It costs that
// request its place in the file, but not the next one.
TEST_F(OfflineQueueTest, ARequestThatCannotBeEncodedDoesNotKeepTheOthersFromTheFile) {
  makeService();
  NetworkRequest bad = captured("bad");
  (*bad.headers)["X-Bytes"] = "\xff";
  const NetworkRequest good = captured("good");
  service_->enqueue(bad);
  service_->enqueue(good);
  ASSERT_EQ(fileJson().size(), 1u);
  EXPECT_EQ(fileJson()[0]["uuid"], good.uuid);
  ASSERT_FALSE(consoleLines().empty());
  // Checks the last line and not the number of lines, as the same entry may be reported more than
  // once.
  EXPECT_EQ(consoleLines().back().rfind(kEncodingErrorPrefix, 0), 0u);
}

// Four threads queue 15 requests each while passes start and pause. Afterwards each of the 60 must
// have arrived once, one at a time, and in order within its thread; the order between threads is
// left open.
TEST_F(OfflineQueueTest, ConcurrentEnqueuesWhileThePathFlips) {
  makeService();
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  // Sized before the threads start, so each writes to its own element and no lock is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        NetworkRequest request = captured("t" + std::to_string(t) + "-" + std::to_string(i));
        made[static_cast<std::size_t>(t)].push_back(request.url);
        service_->enqueue(std::move(request));
      }
    });
  }
  // The last of the 20 rounds has i = 19 and reports an unsatisfied path, so the passes started
  // here need not deliver everything.
  for (int i = 0; i < 20; ++i) monitor_->setStatus(i % 2 == 0 ? PathStatus::Satisfied : PathStatus::Unsatisfied);
  for (auto& thread : threads) thread.join();
  // Reported after the threads have ended, so a satisfied update follows the last request queued.
  monitor_->setStatus(PathStatus::Satisfied);

  ASSERT_TRUE(server_.waitForCount(kThreads * kEach));
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty() && !service_->state().passRunning; }));
  const auto paths = server_.paths();
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kThreads * kEach)) << "each exactly once";
  // A set drops duplicates, so equal sizes mean that no path came twice.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  EXPECT_EQ(server_.maxConcurrent(), 1);
  for (int t = 0; t < kThreads; ++t) {  // each thread's requests in the order it made them
    std::vector<std::string> order;
    for (const auto& path : paths) {
      // The hyphen ends the thread number, so "/r/t1-" cannot match a path of a thread such as 10.
      if (path.rfind("/r/t" + std::to_string(t) + "-", 0) == 0) order.push_back(server_.url(path));
    }
    EXPECT_EQ(order, made[static_cast<std::size_t>(t)]);
  }
  EXPECT_EQ(fileJson(), json::array());
}

// A 401 to a request with an account asks for a new token and sends the request once more. If the
// refresh fails or the second answer is 401 too, the pass ends there and the request stays.
TEST_F(OfflineQueueTest, AReplayAnswered401IsResentOnceWithTheRenewedBearer) {
  struct Case {
    const char* what;
    std::vector<int> answers;           // to the resends of the head, in order
    std::optional<std::string> renewed;  // the token the refresh makes current; none: it fails
    std::vector<std::string> bearers;    // the resends of the head as they went out
    bool leaves;
  };
  // The third row has two 401 answers but expects one refresh: without that limit, a service that
  // refuses each token would keep the pass going round.
  const std::vector<Case> cases = {
      {"renewed", {401, 200}, "token-2", {"Bearer token-1", "Bearer token-2"}, true},
      {"refresh fails", {401}, std::nullopt, {"Bearer token-1"}, false},
      {"refused again", {401, 401}, "token-2", {"Bearer token-1", "Bearer token-2"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_.reset();
    server_.clear();
    fs::remove(file_);
    setToken("token-1");
    std::vector<std::string> refused;
    makeService(PathStatus::Unsatisfied, [&](NetworkServiceOptions& options) {
      // Takes the row by value and the rest by reference. It gets the token that was refused, so
      // the list below shows which one the queue complained about.
      options.refresh = [&, c](std::string token, std::function<void(bool)> done) {
        {
          // Released before the next step, because setToken locks the same mutex.
          std::lock_guard lock(mutex_);
          refused.push_back(token);
        }
        if (c.renewed) setToken(*c.renewed);
        done(c.renewed.has_value());
      };
    });
    const NetworkRequest a = captured("a");
    const NetworkRequest b = captured("b");
    service_->enqueue(a);
    service_->enqueue(b);
    server_.script(c.answers);
    monitor_->setStatus(PathStatus::Satisfied);
    // Waits for the resends of the head alone. In the first row b follows in the same pass, which
    // is why the log is filtered by path below.
    ASSERT_TRUE(server_.waitForCount(c.bearers.size()));
    ASSERT_TRUE(passEnded());
    std::vector<std::string> sent;
    for (const auto& seen : server_.seen()) {
      if (seen.path == "/r/a") sent.push_back(seen.authorization.value_or(""));
    }
    EXPECT_EQ(sent, c.bearers);
    {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(refused, std::vector<std::string>{"token-1"}) << "one refresh per request and pass";
    }
    if (c.leaves) {
      ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
    } else {
      EXPECT_EQ(queuedUuids(), (std::vector<std::string>{a.uuid, b.uuid})) << "the pass ends at it";
    }
  }
}

// A request that keeps getting server errors would block the ones behind it for good, as each such
// answer ends the pass. The count of failed passes limits this: the fifth failure moves it to a
// separate file, and the pass goes on.
TEST_F(OfflineQueueTest, ARequestThatEndsFivePassesWith5xxIsSetAsideAndTheOthersGoOn) {
  makeService();
  const NetworkRequest a = captured("a");
  const NetworkRequest b = captured("b");
  service_->enqueue(a);
  service_->enqueue(b);
  // Five failures for a; b then finds the script used up and gets 200.
  server_.script({503, 500, 502, 599, 503});
  for (int pass = 1; pass <= 4; ++pass) {
    SCOPED_TRACE(pass);
    monitor_->setStatus(PathStatus::Satisfied);
    // Each of the first four passes sends a and stops, so the number of requests equals the number
    // of the pass.
    ASSERT_TRUE(server_.waitForCount(static_cast<std::size_t>(pass)));
    ASSERT_TRUE(passEnded());
    const auto queued = service_->state().queued;
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].failedPasses, pass);
    EXPECT_EQ(fileJson()[0]["failed_passes"], pass) << "the count outlives the process";
  }
  EXPECT_TRUE(warnings().empty());

  // The count is 4 at this point and comes back from the file. If it started again at 0, the next
  // failure would be the first and a would stay queued.
  service_.reset();  // a later process goes on counting
  makeService();
  monitor_->setStatus(PathStatus::Satisfied);
  // Request 5 is a's last failure and request 6 is b, sent in the same pass.
  ASSERT_TRUE(server_.waitForCount(6));
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty() && !service_->state().passRunning; }));
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/a", "/r/a", "/r/a", "/r/a", "/r/a", "/r/b"}));

  const auto state = service_->state();
  ASSERT_EQ(state.setAside.size(), 1u);
  EXPECT_EQ(state.setAside[0].uuid, a.uuid);
  EXPECT_EQ(state.setAside[0].failedPasses, 5);
  const fs::path aside = folder_ / "NetworkService.oq.failed";
  // The file of requests set aside holds a JSON array of the same kind of entries as the queue.
  EXPECT_EQ(json::parse(readText(aside))[0]["uuid"], a.uuid);
  EXPECT_EQ(modeOf(aside), 0600u);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Offline queue: a request was set aside after 5 passes that did not "
                                                 "deliver it; 1 request is set aside in NetworkService.oq.failed"});

  // Set aside for good: later passes never send it.
  service_->enqueue(captured("c"));
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(7));
  ASSERT_TRUE(passEnded());
  EXPECT_EQ(server_.paths().back(), "/r/c");
  EXPECT_EQ(service_->state().setAside.size(), 1u);
}

// The queue file is shared by processes that use different servers. A request for another root is
// left in place without a warning, as a process set to that root can still deliver it.
TEST_F(OfflineQueueTest, RequestsQueuedForAnotherRootWaitForAProcessThatUsesIt) {
  ScriptedServer other;
  makeService(PathStatus::Unsatisfied, [&](NetworkServiceOptions& options) { options.currentRoot = server_.root(); });
  NetworkRequest forOther = captured("other");
  forOther.url = other.url("/r/other");
  const NetworkRequest mine = captured("mine");
  service_->enqueue(forOther);
  service_->enqueue(mine);
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(1));
  ASSERT_TRUE(passEnded());
  EXPECT_TRUE(other.seen().empty()) << "never with this root's bearer";
  EXPECT_EQ(queuedUuids(), std::vector<std::string>{forOther.uuid});
  EXPECT_TRUE(warnings().empty());

  // Stands for a later process with the other root and a login of its own; it finds the waiting
  // request in the same file.
  service_.reset();
  setToken("other-token");
  makeService(PathStatus::Unsatisfied, [&](NetworkServiceOptions& options) { options.currentRoot = other.root(); });
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(other.waitForCount(1));
  EXPECT_EQ(other.seen()[0].authorization, "Bearer other-token");
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
}

// Three queues share one file, each with its own process tag. An entry being sent carries its
// sender's tag, and a pass leaves it alone while that process runs. The tag of a process that has
// ended no longer protects its entry, so a pass can take it over.
TEST_F(OfflineQueueTest, WhatARunningProcessIsSendingWaitsAndItsSettlementDecidesWhatStays) {
  // The tags that count as running. "dead:1" is missing, so what it was sending is free for
  // others.
  std::set<std::string> running = {"self:1", "other:1"};
  const auto tagged = [&](const std::string& tag) {
    // The tag is copied because the adjustment runs after this call has returned and its parameter
    // is gone.
    return [&, tag](NetworkServiceOptions& options) {
      options.processTag = tag;
      options.isRunning = [&](const std::string& t) {
        std::lock_guard lock(mutex_);
        return running.count(t) > 0;
      };
    };
  };
  makeService(PathStatus::Unsatisfied, tagged("self:1"));
  platform::ManualPathMonitor* otherMonitor = nullptr;
  auto other = makeOther(&otherMonitor, tagged("other:1"));
  platform::ManualPathMonitor* deadMonitor = nullptr;
  auto dead = makeOther(&deadMonitor, tagged("dead:1"));

  // Writes the request to the file before it is sent and returns its uuid, with which the caller
  // reports the outcome later. A process that dies in between thus leaves the request behind.
  const auto mine = service_->keepWhileSending(captured("mine"));
  const auto theirs = other->keepWhileSending(captured("theirs"));
  const auto orphan = dead->keepWhileSending(captured("orphan"));
  dead.reset();  // it ended while sending: what it sent is left for the others
  ASSERT_TRUE(mine && theirs && orphan);
  EXPECT_EQ(fileJson()[0]["sender"], "self:1") << "kept before it leaves, marked as being sent";

  // The pass skips "mine" although it runs in the very process that is sending it: the tag
  // protects an entry from its own process as well.
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(1));
  ASSERT_TRUE(passEnded());
  EXPECT_EQ(server_.paths(), std::vector<std::string>{"/r/orphan"}) << "what a running process sends waits";
  EXPECT_EQ(queuedUuids(), (std::vector<std::string>{*mine, *theirs}));

  // Settling with false removes the sender and keeps the entry for a later pass; settling with
  // true removes the entry.
  service_->settle(*mine, false);  // no answer: it stays, for any pass
  other->settle(*theirs, true);    // answered: it leaves
  EXPECT_EQ(queuedUuids(), std::vector<std::string>{*mine});
  EXPECT_FALSE(fileJson()[0].contains("sender"));
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(2));
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/orphan", "/r/mine"}));
  other.reset();
}

// A PUT replaces the whole state of an item, so a newer one makes the older ones needless. The
// match needs the same method, URL and account.
TEST_F(OfflineQueueTest, APutSupersedesTheOlderPutsOfTheSameUrlAndAccount) {
  makeService();
  const NetworkRequest first = captured("save/1", "{\"note\":\"first\"}", "PUT");
  NetworkRequest otherAccount = captured("save/1", "{\"note\":\"theirs\"}", "PUT");
  otherAccount.accountId = 7;
  const NetworkRequest post = captured("save/1", "{}", "POST");
  const NetworkRequest otherSave = captured("save/2", "{}", "PUT");
  // One differs from the first in the account, one in the method and one in the URL, so each shows
  // that its part of the match is needed.
  for (const auto& request : {first, otherAccount, post, otherSave}) service_->enqueue(request);
  const NetworkRequest second = captured("save/1", "{\"note\":\"second\"}", "PUT");
  service_->enqueue(second);
  EXPECT_EQ(queuedUuids(), (std::vector<std::string>{otherAccount.uuid, post.uuid, otherSave.uuid, second.uuid}))
      << "queued: the older PUT of that save and account leaves";

  // Delivered: the older ones it supersedes leave with it, a newer one stays.
  const NetworkRequest third = captured("save/2", "{\"n\":3}", "PUT");
  const NetworkRequest fourth = captured("save/2", "{\"n\":4}", "PUT");
  json file = json::array();
  // Written straight to the file, because queueing them one by one would already have removed the
  // older ones.
  for (const auto& request : {otherSave, third, fourth}) {
    json entry = {{"uuid", request.uuid}, {"method", "PUT"}, {"url", request.url}, {"account_id", kAccount}};
    file.push_back(entry);
  }
  service_.reset();
  writeText(file_, file.dump());
  makeService();
  // Delivering the middle one of three takes out the one before it, whose content is out of date,
  // and keeps the one after it, which is a later edit.
  service_->settle(third.uuid, true);
  EXPECT_EQ(queuedUuids(), std::vector<std::string>{fourth.uuid});
}

// The account is stored with the request, so that one user's change is not sent with another's
// login. The request for account 7 comes first and waits without holding back the two behind it.
TEST_F(OfflineQueueTest, ARequestWaitsForTheAccountItWasSentUnder) {
  makeService();
  const NetworkRequest mine = captured("mine");
  NetworkRequest theirs = captured("theirs");
  theirs.accountId = 7;
  NetworkRequest anonymous = captured("anonymous");
  // No account means that the request was sent without a login, which is not the same as an
  // unknown one.
  anonymous.accountId.reset();
  for (const auto& request : {theirs, mine, anonymous}) service_->enqueue(request);

  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(2));
  ASSERT_TRUE(passEnded());
  auto seen = server_.seen();
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/mine", "/r/anonymous"}));
  EXPECT_EQ(seen[0].authorization, "Bearer token-1");
  EXPECT_EQ(seen[1].authorization, std::nullopt) << "sent without a login: resent without one";
  EXPECT_EQ(queuedUuids(), std::vector<std::string>{theirs.uuid});

  setAccount(std::nullopt);  // signed out: it still waits
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(passEnded());
  EXPECT_EQ(server_.seen().size(), 2u);

  // Account and token change together; the waiting request now matches and goes out with the token
  // of its own account.
  setAccount(7);  // its account signs in again
  setToken("token-7");
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(3));
  EXPECT_EQ(server_.seen()[2].authorization, "Bearer token-7");
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
}

// A new token cannot help a request that carries none, so no refresh is asked for. The 401 then
// counts as a failed pass, which keeps the request from being tried for ever; with an account the
// count would stay at 0.
TEST_F(OfflineQueueTest, A401ToARequestWithoutAnAccountCountsAFailedPassAndAsksNoRefresh) {
  bool refreshAsked = false;
  makeService(PathStatus::Unsatisfied, [&](NetworkServiceOptions& options) {
    options.refresh = [&](std::string, std::function<void(bool)> done) {
      refreshAsked = true;
      done(false);
    };
  });
  NetworkRequest anonymous = captured("anonymous");
  anonymous.accountId.reset();
  service_->enqueue(anonymous);
  server_.script({401});
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(1));
  ASSERT_TRUE(passEnded());
  EXPECT_FALSE(refreshAsked);
  ASSERT_EQ(service_->state().queued.size(), 1u);
  EXPECT_EQ(service_->state().queued[0].failedPasses, 1);
}

// The server accepts a, but a cannot be taken out of the file. If the pass read the file again it
// would find a at the head and send it once more, so it stops instead.
TEST_F(OfflineQueueTest, AFileThatCannotBeWrittenEndsThePassAtOnce) {
  makeService();
  const NetworkRequest a = captured("a");
  const NetworkRequest b = captured("b");
  service_->enqueue(a);
  service_->enqueue(b);
  {
    // The disk counts as full until the end of this block; the next pass can write again.
    testing::FailingFileCalls full(testing::FailingFileCalls::Step::write, ENOSPC);
    monitor_->setStatus(PathStatus::Satisfied);
    ASSERT_TRUE(server_.waitForCount(1));
    ASSERT_TRUE(passEnded());
  }
  EXPECT_EQ(service_->state().sendsStarted, 1u) << "delivered but not removed: not sent again in a loop";
  EXPECT_EQ(warnings(), std::vector<std::string>{"Offline queue: the queue file could not be written (No space left on device)"});
  EXPECT_EQ(queuedUuids(), (std::vector<std::string>{a.uuid, b.uuid})) << "it goes out again later";

  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(3));
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
  // a arrives twice, the price of not losing it, and b once.
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/r/a", "/r/a", "/r/b"}));
}

// A request is never lost to a busy lock: it is kept in a file of its own beside the queue,
// which the next holder of the lock takes in. Other steps are skipped with a warning.
TEST_F(OfflineQueueTest, ALockHeldTooLongKeepsTheRequestBesideTheQueueUntilTheNextHolderTakesItIn) {
  // Shortened from the default of 2 seconds, so that the steps that run into the lock give up
  // quickly.
  makeService(PathStatus::Unsatisfied, [](NetworkServiceOptions& options) { options.lockPatience = 100ms; });
  // Stands for another process that does not let go of the lock.
  platform::FileLock stuck = platform::FileLock::acquire(fs::path(file_.string() + ".lock"));
  ASSERT_TRUE(stuck.locked());
  const NetworkRequest a = captured("a");
  const NetworkRequest b = captured("b");
  // Reports success although the queue file was not touched, because the request is safe in a file
  // of its own.
  EXPECT_TRUE(service_->enqueue(a));
  const auto sending = service_->keepWhileSending(b);
  ASSERT_TRUE(sending);
  const std::string kept =
      "Offline queue: another process has held the queue file's lock too long; the request is kept beside the queue "
      "until a process holding the lock takes it in";
  EXPECT_EQ(warnings(), std::vector<std::string>(2, kept));
  const fs::path inbox = file_.string() + ".inbox";
  // One file for each of the two requests, so that writers without the lock do not get in each
  // other's way.
  EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator()), 2);
  EXPECT_FALSE(fs::exists(file_)) << "not in the queue file yet";
  // Reading the queue includes these files, so the requests count as queued before a holder of the
  // lock takes them in.
  EXPECT_EQ(readQueueFiles(file_).size(), 2u) << "but queued";
  // What is not a new request waits for the lock, and is skipped past it.
  service_->settle(*sending, false);
  EXPECT_EQ(warnings().back(),
            "Offline queue: another process has held the queue file's lock too long; this step is skipped");

  stuck.release();
  const NetworkRequest c = captured("c");
  EXPECT_TRUE(service_->enqueue(c));
  // The holder takes in the waiting requests before it adds its own, so a and b keep their place
  // ahead of c.
  EXPECT_EQ(queuedUuids(), (std::vector<std::string>{a.uuid, b.uuid, c.uuid}));
  EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator()), 0);
  EXPECT_EQ(fileJson().size(), 3u);
  EXPECT_EQ(NetworkServiceOptions{}.lockPatience, 2000ms);

  // A delivered request settled while the lock is busy is not sent again by a later pass.
  stuck = platform::FileLock::acquire(fs::path(file_.string() + ".lock"));
  service_->settle(b.uuid, true);
  stuck.release();
  EXPECT_EQ(queuedUuids(), (std::vector<std::string>{a.uuid, c.uuid}));
}

// A page-sized body is kept once, in a file of its own named by its digest, however many entries
// carry it; it is read only to send it, and goes with the last entry that names it.
TEST_F(OfflineQueueTest, ALargeBodyIsKeptOnceInAFileOfItsOwn) {
  makeService();
  // One byte over the limit for bodies kept inside the queue file, even before the two short
  // pieces around it are added.
  const std::string page(kInlineBodyLimit + 1, 'p');
  // A body made of three shared pieces; both requests below use the same ones. The file has to
  // hold them joined, in this order.
  const platform::HttpBody shared({std::make_shared<const std::string>("{\"html\":\""),
                                   std::make_shared<const std::string>(page),
                                   std::make_shared<const std::string>("\"}")});
  NetworkRequest save = captured("save", std::nullopt);
  save.body = shared;
  NetworkRequest reader = captured("reader", std::nullopt);
  reader.body = shared;
  service_->enqueue(save);
  service_->enqueue(reader);

  const json file = fileJson();
  ASSERT_EQ(file.size(), 2u);
  // The entry names the file in place of the body, so it never has both.
  EXPECT_FALSE(file[0].contains("body"));
  ASSERT_TRUE(file[0].contains("body_file"));
  // Equal content gives an equal digest and so an equal name: the second request finds its body
  // already stored.
  EXPECT_EQ(file[0]["body_file"], file[1]["body_file"]);
  EXPECT_LT(readText(file_).size(), 4096u) << "the queue file stays small";
  const fs::path bodies = folder_ / "NetworkService.oq.bodies";
  const fs::path bodyFile = bodies / file[0]["body_file"].get<std::string>();
  EXPECT_EQ(readText(bodyFile), shared.str());
  EXPECT_EQ(std::distance(fs::directory_iterator(bodies), fs::directory_iterator()), 1);

  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(2));
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
  // Compares inside EXPECT_TRUE so that a failure does not print the whole page.
  for (const auto& seen : server_.seen()) EXPECT_TRUE(seen.body == shared.str()) << seen.path;
  EXPECT_FALSE(fs::exists(bodyFile)) << "no entry names it any more";

  // A body file that was changed is not sent: the entry goes, with a warning.
  NetworkRequest damaged = captured("damaged", std::nullopt);
  damaged.body = shared;
  // The same content brings back the same file name, so bodyFile is valid again after having been
  // removed.
  service_->enqueue(damaged);
  // The content no longer matches the digest in the name. Sending it would deliver something that
  // was never captured.
  writeText(bodyFile, "junk");
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty(); }));
  EXPECT_EQ(server_.seen().size(), 2u);
  ASSERT_FALSE(warnings().empty());
  EXPECT_EQ(warnings().back(), "Offline queue: a queued request was dropped: its body file is gone or damaged");
}

// With a limit of 3, the first three of five requests are taken and the last two refused, each
// with a warning. None of them is of a kind that may be dropped to make room, so those already
// queued stay.
TEST_F(OfflineQueueTest, TheQueueHoldsAtMostItsLimit) {
  makeService(PathStatus::Unsatisfied, [](NetworkServiceOptions& options) { options.maxQueued = 3; });
  std::vector<std::string> kept;
  for (int i = 0; i < 5; ++i) {
    NetworkRequest request = captured("r" + std::to_string(i));
    const bool queued = service_->enqueue(request);
    EXPECT_EQ(queued, i < 3) << i;
    if (queued) kept.push_back(request.uuid);
  }
  EXPECT_EQ(queuedUuids(), kept);
  EXPECT_EQ(warnings(), std::vector<std::string>(2, "Offline queue: the queue holds 3 requests already; a new "
                                                    "request was not queued"));
  EXPECT_EQ(NetworkServiceOptions{}.maxQueued, 1000u);
}

// Two queues on one file add requests in turn, then one sends them all. It checks that neither
// overwrites what the other wrote, and that two passes never run side by side.
TEST_F(OfflineQueueTest, TwoProcessesNeverLoseOrDoubleARequest) {
  makeService();
  platform::ManualPathMonitor* otherMonitor = nullptr;
  auto other = makeOther(&otherMonitor);
  std::vector<std::string> made;
  for (int i = 0; i < 6; ++i) {
    NetworkRequest request = captured("r" + std::to_string(i));
    // Noted before the request is moved into the queue, as its uuid may not be read afterwards.
    made.push_back(request.uuid);
    (i % 2 == 0 ? *service_ : *other).enqueue(std::move(request));
  }
  EXPECT_EQ(queuedUuids(), made) << "each process sees what the other queued";

  // While one process's pass waits for an answer, the other starts none.
  server_.script({ScriptedServer::kHold});
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.gate().waitForWaiting(1));
  // The other queue gets a satisfied path too, but must see that a pass is under way elsewhere and
  // leave it at that.
  otherMonitor->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(eventually([&] { return other->isIdle(); }));
  EXPECT_EQ(other->state().sendsStarted, 0u);
  other->enqueue(captured("late"));  // the running pass reads the file again and takes it too
  server_.gate().open();
  // Six requests and the late one: the list of entries is not fixed when the pass starts.
  ASSERT_TRUE(server_.waitForCount(7));
  ASSERT_TRUE(eventually([&] { return service_->isIdle() && service_->state().queued.empty(); }));
  const auto paths = server_.paths();
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/r0", "/r/r1", "/r/r2", "/r/r3", "/r/r4", "/r/r5", "/r/late"}));
  EXPECT_EQ(server_.maxConcurrent(), 1);
  other.reset();
}

// Things under the queue's name that would trouble a plain open and read. Opening a FIFO without a
// writer blocks, /dev/zero never ends, and very deep nesting can exhaust the stack of a recursive
// parser. In each case the thing is moved aside and the queue starts empty.
TEST_F(OfflineQueueTest, WhatIsNotARegularOrReadableQueueFileIsMovedAsideWithoutBlocking) {
  // A link is neither read nor written through: what it points to stays as it was.
  const fs::path elsewhere = folder_ / "elsewhere.json";
  const std::string linked =
      json::array({{{"uuid", "L-1"}, {"method", "POST"}, {"url", server_.url("/r/linked")}}}).dump();
  struct Case {
    const char* what;
    std::function<void()> place;
    std::string line;
  };
  const Case cases[] = {
      {"a link to a queue file",
       [&] {
         writeText(elsewhere, linked);
         fs::create_symlink(elsewhere, file_);
       },
       "the file cannot be read"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }, "the file cannot be read"},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", file_); }, "the file cannot be read"},
      {"nesting too deep",
       [&] { writeText(file_, "[{\"uuid\":\"U\",\"method\":\"POST\",\"url\":\"u\",\"headers\":" +
                                  std::string(50000, '[') + std::string(50000, ']') + "}]"); },
       "the data nests too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_.reset();
    // Each row gets an empty folder, so the name for the file moved aside is free again and needs
    // no number.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    {
      std::lock_guard lock(mutex_);
      consoleLines_.clear();
    }
    c.place();
    makeService();
    EXPECT_TRUE(service_->state().queued.empty());
    ASSERT_FALSE(consoleLines().empty());
    EXPECT_NE(consoleLines()[0].find(c.line), std::string::npos) << consoleLines()[0];
    // Looks at the entry itself. A plain exists() would follow a link and tell about its target
    // instead.
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder_ / "NetworkService.oq.undecodable")));
    const NetworkRequest fresh = captured("fresh");
    service_->enqueue(fresh);
    // The new request must land in a regular file in the folder, not in what a link points to.
    EXPECT_FALSE(fs::is_symlink(file_));
    ASSERT_EQ(fileJson().size(), 1u);
    EXPECT_EQ(fileJson()[0]["uuid"], fresh.uuid);
    // True in the first row alone, as the folder is emptied before each of the others.
    if (fs::exists(elsewhere)) {
      EXPECT_TRUE(fs::is_symlink(folder_ / "NetworkService.oq.undecodable")) << "the link itself is moved";
      EXPECT_EQ(readText(elsewhere), linked);
    }
  }
}

// A writer killed before its rename leaves a temporary file that nobody will finish. The next
// write removes such files, half written or empty, and keeps both real entries.
TEST_F(OfflineQueueTest, TemporaryFilesOfAKilledWriterAreClearedByTheNextWrite) {
  makeService();
  service_->enqueue(captured("a"));
  writeText(folder_ / ".NetworkService.oq.tmp-k1ll3d", "[{\"uuid\"");
  writeText(folder_ / ".NetworkService.oq.tmp-0a1b2c", "");
  service_->enqueue(captured("b"));
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(fileJson().size(), 2u);
}

// A request of `kind` as the extensions send it; an update of item `item`, edited at `edited`.
NetworkRequest requestOf(const std::string& root, RequestKind kind, int item = 7,
                         const std::string& edited = kTriggered) {
  // The starting values describe a new save; the cases below change what differs.
  std::string method = "POST";
  std::string path = "/api/v18/save/";
  switch (kind) {
    case RequestKind::save: break;
    case RequestKind::update:
      method = "PUT";
      path += std::to_string(item) + "/";
      break;
    case RequestKind::analytics: path = "/api/v18/track/"; break;
    case RequestKind::readerView: path = "/api/v18/reader_view/"; break;
    case RequestKind::other: path = "/api/v18/profile/"; break;
  }
  NetworkRequest request = NetworkRequest::make(
      method, root + path,
      std::map<std::string, std::string>{{"Content-type", "application/json"}, {"Lexora-Request-Triggered", edited}},
      "{}");
  // Set here because a queue with a login sends a request under the account it was captured with.
  request.accountId = kAccount;
  return request;
}

// An item's number may be negative, as -3 shows, while "x" is no number and makes the request one
// of the other kind. The right path with GET, or a path without scheme and host, is not a save
// either.
TEST(RequestKinds, AreToldByMethodAndPath) {
  const std::string root = "https://api.lexora.app";
  EXPECT_EQ(requestKindOf(requestOf(root, RequestKind::save)), RequestKind::save);
  EXPECT_EQ(requestKindOf(requestOf(root, RequestKind::update, -3)), RequestKind::update);
  EXPECT_EQ(requestKindOf(requestOf(root, RequestKind::analytics)), RequestKind::analytics);
  EXPECT_EQ(requestKindOf(requestOf(root, RequestKind::readerView)), RequestKind::readerView);
  EXPECT_EQ(requestKindOf(NetworkRequest::make("PUT", root + "/api/v18/save/x/", std::nullopt, std::nullopt)),
            RequestKind::other);
  EXPECT_EQ(requestKindOf(NetworkRequest::make("GET", root + "/api/v18/save/", std::nullopt, std::nullopt)),
            RequestKind::other);
  EXPECT_EQ(requestKindOf(NetworkRequest::make("POST", "/api/v18/save/", std::nullopt, std::nullopt)),
            RequestKind::other);
}

// A full queue makes room for a save or an update by dropping its oldest analytics event, then
// its oldest reader view; it refuses them only when it holds nothing else.
TEST_F(OfflineQueueTest, AFullQueueMakesRoomForASaveOrAnUpdate) {
  using K = RequestKind;
  // One full queue and one newcomer, with the position that has to give way.
  struct Case {
    std::vector<K> held;              // the queue, oldest first (items 1, 2, 3 for updates)
    K added;                          // an update of item 9
    std::optional<std::size_t> drop;  // the position of the one dropped; absent: refused
  };
  // The second row shows that kind goes before age: the analytics event at 1 is dropped although
  // the reader view at 0 is older. Among equals the oldest goes, as in the third row. The last two
  // rows show that an analytics event or a reader view gets no room made for it, and requests of
  // the other kind are not dropped for anyone.
  const std::vector<Case> cases = {
      {{K::analytics, K::readerView, K::save}, K::save, 0},
      {{K::readerView, K::analytics, K::save}, K::save, 1},
      {{K::save, K::analytics, K::analytics}, K::update, 1},
      {{K::readerView, K::save, K::readerView}, K::update, 0},
      {{K::save, K::update, K::save}, K::save, std::nullopt},
      {{K::other, K::save, K::other}, K::update, std::nullopt},
      {{K::analytics, K::readerView, K::save}, K::analytics, std::nullopt},
      {{K::analytics, K::readerView, K::save}, K::readerView, std::nullopt},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(n);
    service_.reset();
    fs::remove(file_);
    {
      std::lock_guard lock(mutex_);
      warnings_.clear();
    }
    makeService(PathStatus::Unsatisfied, [](NetworkServiceOptions& options) { options.maxQueued = 3; });
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      // Items are numbered from 1 and the newcomer is 9, so no update replaces another one and the
      // queue is really full.
      const NetworkRequest held = requestOf(server_.root(), c.held[i], static_cast<int>(i + 1));
      ASSERT_TRUE(service_->enqueue(held));
      // Builds the expected order from the requests that stay; the newcomer goes to the end.
      if (!c.drop || *c.drop != i) expected.push_back(held.uuid);
    }
    const NetworkRequest added = requestOf(server_.root(), c.added, 9);
    EXPECT_EQ(service_->enqueue(added), c.drop.has_value());
    if (c.drop) {
      expected.push_back(added.uuid);
      const std::string what = c.held[*c.drop] == K::analytics ? "analytics event" : "reader-view request";
      EXPECT_EQ(warnings(), std::vector<std::string>{"Offline queue: the queue is full; its oldest " + what +
                                                     " was dropped to make room for a " +
                                                     (c.added == K::save ? "save" : "update")});
    } else {
      EXPECT_EQ(warnings(), std::vector<std::string>{"Offline queue: the queue holds 3 requests already; a new "
                                                     "request was not queued"});
    }
    EXPECT_EQ(queuedUuids(), expected);
  }
}

// Saves and updates go before analytics and reader views, whatever their order in the queue.
TEST_F(OfflineQueueTest, SavesGoBeforeAnalyticsAndReaderViews) {
  makeService();
  // Queued as analytics, reader view, save, analytics, update. The save and the update go first
  // and the other three follow, each group in its own order.
  for (const RequestKind kind : {RequestKind::analytics, RequestKind::readerView, RequestKind::save,
                                 RequestKind::analytics, RequestKind::update}) {
    service_->enqueue(requestOf(server_.root(), kind));
  }
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(5));
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/api/v18/save/", "/api/v18/save/7/", "/api/v18/track/",
                                                       "/api/v18/reader_view/", "/api/v18/track/"}));
}

// An analytics endpoint that answers 429 (or drops the connection) every time holds back nothing:
// the saves behind it are delivered in the same pass, and the event waits, never set aside.
TEST_F(OfflineQueueTest, AnEntryThatIsNeverAnsweredHoldsBackNothingBehindIt) {
  // Two ways of getting no usable answer: one asks the client to wait, the other breaks the
  // connection after it was made.
  for (const int refusal : {429, ScriptedServer::kDrop}) {
    SCOPED_TRACE(refusal);
    service_.reset();
    server_.clear();
    fs::remove(file_);
    makeService();
    const NetworkRequest event = captured("event");
    service_->enqueue(event);
    service_->enqueue(captured("save-1"));
    service_->enqueue(captured("save-2"));
    // Six passes are one more than the five failures that would set a request aside, so a wrongly
    // counted one would show.
    for (int pass = 0; pass < 6; ++pass) {
      server_.script({refusal});
      monitor_->setStatus(PathStatus::Satisfied);
      // The first pass sends the event and both saves, which makes 3 requests. Each later pass has
      // just the event left: after the last one, with pass = 5, the server has seen 8.
      ASSERT_TRUE(server_.waitForCount(pass == 0 ? 3u : static_cast<std::size_t>(3 + pass)));
      ASSERT_TRUE(passEnded());
    }
    EXPECT_EQ(queuedUuids(), std::vector<std::string>{event.uuid});
    EXPECT_EQ(service_->state().queued[0].failedPasses, 0);
    EXPECT_TRUE(service_->state().setAside.empty());
  }
}

// A service that cannot be reached at all ends the pass at the first request: nothing else is
// tried in vain.
TEST_F(OfflineQueueTest, AServiceThatCannotBeReachedEndsThePass) {
  makeService(PathStatus::Unsatisfied, [](NetworkServiceOptions& options) {
    options.currentRoot = "http://127.0.0.1:9";  // the discard port: nothing listens there
  });
  for (const char* name : {"a", "b", "c"}) {
    NetworkRequest request = captured(name);
    // Both the root and the requests point to this port; otherwise they would wait as requests for
    // another root and none would be tried.
    request.url = "http://127.0.0.1:9/r/" + std::string(name);
    service_->enqueue(request);
  }
  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(passEnded());
  EXPECT_EQ(service_->state().sendsStarted, 1u);
  EXPECT_EQ(service_->state().queued.size(), 3u);
}

// The newest edit of an item wins across executables: an update queued by one executable that is
// older than an update of the same item delivered by another leaves the queue as superseded.
TEST_F(OfflineQueueTest, AnOlderUpdateQueuedElsewhereIsSupersededByANewerOneDelivered) {
  // Both queues write here when an update was delivered, though each has its own queue file. This
  // is how one learns what the other has sent.
  const fs::path updates = folder_ / "NetworkService.updates.json";
  makeService(PathStatus::Unsatisfied, [&](NetworkServiceOptions& options) { options.updatesFile = updates; });
  const NetworkRequest old = requestOf(server_.root(), RequestKind::update, 7, "2026-12-18T07:00:00.000Z");
  // Edited earlier than either update of item 7, yet it must go out: times are compared within one
  // item.
  const NetworkRequest otherItem = requestOf(server_.root(), RequestKind::update, 8, "2026-12-18T06:00:00.000Z");
  service_->enqueue(old);
  service_->enqueue(otherItem);

  // Another executable (its own queue file) delivers a newer update of item 7.
  platform::ManualPathMonitor* otherMonitor = nullptr;
  auto other = makeOther(&otherMonitor, [&](NetworkServiceOptions& options) {
    options.file = folder_ / "other.oq";
    options.updatesFile = updates;
  });
  // One second newer than the update waiting in the first queue.
  const NetworkRequest newer = requestOf(server_.root(), RequestKind::update, 7, "2026-12-18T07:00:01.000Z");
  const auto uuid = other->keepWhileSending(newer);
  ASSERT_TRUE(uuid);
  // Reporting the delivery is what records the edit time. The request itself does not reach the
  // test server, so it is missing from the log checked below.
  other->settle(*uuid, true);
  EXPECT_NE(readText(updates).find("2026-12-18T07:00:01.000Z"), std::string::npos);

  monitor_->setStatus(PathStatus::Satisfied);
  ASSERT_TRUE(server_.waitForCount(1));
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty() && !service_->state().passRunning; }));
  EXPECT_EQ(server_.paths(), std::vector<std::string>{"/api/v18/save/8/"}) << "only the other item's update went";
  EXPECT_NE(std::find(warnings().begin(), warnings().end(),
                      "Offline queue: an update older than one delivered since was left out as superseded"),
            warnings().end());

  // The same when this queue delivered the newer one and a full disk kept it queued: its copy
  // is never sent again over a newer edit made since.
  service_.reset();
  server_.clear();
  makeService(PathStatus::Unsatisfied, [&](NetworkServiceOptions& options) { options.updatesFile = updates; });
  // Newer than the last delivery recorded for item 7, so the first pass does send it.
  const NetworkRequest kept = requestOf(server_.root(), RequestKind::update, 7, "2026-12-18T07:00:02.000Z");
  service_->enqueue(kept);
  {
    // The entry cannot be removed after its delivery, so a copy that was already delivered stays
    // in the queue.
    testing::FailingFileCalls full(testing::FailingFileCalls::Step::write, ENOSPC);
    monitor_->setStatus(PathStatus::Satisfied);
    ASSERT_TRUE(server_.waitForCount(1));
    ASSERT_TRUE(passEnded());
  }
  ASSERT_EQ(queuedUuids(), std::vector<std::string>{kept.uuid}) << "delivered, but the disk was full";
  const auto newest = other->keepWhileSending(requestOf(server_.root(), RequestKind::update, 7, "2026-12-18T07:00:03.000Z"));
  ASSERT_TRUE(newest);
  other->settle(*newest, true);
  monitor_->setStatus(PathStatus::Satisfied);
  // The waiting copy is from second 2 and the recorded delivery from second 3, so it leaves the
  // queue unsent.
  ASSERT_TRUE(eventually([&] { return service_->state().queued.empty() && !service_->state().passRunning; }));
  EXPECT_EQ(server_.seen().size(), 1u) << "the kept copy was not sent again";
}

// Inside one executable: while a pass re-sends an old update, a newer update of the same item
// waits for the item's lock, so the two are never on their way at once.
TEST_F(OfflineQueueTest, ANewerUpdateWaitsWhileAPassSendsAnOlderOneOfTheSameItem) {
  makeService(PathStatus::Unsatisfied, [&](NetworkServiceOptions& options) {
    options.updatesFile = folder_ / "NetworkService.updates.json";
    // Long enough for the newer update to wait for the lock rather than go on without it.
    options.itemLockPatience = kPatience;
  });
  service_->enqueue(requestOf(server_.root(), RequestKind::update, 7, "2026-12-18T07:00:00.000Z"));
  server_.script({ScriptedServer::kHold});
  monitor_->setStatus(PathStatus::Satisfied);
  // The older update is now at the server, so its pass holds the item's lock before the newer one
  // starts.
  ASSERT_TRUE(server_.gate().waitForWaiting(1));

  // Both flags are used by two threads, hence atomic.
  std::atomic<bool> gateOpened{false};
  std::atomic<bool> openedBeforeItWent{false};
  std::thread sheet([&] {
    const auto uuid = service_->keepWhileSending(requestOf(server_.root(), RequestKind::update, 7, "2026-12-18T07:00:05.000Z"));
    // Read as soon as the newer update may go. The flag is set before the gate opens, so if the
    // call waited for the older answer, it finds true here.
    openedBeforeItWent = gateOpened.load();
    if (uuid) service_->settle(*uuid, true);
  });
  gateOpened = true;
  server_.gate().open();
  // Joined before the results are read, and before the flags that the thread refers to go out of
  // scope.
  sheet.join();
  EXPECT_TRUE(openedBeforeItWent) << "the newer update waited for the older one's answer";
  ASSERT_TRUE(passEnded());
  EXPECT_TRUE(service_->state().queued.empty());
}

}  // namespace
}  // namespace lexora
