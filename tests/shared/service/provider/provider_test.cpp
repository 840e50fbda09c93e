// The shared provider against a scripted service: token refresh and its failures, logout, the
// refresh state across the background transition, and the response handler's warnings.
#include "shared/service/provider/provider.h"

#include <gtest/gtest.h>

#include "provider_world.h"
#include "shared/service/core/data_service.h"

namespace lexora::testing {
namespace {

using platform::HttpResult;
using platform::NetError;

// The old and new tokens differ, so the bearer of a received request tells whether it was sent
// before or after the refresh.
const std::string kOldAccess = "acc-OLD-7f3a";
const std::string kOldRefresh = "ref-OLD-91c2";
const std::string kNewAccess = "acc-NEW-55d0";
const std::string kNewRefresh = "ref-NEW-0b1e";

const std::string kReaderView = "/api/v18/reader_view/";

using SaveResult = std::pair<std::optional<UserSaveRequest>, std::optional<DataServiceError>>;

std::string newTokens() { return json{{"access_token", kNewAccess}, {"refresh_token", kNewRefresh}}.dump(); }

// A service that takes only the new bearer; the refresh waits at `gate` and answers `refresh`.
ScriptedService::Script guardedService(Gate& gate, Reply refresh) {
  // The gate is held by reference and must outlive the service that runs this script. The refresh
  // reply is copied, so callers may pass a temporary.
  return [&gate, refresh](const Received& r) -> Reply {
    if (r.path == kRefresh) {
      // Holding the refresh lets a test gather several rejected requests, or change the stored
      // login, before the outcome is known.
      gate.wait();
      return refresh;
    }
    // Revocation is answered before the bearer is looked at, so it succeeds with whatever login it
    // is sent.
    if (r.path == kRevoke) return {200, "{}"};
    if (r.header("Authorization") == "Bearer " + kNewAccess) return {200, R"({"id":5,"content_id":9})"};
    // The old bearer and a missing one are treated alike.
    return {401, ""};
  };
}

class ProviderTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves the test early, perhaps with the refresh still waiting. Opening the
  // gate here releases the script before the service is destroyed; opening it a second time does
  // no harm.
  void TearDown() override { gate_.open(); }

  LexoraApiProvider& provider() { return world_->provider(); }

  // The index goes into both the URL and the completion slot, so each save has its own address and
  // its own result. The calls are only started here; the caller pumps.
  void saveAll(Calls<SaveResult>& calls) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      DataService::save(provider(), "https://example.com/" + std::to_string(i), std::nullopt, std::nullopt,
                        std::nullopt, calls.pairCompletion(i, world_->main()));
    }
  }

  // The order matters: scripts refer to gate_, and world_ needs the base URL of service_.
  // Destruction runs backwards, so the world goes first and the gate last.
  Gate gate_;
  ScriptedService service_;
  std::unique_ptr<ProviderWorld> world_ = std::make_unique<ProviderWorld>(service_.baseUrl());
};

