// The choice between the production and the test API root, kept in the app group's shared defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lexora/build_settings.h"
#include "platform/defaults/user_defaults.h"

namespace lexora {

// The key of the API-root choice in the shared defaults.
inline constexpr std::string_view kCurrentApiRootKey = "CurrentAPIRoot";

// Whether `value` may stand for the test API root: a root on this machine ("http://" or
// "https://", a loopback host such as 127.0.0.1, an optional port, no path), so local stand-ins
// of the service can run on any free port. The production root is never moved.
bool isUsableTestApiRoot(std::string_view value);

// ApiRootSwitch answers, once per object, whether "CurrentAPIRoot" in the shared defaults
// names the test API root `testRoot`. While the test root is moved at run time
// (`testRootMoved`), a stored root on this machine's loopback (the one it was moved from, say)
// selects the test root too, so a login made against a local service never goes to production.
// Anything else (the production root, another string, another kind of value, no value, no shared
// defaults) selects production. The first call reads;
// later calls return the same answer, whatever the shared defaults hold by then. Thread-safe:
// two first callers may both read, and both store the same answer.
class ApiRootSwitch {
 public:
  explicit ApiRootSwitch(std::shared_ptr<platform::UserDefaults> defaults,
                         std::string testRoot = std::string(build::kTestApiRoot), bool testRootMoved = false);

  bool usesTestRoot();
  // The chosen root: the test root or build::kProductionApiRoot.
  std::string_view root();

 private:
  static constexpr std::uint8_t kNotRead = 2;
  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::string testRoot_;
  const bool testRootMoved_;
  std::atomic<std::uint8_t> state_{kNotRead};  // 0 production, 1 test
};

}  // namespace lexora
