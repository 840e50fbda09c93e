/*
 * Keeps one bundle for the process, created on first use with the containing app's identifier and
 * changed in place when another is set.
 */
#include "platform/containers/bundle.h"

#include <mutex>

namespace lexora::platform {
namespace {
std::mutex gMutex;
Bundle& mainBundle() {
  static Bundle bundle{std::string(kAppBundleIdentifier)};
  return bundle;
}
}  // namespace

const Bundle& Bundle::main() {
  std::lock_guard lock(gMutex);
  return mainBundle();
}

void Bundle::setMain(std::string identifier) {
  std::lock_guard lock(gMutex);
  mainBundle().identifier = std::move(identifier);
}

}  // namespace lexora::platform
