// The save-intent handler over a real shared-defaults file, with the save step recorded.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_folder.h"
#include "intents-extension/intent_handler.h"
#include "platform/containers/containers.h"
#include "shared/service/core/login.h"

namespace lexora {
namespace {

using Code = SaveToLexoraIntentResponseCode;

// Each test gets a defaults object opened on a folder of its own. Tests write the login into
// defaults_ and then run a handler over the same object, so the handler reads what the test has
// just stored.
class IntentHandlerTest : public testing::TempFolderTest {
 protected:
  // The assertion is fatal: when the defaults cannot be opened, gtest skips the test body, so no
  // test goes on to dereference a null defaults_.
  void SetUp() override {
    defaults_ = platform::UserDefaults::open(platform::Containers(root_), platform::kAppGroupIdentifier,
                                             platform::kIntentsBundleIdentifier);
    ASSERT_TRUE(defaults_);
  }

  // Handles one intent; the save answers `saveError`. Returns the code and the saved URLs.
  std::pair<std::optional<Code>, std::vector<std::string>> handle(std::optional<std::string> url,
                                                                  bool saveError = false) {
    std::vector<std::string> saved;
    SaveToLexoraIntentHandler handler(defaults_, [&](const std::string& u, SaveCompletion done) {
      saved.push_back(u);
      done(std::nullopt, saveError ? std::optional<DataServiceError>(DataServiceError{}) : std::nullopt);
    });
    SaveToLexoraIntent intent;
    intent.setArticleURL(std::move(url));
    std::optional<Code> code;
    // The count catches what the code alone would hide: a second answer would simply overwrite the
    // first. An answer that never came would show as 0.
    int calls = 0;
    handler.handleSaveToLexora(intent, [&](SaveToLexoraIntentResponse r) {
      ++calls;
      code = r.code;
      EXPECT_EQ(r.userActivity, nullptr);
    });
    EXPECT_EQ(calls, 1);
    return {code, saved};
  }