TEST_F(ProviderTest, ConcurrentUnauthorizedRequestsShareOneRefresh) {
  world_->appStores(storedLogin(42, kOldAccess, kOldRefresh));
  service_.script(guardedService(gate_, {200, newTokens()}));

  constexpr std::size_t kRequests = 4;
  Calls<SaveResult> calls(kRequests);
  saveAll(calls);
  // The refresh is held at the gate, so rejected saves cannot leave the retry queue. Waiting until
  // it holds 4 proves that they all met the same refresh, whatever order their 401s came in.
  ASSERT_TRUE(world_->pump([&] { return provider().retryQueue().size() == kRequests; }));
  EXPECT_EQ(provider().tokenRefreshState(), TokenRefreshState::inProgress);
  // The list is compared with an empty one, rather than tested with empty(), so that a failure
  // prints the unexpected warnings.
  EXPECT_EQ(world_->messages(LogLevel::Warn), std::vector<std::string>{})
      << "a 401 waiting for a refresh is not warned";

  gate_.open();
  ASSERT_TRUE(world_->pump([&] { return calls.allDone(); }));
  calls.expectEachOnce();
  for (std::size_t i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(calls[i]->first) << i;
    EXPECT_EQ(calls[i]->first->id, 5);
    EXPECT_FALSE(calls[i]->second);
  }

  // Four rejections lead to one refresh, made with the old refresh token.
  ASSERT_EQ(service_.count(kRefresh), 1u);
  EXPECT_EQ(service_.received(kRefresh)[0].bodyJson(), (json{{"refresh_token", kOldRefresh}}));
  auto saves = service_.received(kSave);
  // Each save is sent twice, once with the old bearer and once after the refresh: 2 * 4 = 8
  // requests.
  ASSERT_EQ(saves.size(), 2 * kRequests);
  std::size_t withNew = 0;
  // The comparison gives a bool that is added as 0 or 1. The total of 4 means that each resend
  // used the new token and no first attempt did.
  for (const auto& s : saves) withNew += s.header("Authorization") == "Bearer " + kNewAccess;
  EXPECT_EQ(withNew, kRequests);
  EXPECT_EQ(service_.count(kRevoke), 0u);
  // One offline copy each, made at the first send, kept through the resend, settled once.
  EXPECT_TRUE(world_->enqueued().empty());
  const auto settled = world_->settled();
  // There are 4 entries, not 8: the resend uses the offline copy of the first attempt. A second
  // copy would allow a later replay of a save that had already been delivered.
  ASSERT_EQ(settled.size(), kRequests);
  for (const auto& [uuid, delivered] : settled) EXPECT_TRUE(delivered);

  // The state stays at finished and does not go back to notStarted, which decides how the next 401
  // is handled.
  EXPECT_EQ(provider().tokenRefreshState(), TokenRefreshState::finished);
  EXPECT_TRUE(provider().retryQueue().empty());
  EXPECT_EQ(world_->messages(LogLevel::Info),
            std::vector<std::string>{"Received and saved new tokens after getting 401"});

  // Only the two tokens changed in the stored login; keys that no record maps stay.
  json expected = {{"account_id", 42},
                   {"is_first_apple_sign_in", false},
                   {"is_new_account", true},
                   {"app_only_key", "kept by the app"},
                   {"current_profile", {{"id", 7}, {"uuid", "U-7"}, {"app_only_profile_key", 3}}},
                   {"access_token", kNewAccess},
                   {"refresh_token", kNewRefresh}};
  EXPECT_EQ(world_->storedJson(), expected);
  // The login held in memory must change along with the stored one, or the next request would go
  // out with the old bearer.
  EXPECT_EQ(world_->logins().current()->access_token, kNewAccess);
  EXPECT_EQ(world_->logins().current()->refresh_token, kNewRefresh);

  // No token reached a log line.
  auto logs = world_->allLogText();
  for (const auto& token : {kOldAccess, kOldRefresh, kNewAccess, kNewRefresh}) {
    EXPECT_EQ(logs.find(token), std::string::npos) << token;
  }
}

