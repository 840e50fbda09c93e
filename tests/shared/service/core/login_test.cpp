// The stored login: what each stored value reads as, the per-process snapshot, the stored form
// written back, and the API-root switch.
#include "common/temp_folder.h"
#include "shared/service/core/login.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lexora/build_settings.h"
#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"

namespace lexora {
namespace {

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

// Gives each test its own device folder. The member defaults_ is the action extension's view of
// the app group, and storeLogin writes to the same group under the containing app's identifier, so
// a test can play both processes.
class SharedDefaultsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use defaults_ without
  // checking it.
  void SetUp() override {
    base_ = temp_.path();
    defaults_ = platform::UserDefaults::open(platform::Containers(base_ / "device"), platform::kAppGroupIdentifier,
                                             platform::kActionBundleIdentifier);
    ASSERT_TRUE(defaults_);
  }

  // What another process (the containing app) leaves in the shared defaults.
  void storeLogin(const PlistValue& value) {
    // Opens a second object on the same folder and group instead of using defaults_, so a value
    // has to pass from one opener to the other as it would between processes.
    auto app = platform::UserDefaults::open(platform::Containers(base_ / "device"), platform::kAppGroupIdentifier,
                                            platform::kAppBundleIdentifier);
    ASSERT_TRUE(app->set(kCurrentLoginKey, value).ok());
  }

  // Every flag is true and every text is set, so a field that was not read shows up as its
  // default. The profile also carries a key that the login does not map, for the test of the
  // stored form.
  static PlistDictionary fullLogin(const std::string& access, const std::string& refresh) {
    return {{"account_id", 42},
            {"is_first_apple_sign_in", true},
            {"is_new_account", true},
            {"access_token", access},
            {"refresh_token", refresh},
            {"current_profile", PlistDictionary{{"id", 7}, {"uuid", "U-1"}, {"app_only_profile_key", "x"}}}};
  }

  // Declared first, so it exists before the path and the defaults are set up and is destroyed
  // after they are gone.
  lexora::testing::TempFolder temp_{"lexora-service"};
  std::filesystem::path base_;
  std::shared_ptr<platform::UserDefaults> defaults_;
};

TEST_F(SharedDefaultsTest, StoredValuesAndTheLoginTheyReadAs) {
  // The defaults describe a login with nothing in it; rows that expect no login never reach the
  // field checks.
  struct Case {
    const char* what;
    std::optional<PlistValue> stored;
    bool login;
    // The id expected when the key is missing, as in the empty dictionary row. A key that is there
    // with the wrong type gives 0 instead: the text "12" is not converted.
    std::int64_t accountId = -1;
    std::optional<std::string> accessToken = {};
    bool flags = false;
  };
  // Whether there is a login depends on the stored value being a dictionary, even an empty one. An
  // array that contains a dictionary is not one. A field of the wrong type does not spoil the
  // rest: with a date as the access token, the id still reads as 3 and the token is absent.
  const Case cases[] = {
      {"no key", std::nullopt, false},
      {"a string", PlistValue("token"), false},
      {"a number", PlistValue(12), false},
      {"an array", PlistValue(PlistArray{PlistDictionary{{"account_id", 1}}}), false},
      {"an empty dictionary", PlistValue(PlistDictionary{}), true},
      {"a full login", PlistValue(fullLogin("A", "R")), true, 42, "A", true},
      {"account_id as text", PlistValue(PlistDictionary{{"account_id", "12"}}), true, 0},
      {"a date where a token belongs",
       PlistValue(PlistDictionary{{"account_id", 3}, {"access_token", platform::PlistDate{}}}), true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto app = platform::UserDefaults::open(platform::Containers(base_ / "device"), platform::kAppGroupIdentifier,
                                            platform::kAppBundleIdentifier);
    if (c.stored) {
      storeLogin(*c.stored);
    } else {
      ASSERT_TRUE(app->remove(kCurrentLoginKey).ok());
    }
    // A new store for each row, because a store goes on serving the first login it found.
    LoginStore store(defaults_);
    auto login = store.current();
    ASSERT_EQ(login != nullptr, c.login);
    if (login) {
      EXPECT_EQ(login->account_id, c.accountId);
      EXPECT_EQ(login->access_token, c.accessToken);
      EXPECT_EQ(login->is_first_apple_sign_in, c.flags);
      EXPECT_EQ(login->is_new_account, c.flags);
    }
    // Whatever it read as, the stored value stays where it was.
    EXPECT_EQ(defaults_->get(kCurrentLoginKey), c.stored);
  }
}

// Without defaults the store is just its cache. Writing reports success although there is nowhere
// to write, so a caller needs no special case, and a login put into the cache is served as usual.
TEST(LoginStoreWithoutDefaults, HasNoLoginAndWritesNothing) {
  LoginStore store(nullptr);
  EXPECT_EQ(store.current(), nullptr);
  Login login;
  EXPECT_TRUE(store.writeStored(&login).ok());
  store.replaceCached(std::make_shared<const Login>(login));
  EXPECT_NE(store.current(), nullptr) << "the cache still serves the login";
}

// Finding nothing is not remembered. If it were, an extension that started before the user logged
// in would go on without a login after the app had stored one.
TEST_F(SharedDefaultsTest, WithoutAStoredLoginEveryReadLooksAgain) {
  LoginStore store(defaults_);
  EXPECT_EQ(store.current(), nullptr);
  EXPECT_EQ(store.current(), nullptr);
  storeLogin(fullLogin("A", "R"));
  auto login = store.current();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->access_token, "A");
}

TEST_F(SharedDefaultsTest, TheFirstLoginFoundIsServedUntilReplaced) {
  storeLogin(fullLogin("A", "R"));
  LoginStore store(defaults_);
  auto first = store.current();
  ASSERT_TRUE(first);

  storeLogin(fullLogin("B", "S"));
  auto second = store.current();
  // Comparing the pointers shows that the second read returned the cached object itself and did
  // not build another from storage. The login stored in between goes unseen.
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(second->access_token, "A");

  // Emptying the cache makes the next read pick up what is stored now.
  store.replaceCached(nullptr);
  auto third = store.current();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->access_token, "B");
}

