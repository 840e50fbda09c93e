// A test world for the shared provider: a scripted service on 127.0.0.1, real shared defaults in
// a temporary device folder, a logger that keeps its lines in memory, and a main run loop on a
// manual clock that the test pumps by hand.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/http/http.h"
#include "platform/http/test_server.h"
#include "platform/notifications/notification_center.h"
#include "shared/service/provider/provider.h"

namespace lexora::testing {

using namespace std::chrono_literals;
using json = nlohmann::json;

// One request as the service received it.
struct Received {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);  // httplib compares header names without regard to case
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
  json bodyJson() const { return json::parse(body, nullptr, false); }
};

// What the service answers. `drop` sends the header of a longer body and then closes the
// connection: a transport failure for the client.
struct Reply {
  int status = 200;
  std::string body = "{}";
  bool drop = false;
};

// A service whose answers the test scripts. The script runs on the server's threads, outside
// the service's lock, so it may wait at a Gate.
class ScriptedService {
 public:
  using Script = std::function<Reply(const Received&)>;

  ScriptedService() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
    server_.server().Put(".*", handler);
    server_.server().Delete(".*", handler);
  }

  void script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<Received> received(const std::string& path) const {
    std::vector<Received> out;
    for (auto& r : received()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  std::size_t count(const std::string& path) const { return received(path).size(); }

  std::string baseUrl() const { return server_.url(""); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    Received got{req.method, req.path, req.headers, req.body};
    Script script;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(got);
      script = script_;
    }
    Reply reply = script ? script(got) : Reply{};
    if (reply.drop) {
      res.set_content_provider(64, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  }

  mutable std::mutex mutex_;
  Script script_;
  std::vector<Received> received_;
  TestServer server_;  // last: stops first
};

// A root on 127.0.0.1 whose port nothing listens on: connections are refused.
inline std::string closedPortUrl() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot reserve a port");
  }
  ::close(fd);  // bound, never listened: nothing answers there
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// The signed-in login that the containing app leaves, with keys that no record maps.
inline platform::PlistDictionary storedLogin(std::int64_t account, std::optional<std::string> access,
                                             std::optional<std::string> refresh) {
  platform::PlistDictionary login{
      {"account_id", account},
      {"is_first_apple_sign_in", false},
      {"is_new_account", true},
      {"app_only_key", "kept by the app"},
      {"current_profile", platform::PlistDictionary{{"id", 7}, {"uuid", "U-7"}, {"app_only_profile_key", 3}}}};
  if (access) login.emplace("access_token", *access);
  if (refresh) login.emplace("refresh_token", *refresh);
  return login;
}

// The world of one test: everything a provider works with, and the provider.
class ProviderWorld {
 public:
  static constexpr auto kWait = std::chrono::seconds(20);

  explicit ProviderWorld(std::string baseUrl) {
    defaults_ =
        platform::UserDefaults::open(device(), platform::kAppGroupIdentifier, platform::kActionBundleIdentifier);
    logins_ = std::make_unique<LoginStore>(defaults_);

    RemoteLoggerOptions options;
    options.clientToken = "";  // console only
    options.deviceModel = [] { return std::string("iPhone"); };
    options.sink = sink_;
    options.secrets = [this] { return logins_->secrets(); };
    logger_ = std::make_unique<RemoteLogger>(
        http_, main_,
        [this] {
          LoginProfileIds ids;
          if (auto login = logins_->current(); login && login->current_profile)
            ids.profileId = login->current_profile->id;
          return ids;
        },
        [] { return false; }, std::move(options));

    provider_ = std::make_unique<LexoraApiProvider>(ProviderCollaborators{
        .http = http_,
        .main = main_,
        .queues = {main_, utility_},
        .logins = *logins_,
        .notifications = notifications_,
        .logger = *logger_,
        .offline =
            {
                .keep =
                    [this](NetworkRequest request) {
                      EXPECT_FALSE(main_.isCurrent()) << "offline copy made on the main queue";
                      std::lock_guard lock(offlineMutex_);
                      kept_.push_back(request);
                      return std::optional<std::string>(request.uuid);
                    },
                .settle =
                    [this](const std::string& uuid, bool delivered) {
                      EXPECT_TRUE(main_.isCurrent()) << "offline copy settled off the main queue";
                      std::lock_guard lock(offlineMutex_);
                      settled_.emplace_back(uuid, delivered);
                      if (delivered) std::erase_if(kept_, [&](const auto& r) { return r.uuid == uuid; });
                    },
            },
        .clock = clock_,
        .baseUrl = std::move(baseUrl),
    });
  }

  ~ProviderWorld() {
    provider_.reset();
  }

  platform::Containers device() const { return platform::Containers(base_ / "device"); }

  // What the containing app stores, through its own defaults object.
  void appStores(const platform::PlistValue& login) {
    auto app = platform::UserDefaults::open(device(), platform::kAppGroupIdentifier, platform::kAppBundleIdentifier);
    ASSERT_TRUE(app->set(kCurrentLoginKey, login).ok());
  }

  // "CurrentLogin" as the shared defaults file holds it now; null when absent.
  json storedJson() const {
    std::ifstream in(defaults_->file());
    json file = json::parse(in, nullptr, false);
    if (!file.is_object() || !file.contains(kCurrentLoginKey)) return nullptr;
    return file[std::string(kCurrentLoginKey)];
  }

  bool pump(const std::function<bool()>& done) { return main_.runUntil(done, kWait); }

  // Every console line so far, joined.
  std::string allLogText() const {
    std::string text;
    for (const auto& line : sink_->lines()) text += line + "\n";
    for (const auto& record : sink_->records()) text += toJson(record).dump() + "\n";
    return text;
  }
  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& record : sink_->records()) {
      if (record.level == level) out.push_back(record.message);
    }
    return out;
  }

  LexoraApiProvider& provider() { return *provider_; }
  LoginStore& logins() { return *logins_; }
  platform::RunLoop& main() { return main_; }
  platform::ManualClock& clock() { return clock_; }
  platform::NotificationCenter& notifications() { return notifications_; }
  MemoryLogSink& sink() { return *sink_; }
  RemoteLogger& logger() { return *logger_; }
  // The offline copies that stay queued: kept, and not settled as delivered.
  std::vector<NetworkRequest> enqueued() const {
    std::lock_guard lock(offlineMutex_);
    return kept_;
  }
  // Every settlement so far: uuid, delivered.
  std::vector<std::pair<std::string, bool>> settled() const {
    std::lock_guard lock(offlineMutex_);
    return settled_;
  }

 private:
  TempFolder base_{"lexora-provider"};  // first: removed after everything that uses it
  platform::ManualClock clock_;
  platform::RunLoop main_{clock_};
  platform::GlobalQueue utility_{platform::QoS::Utility, 2};
  platform::HttpClient http_{main_};
  platform::NotificationCenter notifications_{main_};
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::unique_ptr<LoginStore> logins_;
  std::unique_ptr<RemoteLogger> logger_;
  mutable std::mutex offlineMutex_;
  std::vector<NetworkRequest> kept_;                        // guarded by offlineMutex_
  std::vector<std::pair<std::string, bool>> settled_;       // guarded by offlineMutex_
  std::unique_ptr<LexoraApiProvider> provider_;
};

