/*
 * Tests a logger that writes records to a console sink and uploads them in batches over HTTP, plus
 * the scrubbing helpers that take credentials out of text. The fixture joins a logger to an
 * in-memory sink, a run loop on a manual clock, and a local HTTP server that records what it
 * receives and answers from a script. A test logs, pumps the loop until the server has the
 * expected uploads and the logger is idle again, then compares sink, uploads and upload
 * statistics. Batch size 3 and a 5 s interval set the numbers the tests count on. The scrubbing
 * and request outline tests call their functions directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/http/http.h"
#include "platform/http/test_server.h"
#include "shared/service/logger/remote_logger.h"

namespace lexora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kWait = std::chrono::seconds(20);
const std::string kToken = "pub0123456789abcdef0123456789abcdef";

// A logs intake on 127.0.0.1 that keeps every upload and answers with scripted statuses
// (202 once the script is used up).
class Intake {
 public:
  // One request as the intake received it. An absent token header leaves `token` as nullopt, which
  // differs from a header that is present but empty.
  struct Upload {
    std::optional<std::string> token;
    std::string contentType;
    json records;
  };

  Intake() {
    // httplib runs handlers on its own threads, so mutex_ guards uploads_ and script_ against the
    // test thread that reads and sets them.
    server_.server().Post("/logs", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      Upload upload;
      if (req.has_header(std::string(kLogsTokenHeader).c_str())) {
        upload.token = req.get_header_value(std::string(kLogsTokenHeader).c_str());
      }
      upload.contentType = req.get_header_value("Content-Type");
      // With exceptions turned off, a body that is not JSON becomes a discarded value. The test's
      // own checks then fail on it, instead of an exception leaving the handler.
      upload.records = json::parse(req.body, nullptr, false);
      uploads_.push_back(std::move(upload));
      // The front status answers this upload and is then dropped: after script({503, 202, 400})
      // the first three uploads get those in turn and a fourth gets 202. The upload is already
      // stored by now, whatever the answer is.
      res.status = script_.empty() ? 202 : script_.front();
      if (!script_.empty()) script_.erase(script_.begin());
    });
  }

  std::string url() const { return server_.url("/logs"); }
  void script(std::vector<int> statuses) {
    std::lock_guard lock(mutex_);
    script_ = std::move(statuses);
  }
  // Returns a copy made under the lock, so a test can walk through it while further uploads
  // arrive.
  std::vector<Upload> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  std::size_t count() const { return uploads().size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Upload> uploads_;
  std::vector<int> script_;
  // Declared last so that it is destroyed first, while the mutex and vectors its handler uses
  // still exist.
  testing::TestServer server_;
};

class RemoteLoggerTest : public ::testing::Test {
 protected:
  // Builds a logger on the fixture's shared parts. The provider lambda holds `this`, so a logger
  // must not outlive the fixture; the tests keep theirs local to the test body. The test root flag
  // and the live secrets are captured by value.
  std::unique_ptr<RemoteLogger> make(std::string token = kToken, bool testRoot = false,
                                     std::vector<std::string> liveSecrets = {}) {
    RemoteLoggerOptions options;
    options.secrets = [liveSecrets] { return liveSecrets; };
    options.intakeUrl = intake_.url();
    options.clientToken = std::move(token);
    // The tests' arithmetic rests on these two values: the third pending record makes a batch
    // full, and a smaller rest waits 5 s of the manual clock or for a flush.
    options.batchSize = 3;
    options.uploadInterval = 5s;
    options.deviceModel = [] { return std::string("iPad"); };
    options.sink = sink_;
    return std::make_unique<RemoteLogger>(
        http_, loop_, [this] { return profile(); }, [testRoot] { return testRoot; }, std::move(options));
  }

  LoginProfileIds profile() {
    std::lock_guard lock(profileMutex_);
    // Runs with profileMutex_ held, as a login store that logs under its own lock would. The hook
    // must not lead back into profile() or setProfile(), since std::mutex cannot be locked twice
    // by one thread.
    if (onProfileRead_) onProfileRead_();
    return profile_;
  }
  void setProfile(LoginProfileIds ids) {
    std::lock_guard lock(profileMutex_);
    profile_ = std::move(ids);
  }

  // Pumps until the intake has `count` uploads and the logger has dealt with the last answer.
  void awaitUploads(const RemoteLogger& logger, std::size_t count) {
    // The count alone is not enough: the intake stores an upload before its answer goes out, so
    // the logger may still be uploading and its statistics not yet settled.
    ASSERT_TRUE(loop_.runUntil([&] { return intake_.count() >= count && !logger.uploadStats().uploading; }, kWait));
  }

  // Needs at least one record in the sink, as back() on an empty list is undefined.
  json lastRecordAttributes() { return sink_->records().back().attributes; }

  Intake intake_;
  // The order of these members matters: loop_ is built on clock_ and http_ on loop_, so each must
  // be constructed before, and destroyed after, the one that uses it.
  platform::ManualClock clock_;
  platform::RunLoop loop_{clock_};
  platform::HttpClient http_{loop_};
  // Shared by the loggers that make() returns within one test, so records from two loggers land in
  // one list.
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  std::mutex profileMutex_;  // stands for the stored login's lock
  LoginProfileIds profile_;
  std::function<void()> onProfileRead_;
};

TEST_F(RemoteLoggerTest, UserAttributesAreReadAtStartAndAfterALoginWithRefreshToken) {
  auto logger = make();
  logger->debug("before login");
  auto first = sink_->records().back();
  EXPECT_EQ(first.attributes["profile_id"], nullptr);
  EXPECT_EQ(first.attributes["account_uuid"], nullptr);
  EXPECT_EQ(first.attributes["lexora_session_id"], processLogSessionId());
  EXPECT_EQ(first.service, "ios");
  EXPECT_EQ(first.env, "prod");
  EXPECT_EQ(first.tags, (std::vector<std::pair<std::string, std::string>>{{"env", "prod"}, {"device_model", "iPad"}}));
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // this prefix.
  EXPECT_EQ(sink_->lines().back().rfind("[iOS App] ", 0), 0u);
  EXPECT_NE(sink_->lines().back().find("[DEBUG] before login"), std::string::npos);

  // The login changes behind the logger's back. It goes on using the ids it read at construction
  // until didStoreLogin(true) makes it read again; didStoreLogin(false) leaves them as they were.
  setProfile({7, "U-7"});
  logger->info("login stored elsewhere, not told");
  EXPECT_EQ(lastRecordAttributes()["profile_id"], nullptr);
  logger->didStoreLogin(false);
  logger->info("login without refresh token");
  EXPECT_EQ(lastRecordAttributes()["profile_id"], nullptr);

  logger->didStoreLogin(true);
  logger->warn("login with refresh token");
  EXPECT_EQ(lastRecordAttributes()["profile_id"], 7);
  EXPECT_EQ(lastRecordAttributes()["account_uuid"], "U-7");

  setProfile({});  // a logout does not tell the logger
  logger->info("after logout");
  EXPECT_EQ(lastRecordAttributes()["profile_id"], 7);

  // A new read replaces both ids together: the earlier "U-7" must give way to null and not stay
  // beside profile 9.
  setProfile({9, std::nullopt});
  logger->didStoreLogin(true);
  logger->error("profile without uuid");
  EXPECT_EQ(lastRecordAttributes()["profile_id"], 9);
  EXPECT_EQ(lastRecordAttributes()["account_uuid"], nullptr);
}

TEST_F(RemoteLoggerTest, EnvironmentFollowsTheApiRootSwitch) {
  for (auto [testRoot, env] : {std::pair{false, "prod"}, std::pair{true, "staging"}}) {
    auto logger = make(kToken, testRoot);
    logger->info("x");
    EXPECT_EQ(logger->environment(), env);
    EXPECT_EQ(sink_->records().back().env, env);
    EXPECT_EQ(toJson(sink_->records().back())["ddtags"], std::string("env:") + env + ",device_model:iPad");
  }
}

TEST_F(RemoteLoggerTest, OneSessionIdPerProcess) {
  auto a = make();
  auto b = make();
  EXPECT_EQ(a->sessionId(), b->sessionId());
  // The form of a random (version 4) UUID in upper case: the third group starts with 4 and the
  // fourth with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(a->sessionId(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << a->sessionId();
  a->info("a");
  b->info("b");
  auto records = sink_->records();
  EXPECT_EQ(records[0].attributes["lexora_session_id"], records[1].attributes["lexora_session_id"]);
}

TEST_F(RemoteLoggerTest, BatchesReachTheIntakeWithTheTokenHeader) {
  auto logger = make();
  // Attributes given with a call become top-level members of the uploaded record, so this one is
  // read back below as records[0]["request"]["method"].
  logger->debug("one", {{"request", {{"method", "GET"}}}});
  logger->info("two");
  EXPECT_EQ(intake_.count(), 0u);
  logger->warn("three");  // a full batch goes at once
  awaitUploads(*logger, 1);

  auto first = intake_.uploads()[0];
  EXPECT_EQ(first.token, kToken);
  EXPECT_EQ(first.contentType, "application/json");
  ASSERT_TRUE(first.records.is_array());
  ASSERT_EQ(first.records.size(), 3u);
  EXPECT_EQ(first.records[0]["message"], "one");
  EXPECT_EQ(first.records[0]["status"], "debug");
  EXPECT_EQ(first.records[0]["request"]["method"], "GET");
  EXPECT_EQ(first.records[2]["status"], "warn");
  for (const auto& record : first.records) {
    EXPECT_EQ(record["service"], "ios");
    EXPECT_EQ(record["env"], "prod");
    EXPECT_EQ(record["ddtags"], "env:prod,device_model:iPad");
    EXPECT_EQ(record["lexora_session_id"], processLogSessionId());
    EXPECT_TRUE(record.contains("profile_id") && record["profile_id"].is_null());
    // The records were logged before the test moved the manual clock, so the date is the clock's
    // starting time.
    EXPECT_EQ(record["date"], "2024-01-01T00:00:00.000Z");
  }

  // A lone record waits for the interval.
  logger->info("four");
  // One second short of the 5 s interval, so the record is still pending; the next runFor(1s)
  // reaches the interval and lets it go.
  loop_.runFor(4s);
  EXPECT_EQ(logger->uploadStats().pendingRecords, 1u);
  loop_.runFor(1s);
  awaitUploads(*logger, 2);
  EXPECT_EQ(intake_.uploads()[1].records[0]["message"], "four");
  EXPECT_EQ(logger->uploadStats().sentBatches, 2u);

  // The token belongs in the request header alone, so neither console lines nor uploaded bodies
  // may contain it.
  for (const auto& line : sink_->lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  for (const auto& upload : intake_.uploads()) EXPECT_EQ(upload.records.dump().find(kToken), std::string::npos);
}

TEST_F(RemoteLoggerTest, ServerErrorsAreRetriedAndClientErrorsEndTheBatch) {
  auto logger = make();
  intake_.script({503, 202, 400});
  for (auto m : {"a", "b", "c"}) logger->info(m);
  awaitUploads(*logger, 1);
  EXPECT_EQ(logger->uploadStats().pendingRecords, 3u);  // put back
  // A batch put back after a 503 waits for the next interval even though it is full. The second
  // upload must then carry the same three records in the same order.
  loop_.runFor(5s);
  awaitUploads(*logger, 2);
  EXPECT_EQ(intake_.uploads()[1].records, intake_.uploads()[0].records);
  EXPECT_EQ(logger->uploadStats().pendingRecords, 0u);

  for (auto m : {"d", "e", "f"}) logger->info(m);
  awaitUploads(*logger, 3);
  // Six intervals pass, enough for a retry to show up if the refused batch had been kept.
  loop_.runFor(30s);
  EXPECT_EQ(logger->uploadStats().pendingRecords, 0u);  // 400: not sent again
  EXPECT_EQ(intake_.count(), 3u);
}

TEST_F(RemoteLoggerTest, TextThatIsNotUtf8NeverStopsTheUploads) {
  auto logger = make();
  // The bytes c3 a9 are a valid two-byte character and stay. ff, fe and c0 can't occur in UTF-8,
  // so each becomes one U+FFFD, written ef bf bd in the expectations below.
  EXPECT_NO_THROW(logger->warn(std::string("caf\xc3\xa9 \xff\xfe"), {{"detail", std::string("\xc0")}}));
  logger->info("after");
  EXPECT_NO_THROW(logger->info("later"));  // a full batch goes at once
  awaitUploads(*logger, 1);
  const json records = intake_.uploads()[0].records;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["message"], "caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(records[0]["detail"], "\xef\xbf\xbd");
  EXPECT_EQ(records[1]["message"], "after");

  // A second full batch shows that uploading goes on after the one that held replaced bytes.
  for (auto m : {"d", "e", "f"}) logger->info(m);
  awaitUploads(*logger, 2);
  EXPECT_EQ(intake_.uploads()[1].records.size(), 3u);
  EXPECT_EQ(logger->uploadStats().sentBatches, 2u);
}

TEST_F(RemoteLoggerTest, NothingIsUploadedWithoutAToken) {
  auto logger = make("");
  EXPECT_FALSE(logger->uploadsEnabled());
  for (int i = 0; i < 10; ++i) logger->debug("line " + std::to_string(i));
  logger->flush();
  // Ten records exceed the batch size three times over, flush was called, and a minute covers
  // twelve intervals, so each trigger for an upload has had its chance.
  loop_.runFor(1min);
  loop_.runUntilIdle();
  EXPECT_EQ(logger->uploadStats().pendingRecords, 0u);
  EXPECT_FALSE(logger->uploadStats().uploading);
  EXPECT_EQ(intake_.count(), 0u);
  EXPECT_EQ(sink_->lines().size(), 10u);  // the console still gets every line
}

TEST_F(RemoteLoggerTest, FlushSendsEverythingPendingInBatches) {
  auto logger = make();
  // Seven records: two full batches go at once as they fill, the last one waits for a flush.
  for (int i = 0; i < 7; ++i) logger->debug("r" + std::to_string(i));
  logger->flush();
  // 7 records make 3 + 3 + 1, hence three batches. sentBatches is awaited instead of the intake's
  // count, so the answers have been handled too.
  ASSERT_TRUE(loop_.runUntil([&] { return logger->uploadStats().sentBatches == 3; }, kWait));
  std::vector<std::string> messages;
  for (const auto& upload : intake_.uploads()) {
    for (const auto& record : upload.records) messages.push_back(record["message"]);
  }
  // Compares order as well as content: the batches must arrive in the order in which their records
  // were logged.
  EXPECT_EQ(messages, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5", "r6"}));
}

TEST_F(RemoteLoggerTest, SecretsNeverReachALogLine) {
  const std::vector<std::string> secrets = {"AT-SECRET-1", "RT-SECRET-2", "PW-SECRET-3", "KEY-SECRET-4", "BODY-SECRET-5"};
  auto logger = make();
  logger->addAttribute("api_key", "KEY-SECRET-4");
  // Places secrets where different rules must catch them: in free text, under telling key names,
  // inside a nested request body, in a URL query and in a header.
  logger->debug("Authorization: Bearer AT-SECRET-1 and refresh_token=RT-SECRET-2",
                {{"access_token", "AT-SECRET-1"},
                 {"password", "PW-SECRET-3"},
                 {"note", "token: AT-SECRET-1, kept"},
                 {"request",
                  {{"body", "{\"refresh\":\"BODY-SECRET-5\"}"},
                   {"url", "https://h/api?refresh_token=RT-SECRET-2&page=1"},
                   {"headers", {{"Authorization", "Bearer AT-SECRET-1"}}}}}});
  logger->flush();
  awaitUploads(*logger, 1);

  auto record = sink_->records().back();
  // The places a record can come out: the console line, the stored message, its JSON form and the
  // uploaded body.
  std::vector<std::string> texts = {sink_->lines().back(), record.message, toJson(record).dump(),
                                    intake_.uploads()[0].records.dump()};
  for (const auto& text : texts) {
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  const auto& a = record.attributes;
  EXPECT_EQ(a["access_token"], kRedacted);
  EXPECT_EQ(a["password"], kRedacted);
  EXPECT_EQ(a["api_key"], kRedacted);
  EXPECT_EQ(a["request"]["body"], kRedacted);
  EXPECT_EQ(a["request"]["headers"]["Authorization"], kRedacted);
  EXPECT_EQ(a["request"]["url"], "https://h/api?refresh_token=<redacted>&page=1");
  // The key "note" says nothing about a secret, so only the value after "token:" is replaced and
  // the text from the comma on stays. Under "password" or "body" the whole value goes.
  EXPECT_EQ(a["note"], "token: <redacted>, kept");
  EXPECT_EQ(record.message, "Authorization: <redacted> and refresh_token=<redacted>");
}

TEST_F(RemoteLoggerTest, LiveCredentialsAreScrubbedWhateverQuotesThem) {
  // Texts that no rule recognises: the service quoting a token back, a token in a word.
  const std::vector<std::string> live = {"lxa_0f1e2d3c4b5a", "lxr_99aa88bb77cc", "lxk_apikey123", "abc"};
  auto logger = make(kToken, false, live);
  // Tags and added attributes must be scrubbed like messages, including strings nested in arrays
  // and objects.
  logger->addTag("source", "seen lxk_apikey123 here");
  logger->addAttribute("echo", json::array({"lxa_0f1e2d3c4b5a", {{"nested", "x-lxr_99aa88bb77cc-y"}}}));
  logger->warn("Token refresh failed: lxr_99aa88bb77cc is not valid (was lxa_0f1e2d3c4b5a) abc",
               {{"detail", "refused lxa_0f1e2d3c4b5a"}});
  logger->flush();
  awaitUploads(*logger, 1);

  auto record = sink_->records().back();
  EXPECT_EQ(record.message, "Token refresh failed: <redacted> is not valid (was <redacted>) abc")
      << "a value too short to tell from text stays";
  std::vector<std::string> texts = {sink_->lines().back(), toJson(record).dump(), intake_.uploads()[0].records.dump()};
  for (const auto& text : texts) {
    // Stops at 3 because the fourth value, "abc", is expected to survive in the message.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(text.find(live[i]), std::string::npos) << live[i] << " in " << text;
  }
  EXPECT_EQ(record.attributes["detail"], "refused <redacted>");
  EXPECT_EQ(record.attributes["echo"][1]["nested"], "x-<redacted>-y");
}

TEST(ScrubSecretsTest, LongerSecretsFirstAndEveryOccurrence) {
  // Were "abcdef" replaced first, "abcdefgh" would turn into "<redacted>gh" and leave its tail
  // readable.
  EXPECT_EQ(scrubSecrets("abcdef abcdefgh abcdef", {"abcdef", "abcdefgh"}), "<redacted> <redacted> <redacted>");
  EXPECT_EQ(scrubSecrets("no secret here", {}), "no secret here");
  // Values of two and three characters are ignored, while the four characters in the next check
  // are replaced; eight x's hold two such values back to back.
  EXPECT_EQ(scrubSecrets("aaaa", {"aa", "aaa"}), "aaaa");
  EXPECT_EQ(scrubSecrets("xxxxxxxx", {"xxxx"}), "<redacted><redacted>");
}

TEST(ScrubLogTextTest, CredentialsAndSecretPairsLoseTheirValues) {
  // Pairs of input and expected output. Some must come back unchanged: "tokenizer" merely contains
  // a key word, "basic idea" is ordinary prose, and "token:" and "Bearer" have no value after
  // them.
  const std::pair<std::string, std::string> cases[] = {
      {"sent with bearer eyJh.eyJz.c2ln today", "sent with bearer <redacted> today"},
      {"Authorization: Bearer abc", "Authorization: <redacted>"},
      {R"({"access_token":"abc","name":"n"})", R"({"access_token":"<redacted>","name":"n"})"},
      {"GET /api?refresh_token=abc&page=2", "GET /api?refresh_token=<redacted>&page=2"},
      {"password = hunter2, next", "password = <redacted>, next"},
      {"as usual: tokenizer works, a basic idea", "as usual: tokenizer works, a basic idea"},
      {"Authorization: Basic dXNlcjpwdw==", "Authorization: <redacted>"},
      {"token:", "token:"},
      {"Bearer", "Bearer"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(scrubLogText(in), out) << in;

  // Long texts pass in one piece (no recursion that grows with the text).
  std::string longText = "token=" + std::string(1'000'000, 'x') + " tail";
  EXPECT_EQ(scrubLogText(longText), "token=<redacted> tail");
}

TEST(RequestLogAttributeTest, HoldsOnlyTheRequestsOutline) {
  platform::HttpRequest request;
  request.method = platform::HttpMethod::Post;
  request.url = "https://user:pw@api.example.com:8443/api/v18/save/?access_token=X1&q=1#top";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer X2"}};
  request.body = R"({"password":"X3"})";

  auto sent = requestLogAttribute(request);
  // Comparing the whole object also proves what is left out: the user and password of the URL, the
  // Authorization header, the body, and a status code when none was passed. The host comes without
  // its port, and the fragment survives the scrubbed query.
  EXPECT_EQ(sent, (json{{"url", "https://api.example.com:8443/api/v18/save/?access_token=<redacted>&q=1#top"},
                        {"method", "POST"},
                        {"path", "/api/v18/save/"},
                        {"host", "api.example.com"},
                        {"content_type", "application/json"}}));
  request.headers.clear();
  // An IPv6 host is reported without its brackets and port, so [::1]:8787 gives ::1.
  request.url = "http://[::1]:8787/api/v18/tags";
  auto answered = requestLogAttribute(request, 401);
  EXPECT_EQ(answered["host"], "::1");
  EXPECT_EQ(answered["content_type"], nullptr);
  EXPECT_EQ(answered["status_code"], 401);
}

TEST_F(RemoteLoggerTest, CollaboratorsAreCalledWithoutTheLoggersLock) {
  // The stored login logs while it holds its own lock; the logger reads it back in turn.
  RemoteLogger* current = nullptr;
  onProfileRead_ = [&] {
    // Logs from inside the provider call. A logger that held its own lock while reading the
    // profile would block here on itself. `current` is still null while make() runs, so the read
    // at construction logs nothing, which leaves two records: this one and "done".
    if (current) current->debug("reading the stored login");
  };
  auto logger = make();
  current = logger.get();
  setProfile({1, "U-1"});
  logger->didStoreLogin(true);
  logger->info("done");
  EXPECT_EQ(lastRecordAttributes()["profile_id"], 1);
  EXPECT_EQ(sink_->records().size(), 2u);
}

TEST_F(RemoteLoggerTest, LogsFromManyThreadsAllArriveOnce) {
  auto logger = make();
  constexpr int kThreads = 4;
  constexpr int kEach = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        logger->debug("t" + std::to_string(t) + "-" + std::to_string(i));
        // True for i = 0, 10 and 20, so the four threads cause twelve profile reads in between
        // their logging.
        if (i % 10 == 0) logger->didStoreLogin(true);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  logger->flush();
  auto received = [&] {
    std::size_t n = 0;
    for (const auto& upload : intake_.uploads()) n += upload.records.size();
    return n;
  };
  ASSERT_TRUE(loop_.runUntil(
      [&] {
        auto stats = logger->uploadStats();
        // Waits for exactly 4 * 30 = 120 records with nothing pending or under way. A record sent
        // twice would push the sum past 120, and the set below then shows that all 120 messages
        // differ.
        return received() == kThreads * kEach && !stats.uploading && stats.pendingRecords == 0;
      },
      kWait));
  std::set<std::string> messages;
  for (const auto& upload : intake_.uploads()) {
    for (const auto& record : upload.records) messages.insert(record["message"].get<std::string>());
  }
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace lexora
