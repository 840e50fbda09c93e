// End to end: the real local service, the containing-app helper and the LexoraIntents
// executable, each a process of its own on one simulated device.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lexora/build_settings.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Outcome {
  int status = -1;
  std::string out;
};

int servicePort() {
  std::string root(lexora::build::kTestApiRoot);
  return std::stoi(root.substr(root.rfind(':') + 1));
}

// Starts `argv` with LEXORA_HOME set; stdout goes to a pipe when `out` is given. The child is
// ended when this test process ends, so a failed test never leaves a service holding the port.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& home, int* out) {
  std::vector<std::string> env{"LEXORA_HOME=" + home.string()};
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("LEXORA_HOME=", 0) != 0) env.emplace_back(*e);
  }
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cargv.push_back(nullptr);
  cenv.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (out && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (out) ::dup2(fds[1], STDOUT_FILENO);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  if (out) {
    ::close(fds[1]);
    *out = fds[0];
  }
  return pid;
}

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

Outcome run(const std::vector<std::string>& argv, const fs::path& home) {
  int out = -1;
  pid_t pid = spawn(argv, home, &out);
  Outcome r;
  if (pid < 0) return r;
  r.out = readAll(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class IntentsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("intents-e2e-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    startService();
    ASSERT_EQ(app({"defaults", "api-root", "test"}).status, 0);
  }
  void TearDown() override {
    stopService();
    fs::remove_all(home_);
  }

  void startService() {
    int out = -1;
    service_ = spawn({LEXORA_SERVICE_EXE, "--port", std::to_string(servicePort()), "--quiet"}, home_, &out);
    ASSERT_GT(service_, 0);
    // The first line says it listens; keep the pipe open so the service never sees it closed.
    std::string line;
    for (char c; ::read(out, &c, 1) == 1 && c != '\n';) line.push_back(c);
    serviceOut_ = out;
    ASSERT_EQ(line.rfind("listening on", 0), 0U) << line;
  }
  void stopService() {
    if (service_ > 0) {
      ::kill(service_, SIGTERM);
      ::waitpid(service_, nullptr, 0);
      service_ = -1;
      ::close(serviceOut_);
    }
  }

  Outcome app(std::vector<std::string> args) {
    args.insert(args.begin(), LEXORA_APP_EXE);
    return run(args, home_);
  }
  Outcome intents(std::vector<std::string> args) {
    args.insert(args.begin(), LEXORA_INTENTS_EXE);
    return run(args, home_);
  }
  void signIn() { ASSERT_EQ(app({"account", "sign-in", "--email", "reader@example.org"}).status, 0); }

  Json control(const std::string& path) {
    httplib::Client client("127.0.0.1", servicePort());
    auto res = client.Get(("/_control/" + path).c_str());
    return res ? Json::parse(res->body, nullptr, false) : Json();
  }
  void fault(const Json& rule) {
    httplib::Client client("127.0.0.1", servicePort());
    auto res = client.Post("/_control/faults", rule.dump(), "application/json");
    ASSERT_TRUE(res && res->status / 100 == 2);
  }
  std::vector<std::string> queuedUrls() {
    std::vector<std::string> urls;
    auto queue = control("queue");
    for (const auto& item : queue["items"]) urls.push_back(item.value("url", ""));
    return urls;
  }
  int requestsTo(const std::string& path) {
    int n = 0;
    auto journal = control("requests");
    for (const auto& r : journal["requests"]) n += r.value("path", "") == path;
    return n;
  }
  std::shared_ptr<lexora::platform::UserDefaults> sharedDefaults() {
    return lexora::platform::UserDefaults::open(lexora::platform::Containers(home_), lexora::platform::kAppGroupIdentifier,
                                                lexora::platform::kAppBundleIdentifier);
  }
  bool signedIn() { return sharedDefaults()->get("CurrentLogin").has_value(); }

  fs::path home_;
  pid_t service_ = -1;
  int serviceOut_ = -1;
};

TEST_F(IntentsEndToEnd, SignedInSaveReachesTheQueue) {
  signIn();
  EXPECT_EQ(intents({"confirm"}).out, "code=1 ready\n");
  auto r = intents({"handle", "--article-url", "https://example.org/essay"});
  EXPECT_EQ(r.out, "code=4 success\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(queuedUrls(), std::vector<std::string>{"https://example.org/essay"});
}

TEST_F(IntentsEndToEnd, StoredLoginsAndArticleUrls) {
  struct Login {
    const char* label;
    const char* stored;  // JSON written under "CurrentLogin"; null: none; "signed-in": a real sign-in
  };
  const Login logins[] = {{"none", nullptr}, {"a string", R"("token")"}, {"an empty dictionary", "{}"},
                          {"a full login", "signed-in"}};
  const std::optional<std::string> urls[] = {std::nullopt, "", "plain words", "https://example.org/a"};
  auto is = [](const char* stored, std::string_view what) { return stored && stored == what; };
  for (const auto& login : logins) {
    for (const auto& url : urls) {
      SCOPED_TRACE(std::string(login.label) + " / " + url.value_or("<absent>"));
      auto defaults = sharedDefaults();
      defaults->remove("CurrentLogin");
      if (is(login.stored, "signed-in")) {
        signIn();
      } else if (login.stored) {
        defaults->set("CurrentLogin", *lexora::platform::fromJson(Json::parse(login.stored)));
      }
      int saves = requestsTo("/api/v18/save/");
      std::vector<std::string> args{"handle"};
      if (url) args.insert(args.end(), {"--article-url", *url});
      auto r = intents(args);

      bool sends = login.stored && !is(login.stored, R"("token")") && url;
      // Only a real sign-in carries an access token; an empty login's save meets a 401 and,
      // with no refresh token stored, the process signs out. The service refuses an empty URL.
      bool succeeds = sends && is(login.stored, "signed-in") && !url->empty();
      EXPECT_EQ(r.out, succeeds ? "code=4 success\n" : "code=5 failure\n");
      EXPECT_EQ(r.status, succeeds ? 0 : 1);
      EXPECT_EQ(requestsTo("/api/v18/save/") - saves, sends ? 1 : 0);
      if (sends && !is(login.stored, "signed-in")) {
        EXPECT_FALSE(signedIn());
      }
    }
  }
}

TEST_F(IntentsEndToEnd, ExpiredTokenIsRefreshedOnce) {
  signIn();
  httplib::Client("127.0.0.1", servicePort()).Post("/_control/tokens/expire");
  EXPECT_EQ(intents({"handle", "--article-url", "https://example.org/b"}).out, "code=4 success\n");
  EXPECT_EQ(requestsTo("/api/v18/token/refresh/"), 1);
  EXPECT_EQ(requestsTo("/api/v18/save/"), 2);
  EXPECT_EQ(queuedUrls(), std::vector<std::string>{"https://example.org/b"});
  EXPECT_TRUE(signedIn());
}

TEST_F(IntentsEndToEnd, ForbiddenSignsOut) {
  signIn();
  fault({{"path", "/api/v18/save/"}, {"status", 403}, {"count", 1}});
  EXPECT_EQ(intents({"handle", "--article-url", "https://example.org/c"}).out, "code=5 failure\n");
  EXPECT_FALSE(signedIn());
  EXPECT_EQ(requestsTo("/api/v18/token/revoke/"), 1);
}

TEST_F(IntentsEndToEnd, ServiceDownLeavesTheSaveInTheOfflineQueue) {
  signIn();
  stopService();
  EXPECT_EQ(intents({"handle", "--article-url", "https://example.org/later"}).out, "code=5 failure\n");
  auto file = lexora::platform::Containers(home_).documentsFolder(lexora::platform::kIntentsBundleIdentifier);
  ASSERT_TRUE(file);
  std::ifstream in(*file / "NetworkService.oq");
  std::stringstream text;
  text << in.rdbuf();
  auto queue = Json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(queue.is_array()) << text.str();
  ASSERT_EQ(queue.size(), 1U);
  EXPECT_EQ(queue[0]["method"], "POST");
  EXPECT_NE(queue[0]["url"].get<std::string>().find("/api/v18/save/"), std::string::npos);
  EXPECT_EQ(text.str().find("Bearer"), std::string::npos);
}

}  // namespace