// Completions of one kind, each counted, so a test sees "exactly once".
template <class Result>
class Calls {
 public:
  explicit Calls(std::size_t n) : results_(n), counts_(n, 0) {}

  auto completion(std::size_t i, platform::RunLoop& main) {
    return [this, i, &main](Result result) {
      EXPECT_TRUE(main.isCurrent()) << "completion off the main queue";
      ++counts_[i];
      results_[i] = std::move(result);
    };
  }
  // For the result paths' two-argument completions; Result is then a pair.
  auto pairCompletion(std::size_t i, platform::RunLoop& main) {
    return [this, i, &main](typename Result::first_type record, typename Result::second_type error) {
      EXPECT_TRUE(main.isCurrent()) << "completion off the main queue";
      ++counts_[i];
      results_[i] = Result(std::move(record), std::move(error));
    };
  }
  bool allDone() const {
    for (auto c : counts_) {
      if (c == 0) return false;
    }
    return true;
  }
  void expectEachOnce() const {
    for (std::size_t i = 0; i < counts_.size(); ++i) EXPECT_EQ(counts_[i], 1) << "completion " << i;
  }
  const std::optional<Result>& operator[](std::size_t i) const { return results_[i]; }
  std::size_t size() const { return counts_.size(); }

 private:
  std::vector<std::optional<Result>> results_;
  std::vector<int> counts_;
};

// The paths of the requests the token tests watch.
inline const std::string kSave = "/api/v18/save/";
inline const std::string kRefresh = "/api/v18/token/refresh/";
inline const std::string kRevoke = "/api/v18/token/revoke/";

}  // namespace lexora::testing
