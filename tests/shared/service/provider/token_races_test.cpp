// The stored login shared with other processes: a refresh that another process (or the containing
// app) overtakes, refresh answers that cannot be used, large numbers in the stored login, the
// revocation's own answers, and the refresh that the offline queue asks for.
#include <gtest/gtest.h>

#include <set>

#include "common/failing_file_calls.h"
#include "provider_world.h"
#include "shared/service/core/data_service.h"

namespace lexora::testing {
namespace {

using platform::HttpResult;
using platform::NetError;

// Three distinct token pairs let an assertion tell where a token came from. In most tests OLD is
// in the stored login at the start, NEW is what the scripted refresh answers, and STORED is what
// the app or another process writes in between.
const std::string kRacingOldAccess = "acc-OLD-1a2b";
const std::string kRacingOldRefresh = "ref-OLD-3c4d";
const std::string kRacingNewAccess = "acc-NEW-5e6f";
const std::string kRacingNewRefresh = "ref-NEW-7a8b";
const std::string kStoredAccess = "acc-STORED-9c0d";
const std::string kStoredRefresh = "ref-STORED-1e2f";

// Builds the body of a refresh answer. The JSON writer escapes control characters, so a token with
// a line break still travels as valid JSON and reaches the provider as a parsed string.
std::string tokens(const std::string& access, const std::string& refresh) {
  return json{{"access_token", access}, {"refresh_token", refresh}}.dump();
}

// Saves pass with any bearer in `good`; the refresh waits at `gate`, then answers `refresh`.
ScriptedService::Script service(Gate& gate, Reply refresh, std::set<std::string> good) {
  // The gate is captured by reference and used on the server's threads, so each test declares its
  // Gate before the ScriptedService, which is then destroyed first. The reply and the accepted
  // tokens are copied.
  return [&gate, refresh, good](const Received& r) -> Reply {
    // The service records a request before it runs the script, so a test can count the refresh as
    // received while its answer is still held here.
    if (r.path == kRefresh) {
      gate.wait();
      return refresh;
    }
    if (r.path == kRevoke) return {200, "{}"};
    auto bearer = r.header("Authorization");
    // "Bearer " has 7 characters, so "Bearer acc-NEW-5e6f" yields "acc-NEW-5e6f" for the lookup. A
    // missing header, another scheme or a token outside `good` falls through to the 401. With an
    // empty `good`, each save is refused.
    if (bearer && bearer->rfind("Bearer ", 0) == 0 && good.count(bearer->substr(7))) {
      return {200, R"({"id":5,"content_id":9})"};
    }
    return {401, ""};
  };
}

// Pumps the main queue in short slices, so a condition that no main-queue task changes (the
// service received something) is seen soon.
bool settle(ProviderWorld& world, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + ProviderWorld::kWait;
  // The condition is tested before the deadline, so one that already holds returns true without
  // pumping, and one that never holds gives false after about kWait.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    world.main().runUntil(done, std::chrono::milliseconds(10));
  }
  return true;
}

// Sends one save and pumps until its completion ran (exactly once).
HttpResult saveOnce(ProviderWorld& world) {
  Calls<HttpResult> calls(1);
  // `calls` lives on this stack frame and the completion points into it, so the pump below has to
  // see the completion run before the function returns.
  world.provider().request(LexoraService::save("https://example.com/a"), calls.completion(0, world.main()));
  EXPECT_TRUE(world.pump([&] { return calls.allDone(); }));
  calls.expectEachOnce();
  // After a timeout the EXPECT above only records the failure and the slot is still empty. The
  // substitute failure spares callers from reading an empty optional.
  return calls[0].value_or(HttpResult::failure(NetError::requestMapping("no answer")));
}

// Works through a separate defaults object opened under the app's bundle identifier, so the
// provider's own LoginStore is not told directly and the change reaches it as one made outside.
void appRemovesLogin(ProviderWorld& world) {
  auto app = platform::UserDefaults::open(world.device(), platform::kAppGroupIdentifier, platform::kAppBundleIdentifier);
  ASSERT_TRUE(app->remove(kCurrentLoginKey).ok());
}

// Matches by prefix because some messages go on with details that vary, such as the reason for a
// failed write.
bool anyLogStartsWith(ProviderWorld& world, LogLevel level, const std::string& prefix) {
  for (const auto& m : world.messages(level)) {
    if (m.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Two saves meet 401 and share one refresh, which is held at the gate while `meanwhile` changes
// the stored login. The refresh is then refused. A stored login of the same account with a
// different access token is adopted; otherwise the process logs out.
TEST(ProviderTokenRaces, ARefusedRefreshReadsTheStoredLoginAgainBeforeLoggingOut) {
  struct Case {
    const char* what;
    std::function<void(ProviderWorld&)> meanwhile;  // while the refresh is on its way
    bool adopted;    // the waiting requests go out again with the stored tokens
    bool removed;    // this process removed the stored login
    // Expected revoke requests. None is sent when the stored tokens are adopted, since the session
    // goes on.
    int revocations;
  };
  // Logging out and removing the stored login are separate outcomes. In the last two cases the
  // process logs out and revokes its old token, but leaves the file as the app wrote it. Only the
  // unchanged login is removed.
  const Case cases[] = {
      {"nothing changed", [](ProviderWorld&) {}, false, true, 1},
      {"another process refreshed the same account",
       [](ProviderWorld& w) { w.appStores(storedLogin(42, kStoredAccess, kStoredRefresh)); }, true, false, 0},
      {"the app signed the same account in again, without refresh token",
       [](ProviderWorld& w) { w.appStores(storedLogin(42, kStoredAccess, std::nullopt)); }, true, false, 0},
      {"the app signed another account in",
       [](ProviderWorld& w) { w.appStores(storedLogin(99, kStoredAccess, kStoredRefresh)); }, false, false, 1},
      {"the app signed out", [](ProviderWorld& w) { appRemovesLogin(w); }, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gate gate;
    ScriptedService scripted;
    // The service accepts just the STORED access token, so a 200 proves that the save was sent
    // again with the adopted login.
    scripted.script(service(gate, {401, ""}, {kStoredAccess}));
    ProviderWorld world(scripted.baseUrl());
    world.appStores(storedLogin(42, kRacingOldAccess, kRacingOldRefresh));
    auto& provider = world.provider();

    Calls<HttpResult> calls(2);
    provider.request(LexoraService::save("https://example.com/a"), calls.completion(0, world.main()));
    provider.request(LexoraService::save("https://example.com/b"), calls.completion(1, world.main()));
    // Once the refresh is counted, it is waiting at the gate. The change below therefore falls
    // after the refresh was sent and before its answer, which is the race under test.
    ASSERT_TRUE(settle(world, [&] { return scripted.count(kRefresh) == 1; }));
    c.meanwhile(world);
    const json storedMeanwhile = world.storedJson();
    gate.open();
    ASSERT_TRUE(world.pump([&] { return calls.allDone(); }));
    // Seen from the test, the completions may run before the service has received the revocation,
    // so this waits for the request itself.
    ASSERT_TRUE(settle(world, [&] { return scripted.count(kRevoke) == static_cast<std::size_t>(c.revocations); }));

    calls.expectEachOnce();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i]->isSuccess() && calls[i]->response().statusCode == 200, c.adopted) << i;
    }
    EXPECT_EQ(scripted.count(kRefresh), 1u);
    if (c.revocations > 0) {
      // The revocation names the refresh token this process held, even when account 99 is stored
      // by now, so the other account's session is not the one revoked.
      EXPECT_EQ(scripted.received(kRevoke)[0].bodyJson(), (json{{"refresh_token", kRacingOldRefresh}}));
    }
    // When this process did not remove the login, the file must equal the snapshot taken after
    // `meanwhile`. For the signed-out case that snapshot is itself null.
    EXPECT_EQ(world.storedJson(), c.removed ? json(nullptr) : storedMeanwhile);
    EXPECT_EQ(anyLogStartsWith(world, LogLevel::Warn, "Logging out"), !c.adopted);
    if (c.adopted) {
      EXPECT_EQ(provider.tokenRefreshState(), TokenRefreshState::finished);
      EXPECT_EQ(world.logins().current()->access_token, kStoredAccess);
    } else {
      EXPECT_EQ(provider.tokenRefreshState(), TokenRefreshState::notStarted);
    }
  }
}

TEST(ProviderTokenRaces, TokensStoredByAnotherProcessBeforeTheRefreshAreUsedWithoutRefreshing) {
  Gate gate;
  gate.open();
  ScriptedService scripted;
  // The refresh would succeed, but its NEW token is not accepted for saves. A needless refresh
  // would thus show both in the refresh count and as a failed save.
  scripted.script(service(gate, {200, tokens(kRacingNewAccess, kRacingNewRefresh)}, {kStoredAccess}));
  ProviderWorld world(scripted.baseUrl());
  world.appStores(storedLogin(42, kRacingOldAccess, kRacingOldRefresh));
  // Reading the login here makes the store load the OLD tokens before the file changes. Without
  // it, the first read could already find the STORED ones and there would be no stale copy to
  // test.
  ASSERT_TRUE(world.logins().current());  // this process holds the old tokens now
  world.appStores(storedLogin(42, kStoredAccess, kStoredRefresh));
  const json stored = world.storedJson();

  const HttpResult result = saveOnce(world);
  ASSERT_TRUE(result.isSuccess());
  EXPECT_EQ(result.response().statusCode, 200);
  EXPECT_EQ(scripted.count(kRefresh), 0u) << "the rotated refresh token is never sent";
  // Looks at the last save, because an earlier attempt may have gone out with the old token and
  // been refused.
  EXPECT_EQ(scripted.received(kSave).back().header("Authorization"), "Bearer " + kStoredAccess);
  EXPECT_EQ(world.storedJson(), stored);
}

TEST(ProviderTokenRaces, RefreshedTokensAreWrittenOnlyOverTheRefreshTokenThatWasUsed) {
  Gate gate;
  ScriptedService scripted;
  // Only NEW is accepted, so a successful save shows that the resend used the refreshed token and
  // not the one the app stored meanwhile.
  scripted.script(service(gate, {200, tokens(kRacingNewAccess, kRacingNewRefresh)}, {kRacingNewAccess}));
  ProviderWorld world(scripted.baseUrl());
  world.appStores(storedLogin(42, kRacingOldAccess, kRacingOldRefresh));

  Calls<HttpResult> calls(1);
  world.provider().request(LexoraService::save("https://example.com/a"), calls.completion(0, world.main()));
  ASSERT_TRUE(settle(world, [&] { return scripted.count(kRefresh) == 1; }));
  // The file now holds a refresh token other than the one the pending refresh was sent with. That
  // difference must keep the answer's tokens out of the file, although the account is still 42.
  world.appStores(storedLogin(42, kStoredAccess, kStoredRefresh));  // the app signs in again meanwhile
  const json stored = world.storedJson();
  gate.open();
  ASSERT_TRUE(world.pump([&] { return calls.allDone(); }));
  EXPECT_TRUE(calls[0]->isSuccess());
  EXPECT_EQ(world.storedJson(), stored) << "the app's new login is not overwritten";
  EXPECT_EQ(world.logins().current()->access_token, kRacingNewAccess) << "this process still uses its own new tokens";
}

TEST(ProviderTokenRaces, RefreshedTokensThatCannotBeStoredAreUsedAndTheLogSaysTheWriteFailed) {
  Gate gate;
  ScriptedService scripted;
  scripted.script(service(gate, {200, tokens(kRacingNewAccess, kRacingNewRefresh)}, {kRacingNewAccess}));
  ProviderWorld world(scripted.baseUrl());
  world.appStores(storedLogin(42, kRacingOldAccess, kRacingOldRefresh));
  const json stored = world.storedJson();

  Calls<HttpResult> calls(1);
  world.provider().request(LexoraService::save("https://example.com/a"), calls.completion(0, world.main()));
  ASSERT_TRUE(settle(world, [&] { return scripted.count(kRefresh) == 1; }));
  {
    // Set up after the login is stored, which needs working writes, and before the gate opens, so
    // that storing the refreshed tokens meets the full disk. The block ends the failure before the
    // checks.
    FailingFileCalls full(FailingFileCalls::Step::write, ENOSPC);
    gate.open();
    ASSERT_TRUE(world.pump([&] { return calls.allDone(); }));
  }
  EXPECT_TRUE(calls[0]->isSuccess()) << "resent with the new tokens, held in memory";
  EXPECT_EQ(world.logins().current()->access_token, kRacingNewAccess);
  EXPECT_EQ(world.storedJson(), stored);
  // An unchanged file can also mean that somebody else changed the login first. These three checks
  // make sure the log reports the failed write and not that other case.
  EXPECT_TRUE(anyLogStartsWith(world, LogLevel::Warn, "Could not store the refreshed login: "));
  EXPECT_TRUE(anyLogStartsWith(world, LogLevel::Warn, "Received new tokens after getting 401 but could not store them"));
  EXPECT_FALSE(anyLogStartsWith(world, LogLevel::Info, "Received new tokens after getting 401; the stored login had"));
}

TEST(ProviderTokenRaces, RefreshAnswersWithTokensThatCannotBeSentAreFailedRefreshes) {
  // Each answer comes with status 200, so only its content can make the refresh fail. The NUL case
  // passes the length 5 explicitly; without it the string would end at "acc" and be an ordinary
  // token.
  const std::pair<const char*, std::string> answers[] = {
      {"line break in the access token", tokens("acc\nX-Injected: 1", kRacingNewRefresh)},
      {"carriage return in the refresh token", tokens(kRacingNewAccess, "ref\r1")},
      {"NUL in the access token", json{{"access_token", std::string("acc\0x", 5)}}.dump()},
      {"DEL in the access token", tokens("acc\x7f", kRacingNewRefresh)},
      {"empty access token", tokens("", kRacingNewRefresh)},
  };
  for (const auto& [what, answer] : answers) {
    SCOPED_TRACE(what);
    Gate gate;
    gate.open();
    ScriptedService scripted;
    scripted.script(service(gate, {200, answer}, {kRacingNewAccess}));
    ProviderWorld world(scripted.baseUrl());
    world.appStores(storedLogin(42, kRacingOldAccess, kRacingOldRefresh));
    const json before = world.storedJson();

    const HttpResult result = saveOnce(world);
    ASSERT_FALSE(result.isSuccess());
    // The caller gets a failure in the refresh's own error domain instead of the 401 that started
    // the refresh.
    EXPECT_EQ(result.error().transportError()->domain, kTokenRefreshFailedDomain);
    EXPECT_EQ(world.storedJson(), before) << "nothing stored, nobody signed out";
    EXPECT_EQ(world.logins().current()->access_token, kRacingOldAccess);
    EXPECT_EQ(scripted.count(kRevoke), 0u);
    EXPECT_EQ(world.provider().tokenRefreshState(), TokenRefreshState::notStarted);
    // Comparing the whole list also proves that there was one warning and no "Logging out" among
    // them.
    EXPECT_EQ(world.messages(LogLevel::Warn),
              std::vector<std::string>{"Token refresh failed, keeping the stored login: the answer carries a token "
                                       "that cannot be sent"});
  }
}

TEST(ProviderTokenRaces, LargeIntegersInTheStoredLoginSurviveARefreshExactly) {
  Gate gate;
  gate.open();
  ScriptedService scripted;
  scripted.script(service(gate, {200, tokens(kRacingNewAccess, kRacingNewRefresh)}, {kRacingNewAccess}));
  ProviderWorld world(scripted.baseUrl());
  auto login = storedLogin(42, kRacingOldAccess, kRacingOldRefresh);
  // The largest unsigned 64-bit value does not fit a signed integer, and a double would round it
  // to 18446744073709551616. The next two values are the smallest signed one and 2^63, which is
  // one above the signed maximum.
  login["app_counter"] = std::numeric_limits<std::uint64_t>::max();
  login["app_min"] = std::numeric_limits<std::int64_t>::min();
  (*login["current_profile"].get<platform::PlistDictionary>())["app_big"] = std::uint64_t{1} << 63;
  world.appStores(login);

  saveOnce(world);
  // Shows that the refresh rewrote the file. Otherwise the checks below could pass on the text the
  // app itself had written.
  ASSERT_EQ(world.storedJson()["access_token"], kRacingNewAccess);
  // Reads the raw text instead of parsed JSON, so the digits are compared exactly as written. The
  // searches also count on one space after each colon.
  std::ifstream in(world.logins().defaults()->file());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"app_counter\": 18446744073709551615"), std::string::npos) << text;
  EXPECT_NE(text.find("\"app_min\": -9223372036854775808"), std::string::npos) << text;
  EXPECT_NE(text.find("\"app_big\": 9223372036854775808"), std::string::npos) << text;
}