TEST_F(SharedDefaultsTest, ChangingTheCachedLoginMakesANewSnapshot) {
  LoginStore store(defaults_);
  bool ran = false;
  // With an empty cache the function is not called, and the null result tells the caller that no
  // change was made.
  EXPECT_EQ(store.changeCached([&](Login&) { ran = true; }), nullptr);
  EXPECT_FALSE(ran) << "nothing cached, nothing to change";

  storeLogin(fullLogin("A", "R"));
  // This read fills the cache, which changeCached needs in order to have something to change. It
  // also keeps the old snapshot for the checks at the end.
  auto before = store.current();
  // The function edits a login that becomes a new cached object. Holders of the earlier pointer
  // keep what they had, so they can read it without a lock while others change the cache.
  auto after = store.changeCached([](Login& l) {
    l.access_token = "A2";
    l.refresh_token.reset();
  });
  ASSERT_TRUE(after);
  // The returned pointer is the cached one, so a caller can go on with it and need not read again.
  EXPECT_EQ(store.current().get(), after.get());
  EXPECT_EQ(after->access_token, "A2");
  EXPECT_FALSE(after->refresh_token);
  EXPECT_EQ(before->access_token, "A") << "a snapshot never changes";
  EXPECT_EQ(before->refresh_token, "R");
}

