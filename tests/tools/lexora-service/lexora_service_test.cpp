// The local service, started in-process on a free port and driven over HTTP.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/records/content.h"
#include "tools/lexora-service/local_service.h"

namespace lexora::tools {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs a LocalService inside the test process and talks to it over real HTTP. The fixture starts a
// fresh service, and a typical test signs in for tokens, calls /api/v18 endpoints, then reads the
// service's state back through /_control. Token expiry follows the fixture's now_, which the
// service reads as its clock, so tests move that value by kLifetime instead of sleeping. Injected
// delays and gates run in real time, and the tests that need a request to be pending put it on a
// second thread. The port parsing test at the end needs no service.
constexpr auto kLifetime = 60s;

// Flat form of an HTTP result, so a test can compare the status without first asking whether a
// response came. Without one, status stays -1, body stays null and error holds the reason.
struct Answer {
  int status = -1;  // -1: no answer arrived
  httplib::Error error = httplib::Error::Success;
  Json body;
};

// gtest builds a new fixture for each test, so accounts, queue, faults and clock never carry over
// from one test to the next.
class LocalServiceTest : public ::testing::Test {
 protected:
  // A fatal failure inside restart() makes gtest skip the test body, so tests may use client_ and
  // service_ without checking them.
  void SetUp() override { restart({}); }

  // Replaces the service and its client. The caller's tokenLifetime and clock are overwritten
  // here, so the other options are the ones worth passing in. It returns void because the ASSERT
  // macros need that.
  void restart(LocalServiceOptions options) {
    // The client goes before the service it is connected to.
    client_.reset();
    service_.reset();
    options.tokenLifetime = kLifetime;
    // The service calls this for the time and reaches now_ through the fixture, so now_ has to
    // outlive the service.
    options.clock = [this] { return now_.load(); };
    service_ = std::make_unique<LocalService>(std::move(options));
    std::string error;
    // Port 0 lets the system pick a free port, so test runs in parallel do not collide. The real
    // number is known only after start() and is read back for the client.
    ASSERT_TRUE(service_->start(0, &error)) << error;
    ASSERT_GT(service_->port(), 0);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", service_->port());
  }

  // Turns a result into an Answer without throwing, whether the connection failed or the body is
  // not JSON.
  static Answer answer(const httplib::Result& result) {
    Answer a;
    a.error = result.error();
    // With no response there is nothing to dereference, so the status and body reads below must
    // come after this check.
    if (!result) return a;
    a.status = result->status;
    // The last argument turns parse exceptions off. Text that is not JSON gives a discarded value,
    // so tests that compare raw text call client_ directly.
    a.body = Json::parse(result->body, nullptr, false);
    return a;
  }

  // An empty token gives no Authorization header at all, which is how the default arguments of
  // post() and get() send unauthenticated requests.
  httplib::Headers auth(const std::string& token) const {
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
  }

  Answer post(const std::string& path, const Json& body, const std::string& token = "") {
    return answer(client_->Post(path, auth(token), body.dump(), "application/json"));
  }
  Answer put(const std::string& path, const Json& body, const std::string& token) {
    return answer(client_->Put(path, auth(token), body.dump(), "application/json"));
  }
  Answer get(const std::string& path, const std::string& token = "") { return answer(client_->Get(path, auth(token))); }

  // Reads a control listing. Tests rely on control calls staying out of the request journal, so
  // reading one listing does not disturb the last entry of another.
  Json control(const std::string& what) { return get("/_control/" + what).body; }
  void addFault(const Json& rule) { ASSERT_EQ(post("/_control/faults", rule).status, 200) << rule.dump(); }

  // Signs in through the magic-login pair and returns the login answer.
  Json signIn(const std::string& email) {
    // The trigger only creates a token. It is fetched from the control API below, in place of the
    // mail a person would open.
    Json trigger = {{"email", email}, {"redirect", false}, {"is_login_flow", true}};
    EXPECT_EQ(post("/api/v18/magic_login/trigger/", trigger).status, 200);
    Json tokens = control("magic-tokens?email=" + email)["magic_login_tokens"];
    EXPECT_FALSE(tokens.empty());
    // back() on an empty array is undefined, so this leaves before the exchange.
    if (tokens.empty()) return nullptr;
    // The listing keeps spent tokens too. On a second sign-in with the same email the newest one
    // is last, and that is the one still unused.
    Answer login = post("/api/v18/magic_login/exchange/", {{"magic_login_token", tokens.back()["magic_login_token"]}});
    EXPECT_EQ(login.status, 200) << login.body.dump();
    return login.body;
  }