TEST_F(ProviderTest, AfterARefreshA401IsResentOnceUntilTheAppEntersTheBackground) {
  world_->appStores(storedLogin(42, kOldAccess, kOldRefresh));
  // The usual script is kept and wrapped, so that saves and the refresh behave as elsewhere while
  // the reader view alone is answered differently.
  auto inner = guardedService(gate_, {200, newTokens()});
  service_.script([&](const Received& r) -> Reply {
    if (r.path == kReaderView) return {401, ""};  // this one never passes
    return inner(r);
  });

  // The background transition during a refresh leaves it running.
  Calls<SaveResult> first(1);
  saveAll(first);
  ASSERT_TRUE(world_->pump([&] { return provider().retryQueue().size() == 1; }));
  // A notification posted now is handled on the main loop, so the loop has to run before the state
  // is checked.
  world_->notifications().post(platform::kApplicationDidEnterBackground);
  world_->main().runUntilIdle();
  // Going back to notStarted here would let another 401 start a second refresh while the first was
  // still waiting for its answer.
  EXPECT_EQ(provider().tokenRefreshState(), TokenRefreshState::inProgress);
  gate_.open();
  ASSERT_TRUE(world_->pump([&] { return first.allDone(); }));
  EXPECT_FALSE(first[0]->second);
  EXPECT_EQ(provider().tokenRefreshState(), TokenRefreshState::finished);

  using ContentResult = std::pair<std::optional<Content>, std::optional<DataServiceError>>;
  // The lambda returns nothing, which is what lets it use ASSERT_TRUE. A failure there leaves only
  // the lambda, and the test goes on with its counts.
  auto readerView401 = [&] {
    Calls<ContentResult> calls(1);
    DataService::readerView(provider(), "https://example.com/r", std::nullopt, std::nullopt,
                            calls.pairCompletion(0, world_->main()));
    EXPECT_TRUE(world_->pump([&] { return calls.allDone(); }));
    calls.expectEachOnce();
    ASSERT_TRUE(calls[0]->second);
    EXPECT_EQ(calls[0]->second->statusCode, 401);
  };

  // Finished: resent once at once, the second 401 goes to the caller.
  readerView401();
  // Two requests, the first and one resend. The limit is needed because this path is rejected even
  // with the new bearer, so an unlimited retry would never end.
  EXPECT_EQ(service_.count(kReaderView), 2u);
  EXPECT_EQ(service_.count(kRefresh), 1u);
  EXPECT_EQ(provider().tokenRefreshState(), TokenRefreshState::finished);

  // After the background transition the next 401 refreshes again, with the new refresh token.
  world_->notifications().post(platform::kApplicationDidEnterBackground);
  world_->main().runUntilIdle();
  EXPECT_EQ(provider().tokenRefreshState(), TokenRefreshState::notStarted);
  readerView401();
  // Two more requests bring the total to 4: one rejected before the second refresh and one after
  // it. The refresh itself succeeds, yet the caller still gets the 401.
  EXPECT_EQ(service_.count(kReaderView), 4u);
  ASSERT_EQ(service_.count(kRefresh), 2u);
  // Index 1 is the second refresh. It must use the token that the first one returned, which shows
  // that the replacement was taken up and not just stored.
  EXPECT_EQ(service_.received(kRefresh)[1].bodyJson(), (json{{"refresh_token", kNewRefresh}}));
}

TEST_F(ProviderTest, ARefreshAnswerWithoutRefreshTokenKeepsTheOldOne) {
  world_->appStores(storedLogin(42, kOldAccess, kOldRefresh));
  // Nothing has to be observed during this refresh, so the gate is opened beforehand and the
  // script passes straight through.
  gate_.open();
  service_.script(guardedService(gate_, {200, json{{"access_token", kNewAccess}}.dump()}));
  Calls<SaveResult> calls(1);
  saveAll(calls);
  ASSERT_TRUE(world_->pump([&] { return calls.allDone(); }));
  EXPECT_FALSE(calls[0]->second);
  EXPECT_EQ(world_->storedJson()["access_token"], kNewAccess);
  // The missing key means no change, not removal. Without a refresh token the next refresh could
  // not be sent, and a login with no such token is logged out.
  EXPECT_EQ(world_->storedJson()["refresh_token"], kOldRefresh);
  EXPECT_EQ(world_->logins().current()->refresh_token, kOldRefresh);
}