  const std::filesystem::path root_ = folder();
  std::shared_ptr<platform::UserDefaults> defaults_;
};

// Runs 6 stored logins against 4 URLs, 24 pairs in all. Being signed in means that a dictionary
// with string keys is stored, whatever it holds, so even an empty one counts. The URL needs only
// to be present: an empty string and plain words are passed on unchanged. That leaves 2 x 3 = 8
// pairs that save and 16 that answer failure without calling the save.
TEST_F(IntentHandlerTest, StoredLoginsAndArticleUrls) {
  struct Login {
    const char* label;
    std::optional<platform::PlistValue> stored;
    bool signedIn;
  };
  const Login logins[] = {
      {"none", std::nullopt, false},
      {"a string", platform::PlistValue(std::string("token")), false},
      {"an array", platform::PlistValue(platform::PlistArray{}), false},
      {"keys not all strings",
       platform::PlistValue(platform::PlistKeyedDictionary{{{platform::PlistValue(std::int64_t{1}),
                                                             platform::PlistValue(std::string("x"))}}}),
       false},
      {"an empty dictionary", platform::PlistValue(platform::PlistDictionary{}), true},
      {"a full login",
       *platform::fromJson(Json::parse(R"({"account_id": 3, "access_token": "a", "refresh_token": "r",)"
                                       R"( "current_profile": {"id": 9, "uuid": "U"}})")),
       true},
  };
  const std::optional<std::string> urls[] = {std::nullopt, "", "plain words", "https://example.org/a"};
  for (const auto& login : logins) {
    // The defaults outlive a row, so each row either overwrites the key or removes it. Removing a
    // key that was never stored must also report ok, as happens in the first row.
    if (login.stored) {
      ASSERT_TRUE(defaults_->set(kCurrentLoginKey, *login.stored).ok());
    } else {
      ASSERT_TRUE(defaults_->remove(kCurrentLoginKey).ok());
    }
    for (const auto& url : urls) {
      SCOPED_TRACE(std::string(login.label) + " / " + url.value_or("<absent>"));
      auto [code, saved] = handle(url);
      // *url below is read only when sends is true, so an absent URL is never dereferenced. For
      // example, "a full login" with "plain words" expects success and one saved entry, while "an
      // array" with the same text expects failure and none.
      bool sends = login.signedIn && url.has_value();
      EXPECT_EQ(code, sends ? Code::success : Code::failure);
      EXPECT_EQ(saved, sends ? std::vector<std::string>{*url} : std::vector<std::string>{});
    }
  }
}

TEST_F(IntentHandlerTest, SaveErrorAnswersFailureAndNoDefaultsToo) {
  // An empty dictionary is enough to pass the login check, so the two calls below differ only in
  // how the save answers.
  ASSERT_TRUE(defaults_->set(kCurrentLoginKey, platform::PlistValue(platform::PlistDictionary{})).ok());
  EXPECT_EQ(handle("https://example.org").first, Code::success);
  EXPECT_EQ(handle("https://example.org", true).first, Code::failure);

  // Null defaults must count as signed out: the handler answers failure and never reaches the
  // save, whose FAIL() would end the test as failed.
  SaveToLexoraIntentHandler noDefaults(nullptr, [](const std::string&, SaveCompletion) { FAIL(); });
  std::optional<Code> code;
  SaveToLexoraIntent intent;
  intent.setArticleURL("https://example.org");
  noDefaults.handleSaveToLexora(intent, [&](SaveToLexoraIntentResponse r) { code = r.code; });
  EXPECT_EQ(code, Code::failure);
}

TEST_F(IntentHandlerTest, TheSaveGoesOutUnderTheLoginThatTheCheckFound) {
  // The containing app signs another account in between the check and the request: the save is
  // still made under the login that the check found (the one the provider then reads).
  auto account = [](std::int64_t id) {
    // account(3) gives account_id 3 with access_token "a3", so the two accounts differ in both
    // fields.
    return *platform::fromJson(Json{{"account_id", id}, {"access_token", "a" + std::to_string(id)}});
  };
  ASSERT_TRUE(defaults_->set(kCurrentLoginKey, account(3)).ok());
  LoginStore logins(defaults_);
  std::optional<std::int64_t> madeUnder;
  SaveToLexoraIntentHandler handler(logins, [&](const std::string&, SaveCompletion done) {
    // This write lands after the handler's check, since the save is already running. If it failed,
    // the assertion would leave only this lambda; done would not be called and the code would stay
    // empty.
    ASSERT_TRUE(defaults_->set(kCurrentLoginKey, account(4)).ok());
    // From here the key holds account 4, yet current() must still give 3. A store that read the
    // defaults again at this point would record 4 and fail the last check.
    if (auto login = logins.current()) madeUnder = login->account_id;
    done(std::nullopt, std::nullopt);
  });
  SaveToLexoraIntent intent;
  intent.setArticleURL("https://example.org/a");
  std::optional<Code> code;
  handler.handleSaveToLexora(intent, [&](SaveToLexoraIntentResponse r) { code = r.code; });
  EXPECT_EQ(code, Code::success);
  EXPECT_EQ(madeUnder, 3);
}

TEST_F(IntentHandlerTest, ConfirmIsReadyWithoutLoginOrUrl) {
  // Neither a login nor a URL is set, and the save fails the test if called: confirming answers
  // ready without checking either and without sending anything.
  SaveToLexoraIntentHandler handler(defaults_, [](const std::string&, SaveCompletion) { FAIL(); });
  std::optional<Code> code;
  handler.confirmSaveToLexora(SaveToLexoraIntent{}, [&](SaveToLexoraIntentResponse r) { code = r.code; });
  EXPECT_EQ(code, Code::ready);
}

TEST(IntentClasses, ResponseCodesAndLookup) {
  EXPECT_EQ(SaveToLexoraIntentResponse{}.code, Code::unspecified);
  // -1 and 7 lie just outside the valid raw values, whose two ends, 0 and 6, are checked next.
  for (std::int64_t raw : {-1, 7}) EXPECT_FALSE(saveToLexoraIntentResponseCode(raw)) << raw;
  EXPECT_EQ(saveToLexoraIntentResponseCode(0), Code::unspecified);
  EXPECT_EQ(saveToLexoraIntentResponseCode(6), Code::failureRequiringAppLaunch);
  SaveToLexoraIntentResponse r(Code::success, nullptr);
  EXPECT_EQ(r.code, Code::success);
  EXPECT_EQ(r.userActivity, nullptr);

  // Any intent gets a new save handler.
  class OtherIntent final : public platform::intents::Intent {
   public:
    OtherIntent() : Intent("OtherIntent") {}
  };
  // The factory's handlers have null defaults and an empty save, which is enough because they are
  // only created and compared, never asked to handle an intent.
  IntentHandler extension([] {
    return std::make_shared<SaveToLexoraIntentHandler>(nullptr, [](const std::string&, SaveCompletion) {});
  });
  // Both handlers are kept alive until the comparison, so different pointers really mean two
  // objects and not one address used twice.
  auto a = extension.handlerForIntent(OtherIntent{});
  auto b = extension.handlerForIntent(SaveToLexoraIntent{});
  EXPECT_NE(dynamic_cast<SaveToLexoraIntentHandler*>(a.get()), nullptr);
  EXPECT_NE(a, b);

  SaveToLexoraIntent intent;
  EXPECT_FALSE(intent.articleURL());
  // The typed setter and the lookup by name must reach the same value: "u" set here is read back
  // under "articleURL".
  intent.setArticleURL("u");
  EXPECT_EQ(intent.parameter("articleURL"), "u");
  EXPECT_EQ(intent.className(), "SaveToLexoraIntent");
}

}  // namespace
}  // namespace lexora