// Writing replaces the whole stored dictionary with the keys that the login type maps. Keys it
// does not know are lost on the way, both at the top level and in the profile.
TEST_F(SharedDefaultsTest, TheStoredFormKeepsOnlyMappedKeys) {
  auto stored = fullLogin("A", "R");
  stored["app_only_key"] = "dropped";
  // Removed so that the written form can show how an absent value is treated: its key is missing,
  // and no null or empty text stands in for it.
  stored.erase("refresh_token");
  storeLogin(stored);
  LoginStore store(defaults_);
  auto login = store.current();
  ASSERT_TRUE(login);

  ASSERT_TRUE(store.writeStored(login.get()).ok());
  auto written = defaults_->get(kCurrentLoginKey);
  ASSERT_TRUE(written);
  // Gives null when the stored value is of another type, hence the fatal check before the lookups.
  const auto* dict = written->get<PlistDictionary>();
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(dict->at("account_id"), PlistValue(42));
  EXPECT_EQ(dict->at("is_first_apple_sign_in"), PlistValue(true));
  EXPECT_EQ(dict->at("is_new_account"), PlistValue(true));
  EXPECT_EQ(dict->at("access_token"), PlistValue("A"));
  EXPECT_FALSE(dict->contains("refresh_token")) << "absent values are left out";
  EXPECT_FALSE(dict->contains("api_key"));
  EXPECT_FALSE(dict->contains("app_only_key"));
  const auto* profile = dict->at("current_profile").get<PlistDictionary>();
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->at("id"), PlistValue(7));
  EXPECT_EQ(profile->at("uuid"), PlistValue("U-1"));
  EXPECT_FALSE(profile->contains("app_only_profile_key"));

  // The written form reads back as the same login.
  LoginStore again(defaults_);
  // A separate store is needed here, because the first one would answer from its cache and never
  // touch the written form.
  auto reread = again.current();
  ASSERT_TRUE(reread);
  EXPECT_EQ(toJson(*reread), toJson(*login));

  // Writing no login removes the key, so a later read finds nothing at all instead of an empty
  // dictionary, which would count as a login.
  ASSERT_TRUE(store.writeStored(nullptr).ok());
  EXPECT_FALSE(defaults_->get(kCurrentLoginKey));
}

// Readers on other threads see either the old or the new tokens, never a mix.
TEST_F(SharedDefaultsTest, ReadersNeverSeeAHalfChangedLogin) {
  storeLogin(fullLogin("a0", "r0"));
  LoginStore store(defaults_);
  // Fills the cache before any thread starts, so the first change has a login to work on and the
  // readers never meet an empty cache.
  ASSERT_TRUE(store.current());
  std::atomic<bool> done{false};
  // The readers just count, and the result is checked once after they have been joined.
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto login = store.current();
        // Dropping the first letter leaves the round number. "a17" and "r17" both give "17" and
        // match, while "a17" with "r16" would be counted as mixed. A missing login counts as well
        // and is tested first, before it is dereferenced.
        if (!login || login->access_token->substr(1) != login->refresh_token->substr(1)) ++mixed;
      }
    });
  }
  for (int n = 1; n <= 300; ++n) {
    // Both tokens change within one call. Two calls, one for each token, would publish a snapshot
    // in between that holds a new access token and an old refresh token.
    store.changeCached([n](Login& l) {
      l.access_token = "a" + std::to_string(n);
      l.refresh_token = "r" + std::to_string(n);
    });
  }
  // Must be set before joining, because the readers loop until they see it.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(store.current()->access_token, "a300");
}

// Stores `value` as "CurrentAPIRoot", or removes the key for none.
void storeApiRootIn(platform::UserDefaults& defaults, const std::optional<PlistValue>& value) {
  // A fatal check needs a function that returns void. It leaves just this helper, so the calling
  // test records the failure and goes on.
  ASSERT_TRUE((value ? defaults.set(kCurrentApiRootKey, *value) : defaults.remove(kCurrentApiRootKey)).ok());
}