TEST_F(ProviderTest, RefreshedTokensAreStoredOnlyForTheAccountThatWasRefreshed) {
  world_->appStores(storedLogin(42, kOldAccess, kOldRefresh));
  service_.script(guardedService(gate_, {200, newTokens()}));
  Calls<SaveResult> calls(1);
  saveAll(calls);
  // The rejected save is waiting, so the refresh for account 42 has begun before the account
  // changes.
  ASSERT_TRUE(world_->pump([&] { return provider().retryQueue().size() == 1; }));

  // Meanwhile the containing app signs another account in.
  auto other = storedLogin(99, std::string("acc-app"), std::string("ref-app"));
  world_->appStores(other);
  // The snapshot is taken after the switch. It is what the store must still contain once the
  // tokens of account 42 arrive.
  json otherJson = world_->storedJson();

  gate_.open();
  ASSERT_TRUE(world_->pump([&] { return calls.allDone(); }));
  // The waiting save belongs to account 42 and completes with that account's new token, although
  // the store now holds another login.
  EXPECT_FALSE(calls[0]->second);
  EXPECT_EQ(world_->storedJson(), otherJson);
  // The store and the memory differ on purpose here: this process goes on serving account 42 with
  // its new token, while the store keeps account 99. Writing the tokens there would have mixed two
  // accounts.
  EXPECT_EQ(world_->logins().current()->account_id, 42);
  EXPECT_EQ(world_->logins().current()->access_token, kNewAccess);
}

// What a request waiting for a failed refresh gets.
struct Failure {
  // The kind decides which of the other two is compared: status for StatusCode, domain for
  // Transport. For JsonMapping the kind alone is checked.
  NetError::Kind kind;
  int status = 0;           // of a status-code failure's answer
  std::string domain = {};  // of a transport failure
};