TEST(ProviderTokenRaces, TheRevocationsAnswerNeverStartsARefreshOrASecondLogout) {
  // For a save, 401 starts a refresh and 403 logs out. The revocation's answer must do neither, so
  // both statuses are tried.
  for (int revokeStatus : {401, 403}) {
    SCOPED_TRACE(revokeStatus);
    ScriptedService scripted;
    scripted.script([revokeStatus](const Received& r) -> Reply {
      // A 403 logs out directly, with no refresh before it, which is why the expected refresh
      // count below is zero.
      if (r.path == kSave) return {403, ""};
      if (r.path == kRevoke) return {revokeStatus, ""};
      return {200, tokens(kRacingNewAccess, kRacingNewRefresh)};
    });
    ProviderWorld world(scripted.baseUrl());
    world.appStores(storedLogin(42, kRacingOldAccess, kRacingOldRefresh));

    saveOnce(world);
    EXPECT_EQ(world.storedJson(), nullptr);
    // The app signs in again before the revocation's answer arrives.
    world.appStores(storedLogin(42, kStoredAccess, kStoredRefresh));
    const json stored = world.storedJson();
    // This only shows that the revocation was received; its answer may still be on the way to the
    // client.
    ASSERT_TRUE(settle(world, [&] { return scripted.count(kRevoke) == 1; }));
    // A further request, pumped to its completion, gives the main queue time to handle the
    // revocation's answer before the checks. A refresh or second logout caused by that answer
    // could then be seen.
    Calls<HttpResult> sentinel(1);
    world.provider().baseRequest(LexoraService::getAllTags(), sentinel.completion(0, world.main()));
    ASSERT_TRUE(world.pump([&] { return sentinel.allDone(); }));

    EXPECT_EQ(scripted.count(kRevoke), 1u) << "sent once";
    EXPECT_EQ(scripted.count(kRefresh), 0u);
    EXPECT_EQ(world.storedJson(), stored) << "the new login stays";
    // Exactly one warning, the one for the save's 403, means that no second logout was logged.
    EXPECT_EQ(world.messages(LogLevel::Warn), std::vector<std::string>{"Logging out because response has status code 403"});
  }
}

