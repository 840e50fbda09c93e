/*
 * Picks the API root from a string in the shared defaults and checks candidate test roots. root()
 * relies on usesTestRoot(), which settles the answer on its first call and keeps it in an atomic
 * for later ones.
 */
#include "shared/service/core/api_root_switch.h"

#include <utility>

#include "platform/extension/url.h"
#include "shared/service/offline/url_origin.h"

namespace lexora {

ApiRootSwitch::ApiRootSwitch(std::shared_ptr<platform::UserDefaults> defaults, std::string testRoot,
                             bool testRootMoved)
    : defaults_(std::move(defaults)), testRoot_(std::move(testRoot)), testRootMoved_(testRootMoved) {}

bool ApiRootSwitch::usesTestRoot() {
  auto state = state_.load(std::memory_order_acquire);
  if (state == kNotRead) {
    bool test = false;
    if (defaults_) {
      auto value = defaults_->get(kCurrentApiRootKey);
      const std::string* text = value ? value->get<std::string>() : nullptr;
      test = text && (*text == testRoot_ || (testRootMoved_ && isLoopbackUrl(*text)));
    }
    state = test ? 1 : 0;
    state_.store(state, std::memory_order_release);
  }
  return state == 1;
}

// The view of the test root points into this object, so it must not outlive it.
std::string_view ApiRootSwitch::root() { return usesTestRoot() ? std::string_view(testRoot_) : build::kProductionApiRoot; }

bool isUsableTestApiRoot(std::string_view value) {
  // A root only: nothing after the authority.
  const auto parts = platform::extension::splitUrl(value);
  return parts && parts->path.empty() && !parts->query && !parts->fragment && isLoopbackUrl(value);
}

}  // namespace lexora