  // Gives an empty string when the key is absent, which auth() then treats as no token.
  static std::string accessOf(const Json& login) { return login.value("access_token", ""); }
  static std::string refreshOf(const Json& login) { return login.value("refresh_token", ""); }

  // Checks the error shape shared by the API and the control calls: an "errors" array with exactly
  // one entry and a text message. The code is compared only when the caller names one. The two
  // ASSERTs guard the indexing after them.
  void expectErrorBody(const Answer& a, int status, const std::string& code = "") {
    EXPECT_EQ(a.status, status) << a.body.dump();
    ASSERT_TRUE(a.body.contains("errors")) << a.body.dump();
    ASSERT_EQ(a.body["errors"].size(), 1u);
    EXPECT_TRUE(a.body["errors"][0]["message"].is_string());
    if (!code.empty()) {
      EXPECT_EQ(a.body["errors"][0]["code"], code);
    }
  }

  // Atomic because the service's request threads read it while the test thread moves it. The fixed
  // start, 1,700,000,000 s after the epoch, keeps results independent of the machine's clock.
  std::atomic<std::chrono::system_clock::time_point> now_{std::chrono::system_clock::time_point(1'700'000'000s)};
  std::unique_ptr<LocalService> service_;
  // Declared last and so destroyed first: the client goes, then the service, then the clock value
  // the service reads.
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(LocalServiceTest, SignInAndSaveQueuesTheUrl) {
  Json login = signIn("reader@example.com");
  EXPECT_EQ(login["is_new_account"], true);
  EXPECT_EQ(login["is_first_apple_sign_in"], false);
  EXPECT_TRUE(login["api_key"].is_string());
  const Json& profile = login["current_profile"];
  EXPECT_EQ(profile["account_id"], login["account_id"]);
  EXPECT_EQ(profile["email"], "reader@example.com");
  EXPECT_TRUE(profile["id"].is_number_integer());
  EXPECT_TRUE(profile["name"].is_string());
  // The text form of a UUID is 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(profile["uuid"].get<std::string>().size(), 36u);

  Answer saved = post("/api/v18/save/", {{"url", "https://example.com/a"}}, accessOf(login));
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  ASSERT_TRUE(saved.body["id"].is_number_integer());
  ASSERT_TRUE(saved.body["content_id"].is_number_integer());

  Json items = control("queue")["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["url"], "https://example.com/a");
  EXPECT_EQ(items[0]["save_id"], saved.body["id"]);
  EXPECT_EQ(items[0]["content_id"], saved.body["content_id"]);
  EXPECT_EQ(items[0]["account_id"], login["account_id"]);
  EXPECT_EQ(items[0]["library_state"], 1);
  EXPECT_EQ(items[0]["from_pdf"], false);

  // Saving the same URL again gives the same save.
  EXPECT_EQ(post("/api/v18/save/", {{"url", "https://example.com/a"}}, accessOf(login)).body, saved.body);
  // An equal answer alone would not show that no second item was queued.
  EXPECT_EQ(control("queue")["items"].size(), 1u);
}

TEST_F(LocalServiceTest, OneAccountPerEmailAndSignInTokensWorkOnce) {
  // The two spellings differ only in letter case and must reach the same account.
  Json first = signIn("Reader@Example.com");
  Json second = signIn("reader@example.com");
  EXPECT_EQ(second["account_id"], first["account_id"]);
  EXPECT_EQ(second["is_new_account"], false);
  EXPECT_NE(accessOf(second), accessOf(first));
  EXPECT_EQ(control("accounts")["accounts"].size(), 1u);

  // The first listed token is the one the first signIn() spent. It is still listed after use, so
  // this 401 is about reuse, while the next one is about a token that never existed.
  Json used = control("magic-tokens")["magic_login_tokens"][0]["magic_login_token"];
  expectErrorBody(post("/api/v18/magic_login/exchange/", {{"magic_login_token", used}}), 401);
  expectErrorBody(post("/api/v18/magic_login/exchange/", {{"magic_login_token", "lxm_unknown"}}), 401);
  expectErrorBody(post("/api/v18/magic_login/trigger/", {{"email", "no-at-sign"}}), 400);
}

TEST_F(LocalServiceTest, BearerChecksRefuseWithTokenNotValid) {
  struct Case {
    const char* name;
    // A function rather than ready headers, so each case signs in when its turn comes. Built up
    // front, the tokens of other cases would be affected by the clock jump and the expire call.
    std::function<httplib::Headers()> headers;
  };
  const Case cases[] = {
      {"missing", [] { return httplib::Headers{}; }},
      {"not a bearer",
       [this] { return httplib::Headers{{"Authorization", "Token " + accessOf(signIn("a@example.com"))}}; }},
      {"unknown", [] { return httplib::Headers{{"Authorization", "Bearer lxa_0000"}}; }},
      {"expired on the clock",
       [this] {
         // The token must be issued before the clock moves. It is then exactly 60 s old, which
         // already counts as expired. Later cases sign in at the moved time and start with a full
         // lifetime.
         auto h = auth(accessOf(signIn("b@example.com")));
         now_ = now_.load() + kLifetime;
         return h;
       }},
      {"expired by the control call",
       [this] {
         auto h = auth(accessOf(signIn("c@example.com")));
         EXPECT_EQ(post("/_control/tokens/expire", Json::object()).status, 200);
         return h;
       }},
      {"revoked",
       [this] {
         // The refresh token is what gets revoked, yet the access token from the same login must
         // be refused as well.
         Json login = signIn("d@example.com");
         EXPECT_EQ(post("/api/v18/token/revoke/", {{"refresh_token", refreshOf(login)}}).status, 200);
         return auth(accessOf(login));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers = c.headers();
    for (const char* path : {"/api/v18/tags/", "/api/v18/save/"}) {
      // The save carries a valid body, so the refusal can only come from the bearer check.
      Answer a = std::string(path) == "/api/v18/tags/"
                     ? answer(client_->Get(path, headers))
                     : answer(client_->Post(path, headers, R"({"url":"https://x.test/"})", "application/json"));
      expectErrorBody(a, 401, "token_not_valid");
    }
  }
  EXPECT_TRUE(control("queue")["items"].empty());
}

TEST_F(LocalServiceTest, AccessTokenWorksUntilItsLifetimeEnds) {
  std::string token = accessOf(signIn("clock@example.com"));
  // Both sides of the limit: at 59 s the token works, and one second later, at 60 s, it is
  // refused.
  now_ = now_.load() + kLifetime - 1s;
  EXPECT_EQ(get("/api/v18/tags/", token).status, 200);
  now_ = now_.load() + 1s;
  EXPECT_EQ(get("/api/v18/tags/", token).status, 401);
}

TEST_F(LocalServiceTest, RefreshRotatesTheRefreshToken) {
  Json login = signIn("rotate@example.com");
  Answer refreshed = post("/api/v18/token/refresh/", {{"refresh_token", refreshOf(login)}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body.dump();
  EXPECT_EQ(refreshed.body["account_id"], login["account_id"]);
  EXPECT_EQ(refreshed.body["current_profile"]["email"], "rotate@example.com");
  EXPECT_NE(accessOf(refreshed.body), accessOf(login));
  EXPECT_NE(refreshOf(refreshed.body), refreshOf(login));

  EXPECT_EQ(get("/api/v18/tags/", accessOf(refreshed.body)).status, 200);
  // The first refresh used this token up, so presenting it again is answered like an unknown one.
  expectErrorBody(post("/api/v18/token/refresh/", {{"refresh_token", refreshOf(login)}}), 401, "token_not_valid");
  expectErrorBody(post("/api/v18/token/refresh/", {{"refresh_token", "lxr_unknown"}}), 401, "token_not_valid");
  // The replacement still works after the old token was presented again, so a replay does not end
  // the session.
  EXPECT_EQ(post("/api/v18/token/refresh/", {{"refresh_token", refreshOf(refreshed.body)}}).status, 200);
}

TEST_F(LocalServiceTest, RevocationEndsOnlyItsOwnSession) {
  // Two sign-ins with one email give one account with two separate sessions.
  Json phone = signIn("two@example.com");
  Json tablet = signIn("two@example.com");
  Answer revoked = post("/api/v18/token/revoke/", {{"refresh_token", refreshOf(phone)}});
  EXPECT_EQ(revoked.status, 200);
  EXPECT_EQ(revoked.body, Json::object());

  expectErrorBody(post("/api/v18/token/refresh/", {{"refresh_token", refreshOf(phone)}}), 401, "token_not_valid");
  EXPECT_EQ(get("/api/v18/tags/", accessOf(phone)).status, 401);
  EXPECT_EQ(get("/api/v18/tags/", accessOf(tablet)).status, 200);
  // Revoking again, or an unknown token, is answered alike.
  EXPECT_EQ(post("/api/v18/token/revoke/", {{"refresh_token", refreshOf(phone)}}).status, 200);
  // Unlike an unknown token, a body without the refresh_token key is an error.
  expectErrorBody(post("/api/v18/token/revoke/", Json::object()), 400, "required");
}

TEST_F(LocalServiceTest, SaveUpdateChangesTheGivenKeysAndKnowsItsSaves) {
  std::string token = accessOf(signIn("edit@example.com"));
  Json saved = post("/api/v18/save/", {{"url", "https://example.com/b"}, {"tags", Json::array({"later"})}}, token).body;
  // The id is part of the path, and the route ends in a slash.
  std::string path = "/api/v18/save/" + std::to_string(saved["id"].get<std::int64_t>()) + "/";

  // Null means "leave as it is": is_favorited is sent as null and must still be false afterwards.
  // Tags are replaced as a whole, so ["later"] becomes ["later", "ml"] and not a list with "later"
  // twice.
  Answer updated = put(path,
                       {{"library_state", 2},
                        {"is_favorited", nullptr},
                        {"tags", Json::array({"later", "ml"})},
                        {"note", "read me"},
                        {"swhighlight", nullptr}},
                       token);
  ASSERT_EQ(updated.status, 200) << updated.body.dump();
  // An update answers with the same ids as the original save.
  EXPECT_EQ(updated.body, saved);
  Json item = control("queue")["items"][0];
  EXPECT_EQ(item["library_state"], 2);
  EXPECT_EQ(item["is_favorited"], false);
  EXPECT_EQ(item["tags"], Json::array({"later", "ml"}));
  EXPECT_EQ(item["note"], "read me");

  Json tags = get("/api/v18/tags/", token).body["tags"];
  // "later" was sent with the save and again with the update, but is listed once.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0]["name"], "later");
  EXPECT_EQ(tags[1]["name"], "ml");
  EXPECT_TRUE(tags[0]["created_date"].is_string());
  EXPECT_TRUE(tags[0]["last_used_date"].is_string());

  // A body that asks for no change, so the two 404 answers below are about the id in the path.
  Json nulls = {{"library_state", nullptr}, {"is_favorited", nullptr}, {"tags", nullptr}, {"note", nullptr},
                {"swhighlight", nullptr}};
  expectErrorBody(put("/api/v18/save/999999/", nulls, token), 404, "not_found");
  // Another account's save is unknown to this one.
  expectErrorBody(put(path, nulls, accessOf(signIn("other@example.com"))), 404, "not_found");
  // The save belongs to this account, so the refusal is about the value 9.
  expectErrorBody(put(path, {{"library_state", 9}}, token), 400);
}

TEST_F(LocalServiceTest, PdfUploadIsAMultipartForm) {
  std::string token = accessOf(signIn("pdf@example.com"));
  // Holds control bytes, to show that the upload is carried as binary. The space after \x02 is
  // needed: without it the "b" of "binary" would be read as a further hex digit. The length is 18
  // bytes.
  const std::string pdf = "%PDF-1.4\n\x01\x02 binary";
  // Each item is name, content, file name and content type. The second is a plain form field, so
  // its last two are empty.
  Answer uploaded = answer(client_->Post("/api/v18/save_file/", auth(token),
                                         httplib::MultipartFormDataItems{{"file", pdf, "paper.pdf", "application/pdf"},
                                                                         {"file_name", "paper.pdf", "", ""}}));
  ASSERT_EQ(uploaded.status, 200) << uploaded.body.dump();
  EXPECT_TRUE(uploaded.body["id"].is_number_integer());
  EXPECT_TRUE(uploaded.body["content_id"].is_number_integer());

  Json item = control("queue")["items"][0];
  EXPECT_EQ(item["from_pdf"], true);
  // An upload has no web address, so the queue shows the file name in its place.
  EXPECT_EQ(item["url"], "paper.pdf");
  EXPECT_EQ(item["file_size"], pdf.size());
  // The queue was read just before this, yet the upload is still the last journal entry.
  Json parts = control("requests")["requests"].back()["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["name"], "file");
  EXPECT_EQ(parts[0]["content_type"], "application/pdf");

  struct Bad {
    const char* name;
    httplib::MultipartFormDataItems items;
  };
  // Each of the first two forms lacks one of the required parts; the third has both, but its file
  // is plain text.
  const Bad bad[] = {
      {"no file", {{"file_name", "paper.pdf", "", ""}}},
      {"no file name", {{"file", pdf, "paper.pdf", "application/pdf"}}},
      {"not a pdf", {{"file", "text", "notes.txt", "text/plain"}, {"file_name", "notes.txt", "", ""}}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    expectErrorBody(answer(client_->Post("/api/v18/save_file/", auth(token), b.items)), 400);
  }
}

TEST_F(LocalServiceTest, ReaderViewAnswersAContentRecord) {
  std::string token = accessOf(signIn("reader-view@example.com"));
  Json saved = post("/api/v18/save/", {{"url", "https://example.com/c"}, {"tags", Json::array({"t"})}}, token).body;
  Answer view = post("/api/v18/reader_view/",
                     {{"url", "https://example.com/c"},
                      {"html", "<html><head><title> A  Title </title></head><body><p>Some words</p></body></html>"},
                      {"user_agent", "Agent/1"}},
                     token);
  ASSERT_EQ(view.status, 200) << view.body.dump();
  ASSERT_TRUE(view.body["content"].is_object());

  Content content = fromJson<Content>(view.body["content"]);
  // The reader view finds the earlier save by its URL and answers with the same content id, state
  // and tags.
  EXPECT_EQ(content.id, saved["content_id"].get<std::int64_t>());
  EXPECT_EQ(content.url, "https://example.com/c");
  // The page's title is " A  Title ": outer spaces are trimmed and the inner run becomes one
  // space.
  EXPECT_EQ(content.title, "A Title");
  EXPECT_EQ(content.content_type, ContentType::article);
  EXPECT_EQ(content.library_state, LibraryState::saved);
  ASSERT_EQ(content.tags.size(), 1u);
  EXPECT_EQ(content.tags[0].name, "t");

  // A page that was never saved still gets a content id, and no library state.
  Json unsaved = post("/api/v18/reader_view/", {{"url", "https://example.com/d"}}, token).body["content"];
  EXPECT_TRUE(unsaved["id"].is_number_integer());
  EXPECT_NE(unsaved["id"], saved["content_id"]);
  // No HTML was sent, so there is no title to take and the URL stands in for it.
  EXPECT_EQ(unsaved["title"], "https://example.com/d");
  EXPECT_FALSE(fromJson<Content>(unsaved).library_state.has_value());
}

TEST_F(LocalServiceTest, TrackKeepsTheEvent) {
  std::string token = accessOf(signIn("track@example.com"));
  Answer tracked = post("/api/v18/track/", {{"event_name", "Saves Content"}, {"event_params", {{"URL", "u"}}}}, token);
  EXPECT_EQ(tracked.status, 200);
  EXPECT_EQ(tracked.body, Json::object());
  Json events = control("events")["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_name"], "Saves Content");
  EXPECT_EQ(events[0]["event_params"], Json({{"URL", "u"}}));
  // The event name is required; parameters alone are refused.
  expectErrorBody(post("/api/v18/track/", {{"event_params", Json::object()}}, token), 400);
}

TEST_F(LocalServiceTest, RequestsOutsideTheTableAndUnparsableBodies) {
  std::string token = accessOf(signIn("odd@example.com"));
  expectErrorBody(get("/api/v18/nothing-here/", token), 404, "not_found");
  // The path exists but takes POST, so the answer is 405 rather than 404.
  expectErrorBody(get("/api/v18/save/", token), 405, "method_not_allowed");
  // Sent through client_ because post() takes a Json value and could not produce a malformed body.
  expectErrorBody(answer(client_->Post("/api/v18/save/", auth(token), "{not json", "application/json")), 400,
                  "parse_error");
}

TEST_F(LocalServiceTest, InjectedStatusForNRequestsThenNormal) {
  std::string token = accessOf(signIn("fault@example.com"));
  addFault({{"path", "/api/v18/save/"},
            {"method", "POST"},
            {"count", 2},
            {"status", 503},
            {"body", {{"error_code", "busy"}}}});
  // With no method and no count, the rule matches this GET and applies once: the first read gives
  // 500 and the next 200.
  addFault({{"path", "/api/v18/tags/"}, {"status", 500}, {"body_text", "<html>oops</html>"}});
  EXPECT_EQ(control("faults")["faults"][0]["remaining"], 2);

  for (int i = 0; i < 2; ++i) {
    Answer a = post("/api/v18/save/", {{"url", "https://example.com/e"}}, token);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, Json({{"error_code", "busy"}}));
  }
  EXPECT_EQ(post("/api/v18/save/", {{"url", "https://example.com/e"}}, token).status, 200);
  // Uses the raw response, since answer() would lose a body that is not JSON.
  auto tags = client_->Get("/api/v18/tags/", auth(token));
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->status, 500);
  EXPECT_EQ(tags->body, "<html>oops</html>");
  EXPECT_EQ(get("/api/v18/tags/", token).status, 200);
  // A rule leaves the list once its count is used up.
  EXPECT_TRUE(control("faults")["faults"].empty());

  // The journal tells the faulted requests from the others; faulted ones never reached the queue.
  Json requests = control("requests")["requests"];
  std::vector<Json> saveFaults;
  for (const auto& r : requests) {
    if (r["path"] == "/api/v18/save/") saveFaults.push_back(r["fault"]);
  }
  // Three saves were posted: two met the fault and the third, with a null fault, was handled
  // normally.
  EXPECT_THAT(saveFaults, ElementsAre(Json("status"), Json("status"), Json(nullptr)));
  EXPECT_EQ(control("queue")["items"].size(), 1u);
}

TEST_F(LocalServiceTest, FaultsCanBeClearedAndBadRulesAreRefused) {
  // The trailing star makes the rule match paths that begin with /api/v18/.
  addFault({{"path", "/api/v18/*"}, {"status", 401}, {"count", 5}});
  EXPECT_EQ(get("/api/v18/tags/").status, 401);
  EXPECT_EQ(answer(client_->Delete("/_control/faults")).status, 200);
  EXPECT_TRUE(control("faults")["faults"].empty());

  // One broken rule per entry: no path, no leading slash, no action, two actions that exclude each
  // other, a status out of range, a count of zero, a control path, and gate names that are empty,
  // contain a space or are not text.
  const Json bad[] = {
      Json::object(),
      {{"path", "api/v18/save/"}, {"status", 500}},
      {{"path", "/api/v18/save/"}},
      {{"path", "/api/v18/save/"}, {"status", 500}, {"drop", true}},
      {{"path", "/api/v18/save/"}, {"status", 1000}},
      {{"path", "/api/v18/save/"}, {"status", 500}, {"count", 0}},
      {{"path", "/_control/queue"}, {"status", 500}},
      {{"path", "/api/v18/save/"}, {"gate", ""}},
      {{"path", "/api/v18/save/"}, {"gate", "a b"}},
      {{"path", "/api/v18/save/"}, {"gate", 7}},
  };
  for (const auto& rule : bad) {
    SCOPED_TRACE(rule.dump());
    expectErrorBody(post("/_control/faults", rule), 400);
  }
}

TEST_F(LocalServiceTest, DelayedRequestIsAnsweredNormally) {
  std::string token = accessOf(signIn("slow@example.com"));
  addFault({{"path", "/api/v18/tags/"}, {"delay_ms", 1}});
  EXPECT_EQ(get("/api/v18/tags/", token).status, 200);
  // The journal names the fault even though the client saw an ordinary answer.
  EXPECT_EQ(control("requests")["requests"].back()["fault"], "delay");
}

// Polls the control API until `done` holds, for at most 30 s.
template <typename Done>
bool eventually(Done done) {
  // Real time, not now_, which moves only when a test moves it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // Checked after done(), so the condition is tried at least once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(LocalServiceTest, GateHoldsMatchingRequestsUntilOpened) {
  std::string token = accessOf(signIn("gate@example.com"));
  addFault({{"path", "/api/v18/save/"}, {"gate", "saves"}, {"status", 503}, {"count", 2}});
  // A gate that is not listed counts as holding nothing, so polling can begin before the requests
  // arrive.
  auto held = [&] {
    auto listed = control("gates");  // alive for the whole loop
    for (const auto& g : listed["gates"]) {
      if (g["name"] == "saves") return g["held"].get<int>();
    }
    return 0;
  };

  // Each is written by one thread and read only after that thread is joined.
  Answer first, second;
  // The thread has its own client so that client_ stays free for polling and for opening the gate.
  // The port is copied on the test thread, so the caller never touches service_.
  std::thread a([&, port = service_->port()] {
    httplib::Client own("127.0.0.1", port);
    first = answer(own.Post("/api/v18/save/", auth(token), R"({"url": "https://example.com/g"})", "application/json"));
  });
  std::thread b([&, port = service_->port()] {
    httplib::Client own("127.0.0.1", port);
    second = answer(own.Post("/api/v18/save/", auth(token), R"({"url": "https://example.com/g"})", "application/json"));
  });
  // The result is only stored here. A failed ASSERT would return with both threads still joinable,
  // and destroying such a thread ends the process, so the check waits until after the joins.
  bool bothHeld = eventually([&] { return held() == 2; });
  // Requests the rule does not match are not held.
  EXPECT_EQ(get("/api/v18/tags/", token).status, 200);
  // Has to come before the joins, since the callers return only once the gate lets them go.
  EXPECT_EQ(post("/_control/gates/open", {{"name", "saves"}}).status, 200);
  a.join();
  b.join();
  ASSERT_TRUE(bothHeld) << control("gates").dump();
  // The rest of the rule applies once the gate opens.
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(second.status, 503);
  EXPECT_EQ(held(), 0);

  // An open gate lets later requests through; a reset shuts it again.
  addFault({{"path", "/api/v18/tags/"}, {"gate", "saves"}});
  EXPECT_EQ(get("/api/v18/tags/", token).status, 200);
  EXPECT_EQ(post("/_control/reset", Json::object()).status, 200);
  // A reset shuts the gate but keeps it listed.
  EXPECT_EQ(control("gates")["gates"][0]["open"], false);
  expectErrorBody(post("/_control/gates/open", Json::object()), 400);
}

TEST_F(LocalServiceTest, StopReleasesAGate) {
  addFault({{"path", "/api/v18/tags/"}, {"gate", "never"}});
  Answer waited;
  std::thread caller([&, port = service_->port()] {
    httplib::Client own("127.0.0.1", port);
    waited = answer(own.Get("/api/v18/tags/"));
  });
  // The size is checked first so that index 0 exists. Waiting for "held" makes sure stop() meets a
  // request that is really at the gate, not one still connecting.
  bool heldOne = eventually([&] { return control("gates")["gates"].size() == 1 && control("gates")["gates"][0]["held"] == 1; });
  // Nothing opens this gate, so the join below can finish only if stop() releases the request. The
  // caller then gets a 503, not a cut connection.
  service_->stop();
  caller.join();
  ASSERT_TRUE(heldOne);
  EXPECT_EQ(waited.status, 503);
}

TEST_F(LocalServiceTest, DroppedConnectionGivesTheClientNoAnswer) {
  std::string token = accessOf(signIn("drop@example.com"));
  addFault({{"path", "/api/v18/save/"}, {"drop", true}});

  Answer dropped = post("/api/v18/save/", {{"url", "https://example.com/f"}}, token);
  EXPECT_EQ(dropped.status, -1);
  EXPECT_NE(dropped.error, httplib::Error::Success);
  Json last = control("requests")["requests"].back();
  EXPECT_EQ(last["fault"], "drop");
  // Nothing was sent back, so the journal has no status to record.
  EXPECT_TRUE(last["status"].is_null());

  // The drop applied once, and the same request now goes through.
  EXPECT_EQ(post("/api/v18/save/", {{"url", "https://example.com/f"}}, token).status, 200);
}

TEST_F(LocalServiceTest, StopEndsAnInjectedDelay) {
  // 600,000 ms is ten minutes, so a prompt end of the test shows that stop() cut the delay short.
  addFault({{"path", "/api/v18/tags/"}, {"delay_ms", 600000}});
  Answer waited;
  std::thread caller([&, port = service_->port()] {
    httplib::Client own("127.0.0.1", port);
    waited = answer(own.Get("/api/v18/tags/"));
  });
  // The request is journalled before its delay starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool journalled = false;
  // The assignment keeps the last poll's result for the ASSERT after the join. This test does not
  // sign in, so a non-empty journal can only mean the caller's request has arrived.
  while (!(journalled = !control("requests")["requests"].empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  service_->stop();
  caller.join();
  ASSERT_TRUE(journalled) << "the request was never journalled";
  EXPECT_EQ(waited.status, 503);
}

TEST_F(LocalServiceTest, LogsIntakeChecksTheClientTokenAndKeepsRecords) {
  LocalServiceOptions options;
  options.logsToken = "pub0123456789abcdef";
  // Replaces the service from SetUp() with one that knows the intake token.
  restart(std::move(options));
  const std::string records = R"([{"message":"one","status":"info"},{"message":"two","status":"warn"}])";

  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, 403},
      {"wrong token", {{"Logs-Client-Token", "nope"}}, 403},
      {"right token", {{"Logs-Client-Token", "pub0123456789abcdef"}}, 202},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(client_->Post("/logs-intake", c.headers, records, "application/json")).status, c.status);
  }
  Json kept = control("logs")["records"];
  // The same two records were posted three times, so a count of 2 shows that the refused posts
  // left nothing behind.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["message"], "one");
  EXPECT_EQ(kept[1]["status"], "warn");
  // The intake token must not show up in the journal either, although it came in a header of its
  // own.
  EXPECT_THAT(control("requests").dump(), Not(HasSubstr("pub0123456789abcdef")));
}

TEST_F(LocalServiceTest, JournalKeepsNoSecretInTheClear) {
  Json login = signIn("secret@example.com");
  ASSERT_EQ(post("/api/v18/token/refresh/", {{"refresh_token", refreshOf(login)}}).status, 200);
  // The older access token is still accepted after the refresh. Order matters here: the checks
  // below expect this request last in the journal and the refresh just before it.
  ASSERT_EQ(get("/api/v18/tags/", accessOf(login)).status, 200);

  Json requests = control("requests")["requests"];
  std::string listing = requests.dump();
  EXPECT_THAT(listing, Not(HasSubstr(accessOf(login))));
  EXPECT_THAT(listing, Not(HasSubstr(refreshOf(login))));

  const Json& tags = requests.back();
  EXPECT_EQ(tags["headers"]["Authorization"], "Bearer <redacted>");
  // The fingerprint ties a request to its token without the token itself being kept.
  EXPECT_EQ(tags["bearer_fingerprint"], tokenFingerprint(accessOf(login)));
  const Json& refresh = requests[requests.size() - 2];
  // The journal keeps the body as text, so it is parsed again to reach the redacted field.
  EXPECT_EQ(Json::parse(refresh["body"].get<std::string>())["refresh_token"],
            "<redacted " + tokenFingerprint(refreshOf(login)) + ">");
}

TEST_F(LocalServiceTest, ResetForgetsEverything) {
  std::string token = accessOf(signIn("reset@example.com"));
  ASSERT_EQ(post("/api/v18/save/", {{"url", "https://example.com/g"}}, token).status, 200);
  addFault({{"path", "/api/v18/tags/"}, {"status", 500}});
  ASSERT_EQ(post("/_control/reset", Json::object()).status, 200);

  for (const char* listing : {"queue", "accounts", "magic-tokens", "faults", "requests"}) {
    SCOPED_TRACE(listing);
    Json body = control(listing);
    // Each listing is an object with one key, whose name can differ from the path, as in
    // magic-tokens and magic_login_tokens. begin() reaches the list without naming it.
    ASSERT_EQ(body.size(), 1u);
    EXPECT_TRUE(body.begin()->empty());
  }
  // A 401 shows two things: the token is forgotten, and the injected 500 is gone.
  EXPECT_EQ(get("/api/v18/tags/", token).status, 401);
}

TEST(PortOfRoot, ReadsThePortOfARoot) {
  EXPECT_EQ(portOfRoot("http://127.0.0.1:8787"), 8787);
  EXPECT_EQ(portOfRoot("http://localhost:9000/api"), 9000);
  // No port is written in this address, and none is inferred from the scheme.
  EXPECT_EQ(portOfRoot("https://api.lexora.app"), std::nullopt);
  // 99999 is above 65535, the highest port number.
  EXPECT_EQ(portOfRoot("http://127.0.0.1:99999"), std::nullopt);
}

}  // namespace
}  // namespace lexora::tools
