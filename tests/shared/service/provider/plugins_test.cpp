// The request plugins as the service and the logs see them: the headers on the wire, the request
// and response log lines, and the offline capture of transport failures.
#include "shared/service/provider/plugins.h"

#include <gtest/gtest.h>

#include <set>

#include "provider_world.h"

namespace lexora::testing {
namespace {

using platform::HttpResult;
using platform::NetError;

// Both tokens are distinctive strings, so finding one in the log text can only mean that it leaked
// there.
const std::string kPluginAccess = "acc-TOKEN-3e9d";
const std::string kPluginRefresh = "ref-TOKEN-c71a";

// 2024-03-05T06:07:08.123Z
const platform::Clock::WallTime kSendTime = std::chrono::sys_days{std::chrono::year{2024} / std::chrono::March / 5} +
                                            std::chrono::hours(6) + std::chrono::minutes(7) + std::chrono::seconds(8) +
                                            std::chrono::milliseconds(123);
// The same instant as kSendTime, written in UTC with three digits of milliseconds. The two
// constants must be changed together.
const std::string kSendTimeText = "2024-03-05T06:07:08.123Z";

// Sends `target` and pumps until its completion ran (exactly once).
HttpResult sendAndWait(ProviderWorld& world, LexoraService target) {
  // Takes the target by value and moves it into the request. The completion is delivered on the
  // world's main loop, which pump runs, so a caller blocks here until the answer or the failure
  // has arrived.
  Calls<HttpResult> calls(1);
  world.provider().request(std::move(target), calls.completion(0, world.main()));
  EXPECT_TRUE(world.pump([&] { return calls.allDone(); }));
  calls.expectEachOnce();
  return *calls[0];
}

TEST(RequestPlugins, HeadersOnTheWire) {
  // An unset authorization means that the header must be missing altogether, not sent empty.
  struct Case {
    const char* what;
    std::optional<platform::PlistDictionary> login;
    std::optional<std::string> authorization;
  };
  const Case cases[] = {
      {"login with an access token", storedLogin(42, kPluginAccess, kPluginRefresh), "Bearer " + kPluginAccess},
      {"login without an access token", storedLogin(42, std::nullopt, kPluginRefresh), std::nullopt},
      {"no login", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a new service and world, so neither a stored login nor a received request
    // carries over from the row before.
    ScriptedService service;
    ProviderWorld world(service.baseUrl());
    // The trigger header is taken from the world's clock, so the time must be fixed before the
    // first request is sent.
    world.clock().setWallTime(kSendTime);
    if (c.login) world.appStores(*c.login);

    // One request with a body and one without: the content type is expected on both, the GET for
    // the tags included.
    sendAndWait(world, LexoraService::save("https://example.com/a"));
    sendAndWait(world, LexoraService::getAllTags());
    auto received = service.received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) {
      SCOPED_TRACE(r.method + " " + r.path);
      EXPECT_EQ(r.header("Authorization"), c.authorization);
      EXPECT_EQ(r.header("Lexora-Request-Triggered"), kSendTimeText);
      EXPECT_EQ(r.header("Content-type"), "application/json");
    }
  }
}

TEST(RequestPlugins, RequestsAndAnswersAreLoggedWithoutSecrets) {
  ScriptedService service;
  // The save succeeds and the tags request gets a 500, so that one script covers the logging of
  // both outcomes.
  service.script([](const Received& r) -> Reply {
    return r.path == "/api/v18/save/" ? Reply{200, R"({"id":1})"} : Reply{500, ""};
  });
  ProviderWorld world(service.baseUrl());
  world.appStores(storedLogin(42, kPluginAccess, kPluginRefresh));
  const std::string url = service.baseUrl() + "/api/v18/save/";

  // The page text is sent in the request body, so a log line that included the body would show it.
  sendAndWait(world, LexoraService::save("https://example.com/a", std::string("<html>secret page</html>")));
  auto records = world.sink().records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LogLevel::Debug);
  EXPECT_EQ(records[0].message, "Net Request: POST " + url);
  // The attributes are compared as a whole. A field added to the log record, such as the headers
  // or the body, makes this fail, which guards against secrets entering the log by that way.
  json request = {{"url", url},
                  {"method", "POST"},
                  {"path", "/api/v18/save/"},
                  {"host", "127.0.0.1"},
                  {"content_type", "application/json"}};
  EXPECT_EQ(records[0].attributes["request"], request);
  EXPECT_EQ(records[1].level, LogLevel::Debug);
  EXPECT_EQ(records[1].message, "Net Response: POST " + url);
  // The response record repeats the request's attributes and adds the status, as the string "200"
  // and not as a number.
  request["status_code"] = "200";
  EXPECT_EQ(records[1].attributes["request"], request);