TEST(ProviderRefreshFailures, OnlyARejectionLogsOut) {
  // An unset storedRefresh means that there is nothing to refresh with. The warnings are prefixes
  // and are expected in this order and in this number, since some of them end in an error text
  // that is not compared.
  struct Case {
    const char* what;
    std::optional<std::string> storedRefresh;
    Reply refresh;
    bool loggedOut;
    Failure failure;
    std::vector<std::string> warnings;
  };
  // A string copy of the domain constant, used both in the rows and to pick out the provider's own
  // failures from those of the transport.
  const std::string refreshFailed(kTokenRefreshFailedDomain);
  // The login is dropped for a 401, a 403 or a missing refresh token. The other rows keep it, an
  // error body with 200 or 400 included, because they do not show that the login itself was
  // refused. The 403 warns twice, once for the response's status and once for the failed refresh.
  const Case cases[] = {
      {"401 to the refresh",
       kOldRefresh,
       {401, ""},
       true,
       {NetError::Kind::StatusCode, 401},
       {"Logging out because token refresh request failed with a 401",
        "Logging out because token refresh request failed with error: "}},
      {"403 to the refresh",
       kOldRefresh,
       {403, R"({"errors":[{"message":"revoked"}]})"},
       true,
       {NetError::Kind::Transport, 0, refreshFailed},
       {"Logging out because response has status code 403",
        "Logging out because token refresh request failed with error: revoked"}},
      {"error body",
       kOldRefresh,
       {200, R"({"errors":[{"message":"try later"}]})"},
       false,
       {NetError::Kind::Transport, 0, refreshFailed},
       {"Token refresh failed, keeping the stored login: try later"}},
      {"error code with 400",
       kOldRefresh,
       {400, R"({"error_code":"busy"})"},
       false,
       {NetError::Kind::Transport, 0, refreshFailed},
       {"Token refresh failed, keeping the stored login: busy"}},
      {"transport failure",
       kOldRefresh,
       {200, "", true},
       false,
       {NetError::Kind::Transport, 0, "NSURLErrorDomain"},
       {"Network request /api/v18/token/refresh/ failed with error: ",
        "Token refresh failed, keeping the stored login: "}},
      {"5xx",
       kOldRefresh,
       {503, ""},
       false,
       {NetError::Kind::StatusCode, 503},
       {"Received status code 503 for request to /api/v18/token/refresh/",
        "Token refresh failed, keeping the stored login: "}},
      {"answer without tokens",
       kOldRefresh,
       {200, "{}"},
       false,
       {NetError::Kind::Transport, 0, refreshFailed},
       {"Token refresh failed, keeping the stored login: the answer carries no access token"}},
      {"answer that is not JSON",
       kOldRefresh,
       {200, "<html></html>"},
       false,
       {NetError::Kind::JsonMapping},
       {"Token refresh failed, keeping the stored login: "}},
      {"no refresh token stored",
       std::nullopt,
       {},
       true,
       {NetError::Kind::Transport, 0, refreshFailed},
       {"Logging out because there is no saved refresh token found",
        "Logging out because there is no saved refresh token found"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gate gate;
    ScriptedService service;
    service.script(guardedService(gate, c.refresh));
    ProviderWorld world(service.baseUrl());
    world.appStores(storedLogin(42, kOldAccess, c.storedRefresh));
    // Taken before the first request, so that the rows that keep the login can show that a failed
    // refresh changed nothing in the store.
    const json before = world.storedJson();
    auto& provider = world.provider();

    // Two saves are sent so that the failure has to reach each waiting request, not just the one
    // that set off the refresh.
    Calls<HttpResult> calls(2);
    provider.request(LexoraService::save("https://example.com/a"), calls.completion(0, world.main()));
    provider.request(LexoraService::save("https://example.com/b"), calls.completion(1, world.main()));
    // The second condition is for the row without a refresh token: no refresh is sent, nothing
    // stops at the gate, and both calls may finish without ever being queued together.
    ASSERT_TRUE(world.pump([&] { return provider.retryQueue().size() == 2 || calls.allDone(); }));
    gate.open();
    ASSERT_TRUE(world.pump([&] { return calls.allDone(); }));

    // A request sent after the outcome: the preparation queue is serial, so once it is done
    // every request that the outcome started has been prepared and logged.
    Calls<HttpResult> sentinel(1);
    // The script answers this request with a 401 too. Only its completion matters, and the checks
    // below hold only if baseRequest does not start another refresh for it.
    provider.baseRequest(LexoraService::getAllTags(), sentinel.completion(0, world.main()));
    ASSERT_TRUE(world.pump([&] { return sentinel.allDone(); }));

    calls.expectEachOnce();
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_FALSE(calls[i]->isSuccess());
      // The reference stays valid because calls keeps the result until the end of the row.
      const NetError& error = calls[i]->error();
      EXPECT_EQ(error.kind(), c.failure.kind);
      if (c.failure.kind == NetError::Kind::StatusCode) {
        EXPECT_EQ(error.response()->statusCode, c.failure.status);
      }
      if (c.failure.kind == NetError::Kind::Transport) {
        EXPECT_EQ(error.transportError()->domain, c.failure.domain);
        // Failures in the provider's own domain always use code 0 here; what went wrong is told by
        // the warnings. The code of a real transport failure is not compared.
        if (c.failure.domain == refreshFailed) {
          EXPECT_EQ(static_cast<int>(error.transportError()->code), 0);
        }
      }
    }
    // After a failure the state goes back to notStarted, not to finished, so that a later 401 may
    // try the refresh again.
    EXPECT_EQ(provider.tokenRefreshState(), TokenRefreshState::notStarted);
    EXPECT_TRUE(provider.retryQueue().empty());
    EXPECT_EQ(service.count(kRefresh), c.storedRefresh ? 1u : 0u);
    // Neither save reached the service with a login: both stay queued under their account, unless
    // the login was refused.
    const auto queued = world.enqueued();
    // With the login kept, both saves wait for a later replay: 2 entries. After a logout there are
    // 0.
    ASSERT_EQ(queued.size(), c.loggedOut ? 0u : 2u);
    for (const auto& request : queued) EXPECT_EQ(request.accountId, 42);

    if (c.loggedOut) {
      // The store reads as JSON null, so the whole entry is gone, the keys that only the app uses
      // included.
      EXPECT_EQ(world.storedJson(), nullptr);
      EXPECT_EQ(world.logins().current(), nullptr);
    } else {
      EXPECT_EQ(world.storedJson(), before);
      EXPECT_EQ(world.logins().current()->access_token, kOldAccess);
    }

    // The revocation goes out once, with the refresh token, exactly when a rejected login had one.
    const bool revokes = c.loggedOut && c.storedRefresh;
    // The log is counted and not the service, because a request is logged when it is prepared, and
    // the finished sentinel shows that this has happened. An arrival could still be under way, so
    // a count of 0 there would prove nothing.
    std::size_t revokeLines = 0;
    for (const auto& m : world.messages(LogLevel::Debug))
      revokeLines += m == "Net Request: POST " + service.baseUrl() + kRevoke;
    EXPECT_EQ(revokeLines, revokes ? 1u : 0u);
    if (revokes) {
      // Having been logged, the request may still be on its way, so its arrival is awaited before
      // the body is read.
      ASSERT_TRUE(world.pump([&] { return service.count(kRevoke) == 1; }));
      EXPECT_EQ(service.received(kRevoke)[0].bodyJson(), (json{{"refresh_token", kOldRefresh}}));
    }

    auto warnings = world.messages(LogLevel::Warn);
    // The sizes must match before the loop uses one index for both lists. The text of the warnings
    // is printed if they do not.
    ASSERT_EQ(warnings.size(), c.warnings.size()) << ::testing::PrintToString(warnings);
    // Searching backwards from position 0 matches only at the start, so each expectation is tested
    // as a prefix.
    for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
  }
}

// PUTs to one URL go out one at a time, the latest last: a waiting one is replaced by a later
// one, and both of their callers get the later one's answer. Other URLs are not held back.
TEST(ProviderPutLanes, UpdatesOfOneItemGoOutOneAtATimeTheLatestInPlaceOfTheWaiting) {
  Gate gate;
  ScriptedService service;
  service.script([&](const Received& r) -> Reply {
    // Only the first update of item 42 is held. An update "2" or "3" that was wrongly sent
    // alongside it would be answered at once and would raise the count checked below.
    if (r.path == "/api/v18/save/42/" && r.bodyJson()["note"] == "1") gate.wait();
    // The reply repeats the note it was sent, so each caller's result shows which request it was
    // answered from.
    return {200, json{{"id", 42}, {"note_seen", r.bodyJson()["note"]}}.dump()};
  });
  ProviderWorld world(service.baseUrl());
  world.appStores(storedLogin(42, "access", "refresh"));
  auto update = [](const char* note) {
    ContentSaveDetails details;
    details.note = note;
    return LexoraService::savePut(42, details);
  };
  Calls<HttpResult> calls(4);
  world.provider().request(update("1"), calls.completion(0, world.main()));
  // The first update must have reached the service before the next ones are made. Were it still
  // waiting itself, it could be replaced by them.
  ASSERT_TRUE(gate.waitForWaiting(1));
  world.provider().request(update("2"), calls.completion(1, world.main()));
  world.provider().request(update("3"), calls.completion(2, world.main()));
  ContentSaveDetails other;
  other.note = "other";
  world.provider().request(LexoraService::savePut(43, other), calls.completion(3, world.main()));
  // Item 43 was requested last and still finishes first, while item 42 is held at the gate.
  ASSERT_TRUE(world.pump([&] { return calls[3].has_value(); })) << "another item's update is not held back";
  // Updates "2" and "3" were requested earlier than the one that has just finished, and neither
  // has gone out.
  EXPECT_EQ(service.count("/api/v18/save/42/"), 1u);

  gate.open();
  ASSERT_TRUE(world.pump([&] { return calls.allDone(); }));
  calls.expectEachOnce();
  std::vector<std::string> sent;
  for (const auto& r : service.received("/api/v18/save/42/")) sent.push_back(r.bodyJson()["note"]);
  // Update "3" took the place of "2" while both waited, so "2" never reaches the service and two
  // requests serve three callers.
  EXPECT_EQ(sent, (std::vector<std::string>{"1", "3"}));
  // Parses the answer that caller i received and returns the note it repeats. The call must have
  // completed with an answer.
  auto seen = [&](std::size_t i) { return json::parse(calls[i]->response().body)["note_seen"]; };
  EXPECT_EQ(seen(0), "1");
  EXPECT_EQ(seen(1), "3") << "the replaced update's caller gets the later one's answer";
  EXPECT_EQ(seen(2), "3");
}

TEST(ProviderLogout, A403LogsOutOnlyTheAccountThatWasRejected) {
  // Both runs send the same request. They differ only in whether the store has been given another
  // account before the 403 arrives.
  for (bool appSwitchedAccount : {false, true}) {
    SCOPED_TRACE(appSwitchedAccount ? "the app stored another account meanwhile" : "same account");
    ScriptedService service;
    // Only the save is refused; the revocation that follows gets a 200.
    service.script([](const Received& r) -> Reply { return r.path == kSave ? Reply{403, ""} : Reply{200, "{}"}; });
    ProviderWorld world(service.baseUrl());
    world.appStores(storedLogin(42, kOldAccess, kOldRefresh));
    // This read also loads account 42 into memory. The next statement then changes only the store,
    // which gives the second run a process serving 42 beside a store that holds 99.
    ASSERT_TRUE(world.logins().current());  // this process now serves account 42
    if (appSwitchedAccount) world.appStores(storedLogin(99, std::string("acc-app"), std::string("ref-app")));
    const json stored = world.storedJson();

    Calls<HttpResult> calls(1);
    world.provider().request(LexoraService::save("https://example.com/a"), calls.completion(0, world.main()));
    // The caller's completion and the revocation are independent of each other, so the loop runs
    // until both have happened.
    ASSERT_TRUE(world.pump([&] { return calls.allDone() && service.count(kRevoke) == 1; }));
    // A result counts as a success when an answer arrived, whatever its status. Here a 403 is an
    // answer and not a failure.
    ASSERT_TRUE(calls[0]->isSuccess());
    EXPECT_EQ(calls[0]->response().statusCode, 403) << "the caller still gets the 403";
    // The token is that of account 42 in both runs. Revoking the stored one would have signed out
    // the app's new account.
    EXPECT_EQ(service.received(kRevoke)[0].bodyJson(), (json{{"refresh_token", kOldRefresh}}));
    // Unlike a 401, a 403 leads straight to the logout, with no attempt to refresh.
    EXPECT_EQ(world.provider().tokenRefreshState(), TokenRefreshState::notStarted);
    EXPECT_EQ(world.messages(LogLevel::Warn),
              std::vector<std::string>{"Logging out because response has status code 403"});

    if (appSwitchedAccount) {
      EXPECT_EQ(world.storedJson(), stored);
      // The rejected login was dropped from memory only, so reading it again goes to the store and
      // finds account 99.
      EXPECT_EQ(world.logins().current()->account_id, 99) << "the next read finds the app's new login";
    } else {
      EXPECT_EQ(world.storedJson(), nullptr);
      EXPECT_EQ(world.logins().current(), nullptr);
    }
  }
}

TEST(ProviderResponseHandler, WarnsForFailuresAndStatuses404To599) {
  ScriptedService service;
  ProviderWorld world(service.baseUrl());
  const auto target = LexoraService::save("https://example.com/a");

  // Builds an answer with a status and nothing else.
  auto answer = [](int status) {
    platform::HttpResponse response;
    response.statusCode = status;
    return response;
  };
  struct Case {
    const char* what;
    HttpResult result;
    std::optional<std::string> warning;
  };
  // The rows sit on the edges of the range: 404 and 599 warn, 402 and 600 do not. A status-code
  // failure is worded like an answer with that status, while the other failures use their own
  // description.
  const Case cases[] = {
      {"200", HttpResult::success(answer(200)), std::nullopt},
      {"302", HttpResult::success(answer(302)), std::nullopt},
      {"400", HttpResult::success(answer(400)), std::nullopt},
      {"402", HttpResult::success(answer(402)), std::nullopt},
      {"404", HttpResult::success(answer(404)), "Received status code 404 for request to /api/v18/save/"},
      {"500", HttpResult::success(answer(500)), "Received status code 500 for request to /api/v18/save/"},
      {"599", HttpResult::success(answer(599)), "Received status code 599 for request to /api/v18/save/"},
      {"600", HttpResult::success(answer(600)), std::nullopt},
      {"status-code failure 404", HttpResult::failure(NetError::statusCode(answer(404))),
       "Received status code 404 for request to /api/v18/save/"},
      {"transport failure",
       HttpResult::failure(
           NetError::transport(platform::TransportError::make(platform::TransportError::Code::NotConnectedToInternet))),
       "Network request /api/v18/save/ failed with error: " +
           platform::TransportError::make(platform::TransportError::Code::NotConnectedToInternet).description},
      {"JSON-mapping failure", HttpResult::failure(NetError::jsonMapping(answer(200))),
       "Network request /api/v18/save/ failed with error: " + NetError::jsonMapping(answer(200)).description()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Records left from the row before would otherwise be counted as this row's warnings.
    world.sink().clear();
    int called = 0;
    // The handler is called directly, so nothing is sent. The counter is read right after the call
    // without pumping, so the completion has to run within it, and exactly once.
    world.provider().handleResponse(c.result, target, [&](HttpResult) { ++called; });
    EXPECT_EQ(called, 1);
    auto warnings = world.messages(LogLevel::Warn);
    if (c.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{*c.warning});
    } else {
      // The message is built only when the check fails, which means that front() is never called
      // on an empty list.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
  }
}

TEST(ProviderLogin, OnlyALoginWithRefreshTokenUpdatesTheLoggerAttributes) {
  ScriptedService service;
  ProviderWorld world(service.baseUrl());  // its logger read "no login" when it was made
  world.appStores(storedLogin(42, kOldAccess, std::nullopt));
  auto login = world.logins().current();
  // The profile is needed as well as the login, because its id is the value looked for in the log
  // attributes.
  ASSERT_TRUE(login && login->current_profile);
  // The attributes are updated through the main loop, so it has to run first. A probe is then
  // logged and the profile_id of that newest record is returned, which is JSON null while the
  // logger knows of no login.
  auto profileIdLogged = [&] {
    world.sink().clear();
    world.provider().mainLoop().runUntilIdle();
    world.logger().info("probe");
    return world.sink().records().back().attributes["profile_id"];
  };

  // A copy is changed and passed on, so that the login read above stays as it was and can be
  // copied again below.
  auto withoutRefresh = std::make_shared<Login>(*login);
  world.provider().setCurrentLogin(withoutRefresh);
  // The login is accepted and written to the store, as the next two checks show, yet the logger
  // still reports no profile.
  EXPECT_EQ(profileIdLogged(), nullptr);
  EXPECT_FALSE(world.storedJson().contains("refresh_token"));
  EXPECT_EQ(world.storedJson()["app_only_key"], "kept by the app");

  auto withRefresh = std::make_shared<Login>(*login);
  // The refresh token is the only difference from the first copy, so it alone accounts for the
  // different outcome.
  withRefresh->refresh_token = kNewRefresh;
  world.provider().setCurrentLogin(withRefresh);
  // 7 is the id in the stored login's current profile, not its account id, which is 42.
  EXPECT_EQ(profileIdLogged(), 7);
  EXPECT_EQ(world.storedJson()["refresh_token"], kNewRefresh);
}

}  // namespace
}  // namespace lexora::testing
