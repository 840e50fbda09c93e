// lexora-app as a user runs it: what it shows, what it refuses and its exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/temp_folder.h"
#include "common/processes.h"
#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/test_server.h"

namespace lexora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs the lexora-app executable as a child process with a temporary folder as its home, and
// judges it by exit status, output and error text. The tests prepare state by writing into that
// same home through the platform classes or as plain files, then run a command and look at what it
// printed or left behind. Sign-in talks to a local test server that plays the service.
class LexoraAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    env_ = childEnvironment({{"LEXORA_HOME", home_.string()}, {"LEXORA_TEST_API_ROOT", ""}});
  }

  // The arguments are taken by value, so putting the program's path in front leaves the caller's
  // list as it was.
  Outcome app(std::vector<std::string> args) {
    args.insert(args.begin(), LEXORA_APP_EXE);
    return run(args, env_);
  }
  platform::Containers device() const { return platform::Containers(home_); }
  std::shared_ptr<platform::UserDefaults> sharedDefaults() {
    return platform::UserDefaults::open(device(), platform::kAppGroupIdentifier, platform::kAppBundleIdentifier);
  }
  fs::path defaultsFile() { return sharedDefaults()->file(); }

  lexora::testing::TempFolder temp_{"lexora-app-test"};
  fs::path home_;
  std::vector<std::string> env_;
};

TEST_F(LexoraAppTest, DefaultsShowHidesTokensAndKeys) {
  const Json login = Json::parse(R"({"account_id": 7, "api_key": "lxk_SECRET_KEY", "access_token": "lxa_SECRET",
      "refresh_token": "lxr_SECRET", "current_profile": {"id": 3, "name": "Reader"}})");
  ASSERT_TRUE(sharedDefaults()->set("CurrentLogin", *platform::fromJson(login)).ok());
  auto shown = app({"defaults", "show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  for (const char* secret : {"lxk_SECRET_KEY", "lxa_SECRET", "lxr_SECRET"}) {
    EXPECT_EQ(shown.out.find(secret), std::string::npos) << secret;
  }
  // The marker and the profile name have to appear as well; otherwise a command that printed
  // nothing would pass the checks above.
  EXPECT_NE(shown.out.find("\"api_key\": \"<hidden>\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"name\": \"Reader\""), std::string::npos) << shown.out;
}

TEST_F(LexoraAppTest, DefaultsThatCannotBeReadOrWrittenAreErrors) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> place;
  };
  // Both put something other than a regular file at the defaults path. Simply opening the FIFO for
  // reading would wait for a writer that never comes, so the command has to fail without hanging.
  const Case cases[] = {
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }},
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = defaultsFile();
    fs::create_directories(file.parent_path());
    // Clears what the previous case left, which may be a folder; mkfifo fails if the path is
    // taken.
    fs::remove_all(file);
    c.place(file);
    // One command only reads the defaults and the other changes them; both have to fail and name
    // the file.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"defaults", "show"},
                                                 std::vector<std::string>{"account", "sign-out"}}) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      auto r = app(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
      // A sign-out that failed must not claim success.
      EXPECT_EQ(r.out.find("signed out"), std::string::npos);
    }
  }
}

TEST_F(LexoraAppTest, SignInRefusesAnswersOfAnUnexpectedShape) {
  struct Case {
    const char* what;
    std::string listing;   // the one-time tokens' listing
    std::string exchange;  // the answer to the exchange
    std::string message;
  };
  const std::string goodListing = R"({"magic_login_tokens": [{"used": false, "magic_login_token": "m1"}]})";
  // Balanced brackets make this well-formed JSON, so only its depth of 20000 can be the reason for
  // refusing it.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // The first four cases fail at the listing, so their exchange answer is just a filler; the
  // others need goodListing to get as far as the exchange. In the third, the listing's outer shape
  // is right, but 1 is no object and the other entry's token is a number, so no token is found and
  // the message differs.
  const Case cases[] = {
      {"listing is an array", "[]", "{}", "has an unexpected shape"},
      {"listing holds a number", R"({"magic_login_tokens": 5})", "{}", "has an unexpected shape"},
      {"listing entries of other kinds", R"({"magic_login_tokens": [1, {"used": "no", "magic_login_token": 3}]})",
       "{}", "the service made no sign-in token"},
      {"listing nests too deeply", deep, "{}", "answered no JSON"},
      {"exchange is an array", goodListing, "[1]", "has an unexpected shape"},
      {"exchange without access token", goodListing, R"({"account_id": 7})", "has an unexpected shape"},
      {"exchange with an empty access token", goodListing, R"({"account_id": 7, "access_token": ""})",
       "has an unexpected shape"},
      {"exchange with a text account", goodListing, R"({"account_id": "7", "access_token": "a"})",
       "has an unexpected shape"},
      {"exchange is not JSON", goodListing, "<html>", "answered no JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, because its handlers refer to that case's answers.
    TestServer server;
    server.server().Post("/api/v18/magic_login/trigger/",
                         [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.server().Get("/_control/magic-tokens", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.listing, "application/json");
    });
    server.server().Post("/api/v18/magic_login/exchange/", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.exchange, "application/json");
    });
    auto r = app({"account", "sign-in", "--email", "reader@example.org", "--service", server.url("")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases share one home, so a login saved by any refused answer would show up here.
    EXPECT_FALSE(sharedDefaults()->get("CurrentLogin"));
  }
}

TEST_F(LexoraAppTest, StoreCreateMakesNoKeyForAStoreFileThatHasNone) {
  auto group = device().appGroupContainer();
  ASSERT_TRUE(group);
  const fs::path store = *group / "datastore.realm";
  std::ofstream(store) << "a store whose key is gone";
  auto r = app({"store", "create"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no new key is made"), std::string::npos) << r.err;
  // Run after the refused create, this shows that the refusal came before a key was stored, not
  // after.
  auto show = app({"store", "show"});
  EXPECT_EQ(show.status, 1);
  EXPECT_NE(show.err.find("holds no store key"), std::string::npos) << "no key was added: " << show.err;

  // With the file gone, no existing data depends on a lost key, so create may make both.
  fs::remove(store);
  auto made = app({"store", "create"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(app({"store", "create"}).status, 0) << "an existing store with its key is kept";
}

TEST_F(LexoraAppTest, StoreFillRefusesWhatIsNotAReadableJsonFile) {
  // The store has to exist first, so that the failures below are about the JSON file.
  ASSERT_EQ(app({"store", "create"}).status, 0);
  const fs::path deep = home_ / "deep.json";
  std::ofstream(deep) << "{\"Tag\": " << std::string(20000, '[') << std::string(20000, ']') << "}";
  const fs::path fifo = home_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path file;
    std::string message;
  };
  // The deep file can be read and is refused for its nesting, while the FIFO and the missing file
  // fail at reading, hence the two messages.
  for (const auto& c : {Case{deep, "it nests too deeply"}, Case{fifo, "cannot read"},
                        Case{home_ / "missing.json", "cannot read"}}) {
    SCOPED_TRACE(c.file.string());
    auto r = app({"store", "fill", c.file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace lexora::testing
