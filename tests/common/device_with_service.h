// The world of an end-to-end suite: a simulated device in a temporary folder of the test's own,
// the local service as a process on a free port of 127.0.0.1 with the test API root selected,
// and lexora-app to sign in as the containing app would. Every child finds the service through
// LEXORA_TEST_API_ROOT. The suite's build defines LEXORA_APP_EXE and LEXORA_SERVICE_EXE.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/processes.h"
#include "common/temp_folder.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"

namespace lexora::testing {

class DeviceWithService : public TempFolderTest {
 protected:
  using Json = nlohmann::json;

  void SetUp() override {
    service_ = std::make_unique<ServiceProcess>(LEXORA_SERVICE_EXE, childEnvironment({}));
    ASSERT_TRUE(service_->running());
    env_ = childEnvironment({{"LEXORA_HOME", home_.string()}, {"LEXORA_TEST_API_ROOT", service_->root()}});
    ASSERT_EQ(app({"defaults", "api-root", "test"}).status, 0);
  }
  void TearDown() override { service_.reset(); }

  Outcome app(std::vector<std::string> args) {
    args.insert(args.begin(), LEXORA_APP_EXE);
    return run(args, env_);
  }
  void signIn(const std::string& email = "reader@example.org") {
    ASSERT_EQ(app({"account", "sign-in", "--email", email}).status, 0);
  }
  std::shared_ptr<platform::UserDefaults> sharedDefaults() const {
    return platform::UserDefaults::open(platform::Containers(home_), platform::kAppGroupIdentifier,
                                        platform::kAppBundleIdentifier);
  }
  bool signedIn() const { return sharedDefaults()->get("CurrentLogin").has_value(); }

  // The service's control API (tools/lexora-service/README.md).
  httplib::Client client() const { return httplib::Client("127.0.0.1", service_->port()); }
  Json control(const std::string& path) const {
    auto res = client().Get(("/_control/" + path).c_str());
    return res ? Json::parse(res->body, nullptr, false) : Json();
  }
  void post(const std::string& path, const Json& body = Json::object()) const {
    auto res = client().Post(("/_control/" + path).c_str(), body.dump(), "application/json");
    ASSERT_TRUE(res && res->status / 100 == 2) << path << " " << body.dump();
  }
  void fault(const Json& rule) const { post("faults", rule); }
  // The service is away: every connection is dropped before an answer, until back().
  void away() const { fault({{"path", "/api/v18/*"}, {"drop", true}, {"count", 100000}}); }
  void back() const { ASSERT_TRUE(client().Delete("/_control/faults")); }

  const std::filesystem::path home_ = folder();
  std::unique_ptr<ServiceProcess> service_;
  std::vector<std::string> env_;
};

}  // namespace lexora::testing