TEST(ProviderTokenRaces, ALiveTokenQuotedByTheServiceNeverReachesALog) {
  Gate gate;
  gate.open();
  ScriptedService scripted;
  // A 200 answer that carries an error message instead of tokens, and the message quotes the
  // refresh token still in use. The provider logs the message, so the token has to be cut out
  // while the rest stays readable.
  const std::string quoting = json{{"errors", {{{"message", "refresh token " + kRacingOldRefresh + " is busy"}}}}}.dump();
  // No bearer is accepted, so the save is refused and the refresh with the quoting answer takes
  // place.
  scripted.script(service(gate, {200, quoting}, {}));
  ProviderWorld world(scripted.baseUrl());
  world.appStores(storedLogin(42, kRacingOldAccess, kRacingOldRefresh));
  saveOnce(world);
  EXPECT_EQ(world.messages(LogLevel::Warn),
            std::vector<std::string>{"Token refresh failed, keeping the stored login: refresh token <redacted> is busy"});
  // Covers the console lines and the structured records of every level, so a token in a record's
  // other fields would be found too.
  const auto logs = world.allLogText();
  for (const auto& token : {kRacingOldAccess, kRacingOldRefresh}) EXPECT_EQ(logs.find(token), std::string::npos) << token;
}

TEST(ProviderTokenRaces, RefreshForReplay) {
  struct Case {
    const char* what;
    std::optional<platform::PlistDictionary> login;
    // The access token with which the queued request was refused. If the same account's current
    // token differs from it, a renewal has already happened and no request is needed.
    std::string refused;
    Reply refresh;
    bool renewed;
    std::size_t refreshes;
    bool signedIn;  // afterwards
  };
  // A refresh refused with 401 ends the login, while a 503 keeps it for a later try. A login
  // without a refresh token cannot be renewed, so it is removed without a request. Where no
  // refresh is expected, the default reply goes unused.
  const Case cases[] = {
      {"a newer token is current already", storedLogin(42, kRacingNewAccess, kRacingNewRefresh), kRacingOldAccess, {}, true, 0, true},
      {"the current token was refused", storedLogin(42, kRacingOldAccess, kRacingOldRefresh), kRacingOldAccess,
       {200, tokens(kRacingNewAccess, kRacingNewRefresh)}, true, 1, true},
      {"the refresh is refused", storedLogin(42, kRacingOldAccess, kRacingOldRefresh), kRacingOldAccess, {401, ""}, false, 1, false},
      {"the refresh fails for now", storedLogin(42, kRacingOldAccess, kRacingOldRefresh), kRacingOldAccess, {503, ""}, false, 1, true},
      {"no refresh token", storedLogin(42, kRacingOldAccess, std::nullopt), kRacingOldAccess, {}, false, 0, false},
      {"no login", std::nullopt, kRacingOldAccess, {}, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gate gate;
    gate.open();
    ScriptedService scripted;
    scripted.script(service(gate, c.refresh, {}));
    ProviderWorld world(scripted.baseUrl());
    if (c.login) world.appStores(*c.login);
    std::vector<bool> outcomes;
    // Both calls are made before the main queue is pumped, so the second arrives while the first
    // is pending. They must share one refresh and still get one outcome each.
    world.provider().refreshForReplay(c.refused, [&](bool renewed) { outcomes.push_back(renewed); });
    world.provider().refreshForReplay(c.refused, [&](bool renewed) { outcomes.push_back(renewed); });
    ASSERT_TRUE(world.pump([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (std::vector<bool>{c.renewed, c.renewed}));
    EXPECT_EQ(scripted.count(kRefresh), c.refreshes) << "one refresh for both";
    EXPECT_EQ(world.storedJson() != nullptr, c.signedIn);
    if (c.renewed) {
      EXPECT_EQ(world.logins().current()->access_token, kRacingNewAccess);
    }
  }
}

// A request belongs to the login it was made under. The containing app signs out (and maybe
// another account in) while a save is on its way; the save then meets 401.
TEST(ProviderTokenRaces, A401IsRefreshedOnlyWhileTheRequestsOwnAccountIsSignedIn) {
  struct Case {
    const char* what;
    std::optional<platform::PlistDictionary> madeUnder;  // stored when the save is made
    std::optional<platform::PlistDictionary> meanwhile;  // stored while it is on its way
    std::optional<std::string> bearer;                   // the save carried
    std::size_t refreshes;
    std::optional<int> answered;  // the caller gets this status; none: the refresh failure
    bool keptFor42;               // its offline copy waits as an entry of account 42
  };
  const auto other = storedLogin(99, kStoredAccess, kStoredRefresh);
  // A bearer of 42 refused after 42 is gone yields the refresh failure and an offline copy, with
  // no refresh. A save made signed out belongs to no account, so its caller gets the plain 401 and
  // no copy stays queued.
  const Case cases[] = {
      {"made under 42, 42 still signed in", storedLogin(42, kRacingOldAccess, kRacingOldRefresh),
       storedLogin(42, kRacingOldAccess, kRacingOldRefresh), "Bearer " + kRacingOldAccess, 1, 200, false},
      {"made under 42, 99 signed in meanwhile", storedLogin(42, kRacingOldAccess, kRacingOldRefresh), other,
       "Bearer " + kRacingOldAccess, 0, std::nullopt, true},
      {"made under 42, signed out meanwhile", storedLogin(42, kRacingOldAccess, kRacingOldRefresh), std::nullopt,
       "Bearer " + kRacingOldAccess, 0, std::nullopt, true},
      {"made signed out, 99 signed in meanwhile", std::nullopt, other, std::nullopt, 0, 401, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gate refreshGate;
    refreshGate.open();
    Gate saveGate;
    ScriptedService scripted;
    // STORED is accepted as well, so a save wrongly resent under account 99 would succeed and show
    // up in the checks below.
    auto inner = service(refreshGate, {200, tokens(kRacingNewAccess, kRacingNewRefresh)}, {kRacingNewAccess, kStoredAccess});
    scripted.script([&, inner](const Received& r) {
      // A save without an Authorization header waits too, because an empty optional is unequal to
      // any string. The resend with NEW passes straight through.
      if (r.path == kSave && r.header("Authorization") != "Bearer " + kRacingNewAccess) saveGate.wait();
      return inner(r);
    });
    ProviderWorld world(scripted.baseUrl());
    if (c.madeUnder) world.appStores(*c.madeUnder);

    Calls<HttpResult> calls(1);
    world.provider().request(LexoraService::save("https://example.com/a"), calls.completion(0, world.main()));
    // Once a save waits at the gate, its headers are already fixed, so the login change below
    // cannot alter the bearer it carries.
    ASSERT_TRUE(saveGate.waitForWaiting(1));
    if (c.meanwhile) {
      world.appStores(*c.meanwhile);
    } else {
      appRemovesLogin(world);
    }
    const json storedMeanwhile = world.storedJson();
    saveGate.open();
    ASSERT_TRUE(world.pump([&] { return calls.allDone(); }));
    calls.expectEachOnce();

    EXPECT_EQ(scripted.received(kSave).at(0).header("Authorization"), c.bearer);
    EXPECT_EQ(scripted.count(kRefresh), c.refreshes);
    EXPECT_EQ(scripted.count(kRevoke), 0u);
    if (c.answered) {
      ASSERT_NE(answerOf(*calls[0]), nullptr);
      EXPECT_EQ(answerOf(*calls[0])->statusCode, *c.answered);
    } else {
      ASSERT_FALSE(calls[0]->isSuccess());
      EXPECT_EQ(calls[0]->error().transportError()->domain, kTokenRefreshFailedDomain);
    }
    // Goes through each save received, resends included, since the first one alone would not
    // reveal a retry under the wrong account.
    for (const auto& save : scripted.received(kSave)) {
      EXPECT_NE(save.header("Authorization"), "Bearer " + kStoredAccess) << "never sent as account 99";
    }
    const auto queued = world.enqueued();
    // The list leaves out copies settled as delivered, so the save that ends with 200 must leave
    // nothing behind.
    ASSERT_EQ(queued.size(), c.keptFor42 ? 1u : 0u);
    if (c.keptFor42) {
      EXPECT_EQ(queued[0].accountId, 42);
    }
    // The case with a refresh is left out because there the new tokens are rightly written into
    // the stored login.
    if (c.refreshes == 0) {
      EXPECT_EQ(world.storedJson(), storedMeanwhile) << "the stored login is left alone";
    }
  }
}

TEST(ProviderTokenRaces, TheOfflineQueueGetsNoRefreshForAnAccountSignedOutMeanwhile) {
  Gate gate;
  gate.open();
  ScriptedService scripted;
  scripted.script(service(gate, {200, tokens(kRacingNewAccess, kRacingNewRefresh)}, {}));
  ProviderWorld world(scripted.baseUrl());
  world.appStores(storedLogin(42, kRacingOldAccess, kRacingOldRefresh));
  // Makes this process hold account 42 before the app replaces it, so the switch to 99 happens
  // behind its back.
  ASSERT_EQ(world.logins().current()->account_id, 42);
  world.appStores(storedLogin(99, kStoredAccess, kStoredRefresh));
  std::optional<bool> renewed;
  // The refused OLD token differs from the stored one, which by tokens alone would look like the
  // "newer token is current already" case and give true. The account differs as well, so the
  // outcome must be false; otherwise an entry of 42 could be replayed as 99.
  world.provider().refreshForReplay(kRacingOldAccess, [&](bool r) { renewed = r; });
  ASSERT_TRUE(world.pump([&] { return renewed.has_value(); }));
  EXPECT_FALSE(*renewed);
  EXPECT_EQ(scripted.count(kRefresh), 0u);
  EXPECT_EQ(world.storedJson()["account_id"], 99);
  EXPECT_EQ(world.provider().tokenRefreshState(), TokenRefreshState::notStarted);
}

}  // namespace
}  // namespace lexora::testing
