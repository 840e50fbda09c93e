#include "shared/service/core/api_root_switch.h"

#include <utility>

#include "shared/service/offline/url_origin.h"

namespace lexora {

ApiRootSwitch::ApiRootSwitch(std::shared_ptr<platform::UserDefaults> defaults, std::string testRoot)
    : defaults_(std::move(defaults)), testRoot_(std::move(testRoot)) {}

bool ApiRootSwitch::usesTestRoot() {
  auto state = state_.load(std::memory_order_acquire);
  if (state == kNotRead) {
    bool test = false;
    if (defaults_) {
      auto value = defaults_->get(kCurrentApiRootKey);
      const std::string* text = value ? value->get<std::string>() : nullptr;
      test = text && *text == testRoot_;
    }
    state = test ? 1 : 0;
    state_.store(state, std::memory_order_release);
  }
  return state == 1;
}

std::string_view ApiRootSwitch::root() { return usesTestRoot() ? std::string_view(testRoot_) : build::kProductionApiRoot; }

bool isUsableTestApiRoot(std::string_view value) {
  const auto separator = value.find("://");
  if (separator == std::string_view::npos || value.find_first_of("/?#", separator + 3) != std::string_view::npos) {
    return false;
  }
  return parseUrlOrigin(value) && isLoopbackUrl(value);
}

}  // namespace lexora