  // An error status is an answer and is logged as one.
  world.sink().clear();
  sendAndWait(world, LexoraService::getAllTags());
  auto messages = world.messages(LogLevel::Debug);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "Net Response: GET " + service.baseUrl() + "/api/v18/tags/");
  EXPECT_EQ(world.sink().records()[1].attributes["request"]["status_code"], "500");

  auto logs = world.allLogText();
  // The value is streamed into the message so that a failure names the string that was found.
  for (const auto& secret : {kPluginAccess, kPluginRefresh, std::string("secret page")}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

TEST(RequestPlugins, ATransportFailureLogsNoResponse) {
  ProviderWorld world(closedPortUrl());
  auto result = sendAndWait(world, LexoraService::getAllTags());
  ASSERT_FALSE(result.isSuccess());
  EXPECT_EQ(result.error().kind(), NetError::Kind::Transport);
  auto debug = world.messages(LogLevel::Debug);
  // Just the request line: without an answer there is nothing to log as a response, and the
  // failure shows up as a warning instead.
  ASSERT_EQ(debug.size(), 1u);
  // rfind with position 0 can only match at the start, so this tests for a prefix. The URL after
  // it is left unchecked.
  EXPECT_EQ(debug[0].rfind("Net Request: GET ", 0), 0u);
  // The warning names the path alone, without host and port, followed by the error's own
  // description.
  EXPECT_EQ(
      world.messages(LogLevel::Warn),
      std::vector<std::string>{"Network request /api/v18/tags/ failed with error: " + result.error().description()});
}

TEST(RequestPlugins, ARequestThatCannotBeBuiltPassesNoPluginStep) {
  ScriptedService service;
  ProviderWorld world(service.baseUrl());
  // ".." cannot be a path segment: the request is never built.
  auto result = sendAndWait(world, LexoraService::sharedContentReaderView(".."));
  ASSERT_FALSE(result.isSuccess());
  EXPECT_EQ(result.error().kind(), NetError::Kind::RequestMapping);
  // The request log line is written only for a request that was built. The failure still reaches
  // the caller and gives one warning, but nothing is sent and nothing is queued.
  EXPECT_TRUE(world.messages(LogLevel::Debug).empty());
  EXPECT_EQ(world.messages(LogLevel::Warn).size(), 1u);
  EXPECT_TRUE(service.received().empty());
  EXPECT_TRUE(world.enqueued().empty());
}

TEST(RequestPlugins, TransportFailuresOfReplayableRequestsAreHandedToTheOfflineQueue) {
  // The third value of a Reply drops the connection without an answer. captured says whether the
  // request must still be in the offline queue after its completion.
  struct Case {
    const char* what;
    LexoraService target;
    Reply reply;
    bool captured;
  };
  // A request stays queued only if it is replayable and got no answer. Tags and refresh fail the
  // first condition; the saves answered 503 and 200 fail the second, because an error status is
  // still an answer.
  const Case cases[] = {
      {"save, connection lost",
       LexoraService::save("https://example.com/a", std::string("<p>")),
       {200, "", true},
       true},
      {"reader view, connection lost", LexoraService::readerView("https://example.com/a"), {200, "", true}, true},
      {"save put, connection lost", LexoraService::savePut(42, {}), {200, "", true}, true},
      {"tags, connection lost (not replayable)", LexoraService::getAllTags(), {200, "", true}, false},
      {"refresh, connection lost (not replayable)",
       LexoraService::refreshAccessToken(kPluginRefresh),
       {200, "", true},
       false},
      {"save answered 503", LexoraService::save("https://example.com/a"), {503, ""}, false},
      {"save answered 200", LexoraService::save("https://example.com/a"), {200, R"({"id":1})"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedService service;
    // The script holds its own copy of the reply and returns it for each request it gets.
    service.script([reply = c.reply](const Received&) { return reply; });
    ProviderWorld world(service.baseUrl());
    world.clock().setWallTime(kSendTime);
    world.appStores(storedLogin(42, kPluginAccess, kPluginRefresh));

    sendAndWait(world, c.target);
    // Being absent at this point does not mean that it was never queued: an answered save is kept
    // while in flight and removed once it is settled.
    if (!c.captured) {
      EXPECT_TRUE(world.enqueued().empty());
      continue;
    }
    const auto kept = world.enqueued();
    ASSERT_EQ(kept.size(), 1u);
    const NetworkRequest& queued = kept[0];
    auto sent = service.received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(queued.method, sent[0].method);
    // The queue keeps the absolute URL, while the service records only the path, so the base is
    // added for the comparison.
    EXPECT_EQ(queued.url, service.baseUrl() + sent[0].path);
    // The headers it was sent with, except the bearer, which the queue never keeps.
    const std::map<std::string, std::string> headers{{"Content-type", "application/json"},
                                                     {"Lexora-Request-Triggered", kSendTimeText}};
    // The whole map is compared, so an Authorization entry in the queued copy would fail here,
    // although the request did carry one on the wire.
    EXPECT_EQ(queued.headers, headers);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + kPluginAccess);
    ASSERT_TRUE(queued.body);
    // The bodies are compared as text, not as parsed JSON, so a replay sends the same bytes as the
    // first attempt.
    EXPECT_EQ(*queued.body, sent[0].body);
    // The usual text form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(queued.uuid.size(), 36u);
  }
}

TEST(RequestPlugins, AReplayableRequestIsKeptBeforeItLeaves) {
  // The gate is declared before the service so that it is destroyed after it, since the script
  // refers to it.
  Gate gate;
  ScriptedService service;
  service.script([&](const Received&) {
    gate.wait();
    return Reply{200, R"({"id":1})"};
  });
  ProviderWorld world(service.baseUrl());
  world.appStores(storedLogin(42, kPluginAccess, kPluginRefresh));
  Calls<HttpResult> calls(1);
  world.provider().request(LexoraService::save("https://example.com/a"), calls.completion(0, world.main()));
  // Once the script waits at the gate, the request has reached the service and cannot be answered
  // yet. The checks below therefore see the state in flight, with no race.
  ASSERT_TRUE(gate.waitForWaiting(1));
  // In flight: a process that ended now would leave it queued.
  const auto inFlight = world.enqueued();
  ASSERT_EQ(inFlight.size(), 1u);
  EXPECT_EQ(inFlight[0].accountId, 42);
  // Nothing is settled while the answer is outstanding.
  EXPECT_TRUE(world.settled().empty());
  gate.open();
  ASSERT_TRUE(world.pump([&] { return calls.allDone(); }));
  EXPECT_TRUE(world.enqueued().empty());
  // Settling removes the entry and reports its id once. The flag is true because an answer
  // arrived.
  EXPECT_EQ(world.settled(), (std::vector<std::pair<std::string, bool>>{{inFlight[0].uuid, true}}));
}

TEST(RequestPlugins, AConnectionRefusedIsCapturedToo) {
  ProviderWorld world(closedPortUrl());
  auto result = sendAndWait(world, LexoraService::save("https://example.com/a"));
  ASSERT_FALSE(result.isSuccess());
  ASSERT_EQ(world.enqueued().size(), 1u);
  // No service saw this request, so its body is compared with literal text rather than with a
  // received copy.
  EXPECT_EQ(world.enqueued()[0].body, R"({"url":"https://example.com/a"})");
}

TEST(RequestPlugins, TwoEqualRequestsInFlightAreEachCaptured) {
  Gate gate;
  ScriptedService service;
  service.script([&](const Received&) {
    // Both requests must be waiting here before either one fails, so the second is queued while
    // the first is still there.
    gate.wait();
    return Reply{200, "", true};
  });
  ProviderWorld world(service.baseUrl());

  // One target is sent twice, so the two requests differ in nothing but their ids.
  const auto target = LexoraService::save("https://example.com/same");
  Calls<HttpResult> calls(2);
  world.provider().request(target, calls.completion(0, world.main()));
  world.provider().request(target, calls.completion(1, world.main()));
  ASSERT_TRUE(gate.waitForWaiting(2));  // both are in flight at once
  gate.open();
  ASSERT_TRUE(world.pump([&] { return calls.allDone(); }));
  calls.expectEachOnce();

  ASSERT_EQ(world.enqueued().size(), 2u);
  EXPECT_EQ(world.enqueued()[0].body, world.enqueued()[1].body);
  // Equal content must not merge the entries: each has its own id, by which it can be settled
  // separately.
  EXPECT_NE(world.enqueued()[0].uuid, world.enqueued()[1].uuid);
}

}  // namespace
}  // namespace lexora::testing