TEST_F(SharedDefaultsTest, ApiRootChoice) {
  struct Case {
    const char* what;
    std::optional<PlistValue> stored;
    bool test;
  };
  // Just the exact test root selects the test service. Another URL, a value of the wrong type and
  // no value at all fall back to production.
  const Case cases[] = {
      {"the test root", PlistValue(std::string(build::kTestApiRoot)), true},
      {"the production root", PlistValue(std::string(build::kProductionApiRoot)), false},
      {"another URL", PlistValue("https://elsewhere.example"), false},
      {"a number", PlistValue(1), false},
      {"nothing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storeApiRootIn(*defaults_, c.stored);
    // Created after the row's value is stored and anew for each row, because a switch keeps the
    // choice it has read.
    ApiRootSwitch choice(defaults_);
    EXPECT_EQ(choice.usesTestRoot(), c.test);
    EXPECT_EQ(choice.root(), c.test ? build::kTestApiRoot : build::kProductionApiRoot);
  }
  EXPECT_FALSE(ApiRootSwitch(nullptr).usesTestRoot()) << "no shared defaults: production";
}

// The stored root only selects; it is never used as the address. When a stored loopback root
// selects the test service, requests go to the moved root, whatever port or path was stored.
TEST_F(SharedDefaultsTest, WhileTheTestRootIsMovedAStoredLoopbackRootSelectsIt) {
  // The local service moved to another port without the stored choice being made again: a login
  // made against the old port must not go to production.
  const std::string moved = "http://127.0.0.1:9911";
  struct Case {
    const char* what;
    std::optional<PlistValue> stored;
    bool rootMoved;
    bool test;
  };
  // With the root moved, any port, http or https, and a path are accepted as long as the host is a
  // loopback one. The host has to match as a whole, so 127.0.0.1.example.org goes to production.
  // With nothing moved, port 8787 is merely a root different from the one at port 9911 and selects
  // production as well.
  const Case cases[] = {
      {"the root it moved from", PlistValue("http://127.0.0.1:8787"), true, true},
      {"the moved root itself", PlistValue(moved), true, true},
      {"localhost on another port", PlistValue("http://localhost:5000"), true, true},
      {"the IPv6 loopback", PlistValue("https://[::1]:8443"), true, true},
      {"a loopback root with a path", PlistValue("http://127.0.0.1:8787/api/"), true, true},
      {"another loopback root, nothing moved", PlistValue("http://127.0.0.1:8787"), false, false},
      {"the production root", PlistValue(std::string(build::kProductionApiRoot)), true, false},
      {"another host", PlistValue("https://elsewhere.example"), true, false},
      {"a host that only starts like a loopback", PlistValue("http://127.0.0.1.example.org"), true, false},
      {"not a URL", PlistValue("127.0.0.1:8787"), true, false},
      {"a number", PlistValue(8787), true, false},
      {"nothing", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storeApiRootIn(*defaults_, c.stored);
    ApiRootSwitch choice(defaults_, moved, c.rootMoved);
    EXPECT_EQ(choice.usesTestRoot(), c.test);
    EXPECT_EQ(choice.root(), c.test ? std::string_view(moved) : build::kProductionApiRoot);
  }
}

// A usable root is narrower than what selects it when stored. Request paths begin with a slash and
// are appended directly, so even a bare trailing slash is refused, though a stored root with a
// path is accepted in the test above.
TEST(UsableTestApiRootTest, OnlyALoopbackRootWithoutPath) {
  // The refused values also cover a query, a fragment, a user name before the host, another host,
  // a missing or foreign scheme, an empty text and an IPv6 bracket that is never closed.
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8787", true},      {"https://localhost", true},      {"http://[::1]:9", true},
      {"http://127.0.0.1:8787/", false},    {"http://127.0.0.1?x", false},    {"http://127.0.0.1#x", false},
      {"http://example.org:8787", false},   {"http://u@127.0.0.1", false},    {"127.0.0.1:8787", false},
      {"ftp://127.0.0.1", false},           {"", false},                      {"http://[::1", false},
  };
  for (const auto& [value, usable] : cases) EXPECT_EQ(isUsableTestApiRoot(value), usable) << value;
}

// One switch keeps its answer for as long as it lives, so the root cannot change between two
// requests that use it.
TEST_F(SharedDefaultsTest, ApiRootIsReadOnce) {
  ASSERT_TRUE(defaults_->set(kCurrentApiRootKey, std::string(build::kTestApiRoot)).ok());
  ApiRootSwitch choice(defaults_);
  // Asked before the stored value changes, so the read has surely happened by then, whether it
  // takes place on construction or on first use.
  EXPECT_TRUE(choice.usesTestRoot());
  ASSERT_TRUE(defaults_->set(kCurrentApiRootKey, std::string(build::kProductionApiRoot)).ok());
  EXPECT_TRUE(choice.usesTestRoot());
  EXPECT_FALSE(ApiRootSwitch(defaults_).usesTestRoot()) << "a new reader sees the change";
}

}  // namespace
}  // namespace lexora
