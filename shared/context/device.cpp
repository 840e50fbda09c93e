/*
 * Resolves one process's folders, settings, defaults and keychain from a device root and a bundle
 * identifier. Both are fixed at construction, and the other methods pass them on to the containers
 * and the platform's openers.
 */
#include "shared/context/device.h"

#include <utility>

namespace lexora {

Device::Device(std::filesystem::path root, std::string bundleIdentifier)
    : containers_(std::move(root)), bundle_{std::move(bundleIdentifier)} {}

platform::DeviceSettings Device::settings() const { return containers_.settings(); }

const std::shared_ptr<platform::UserDefaults>& Device::appGroupDefaults() {
  // The lazy holder owns its object through a unique_ptr, so the shared pointer is boxed in one. A
  // suite that fails to open is therefore kept as a boxed null.
  return *appGroupDefaults_.get([this] {
    return std::make_unique<std::shared_ptr<platform::UserDefaults>>(
        platform::UserDefaults::open(containers_, platform::kAppGroupIdentifier, bundle_.identifier));
  });
}

std::shared_ptr<platform::UserDefaults> Device::defaults(std::string_view suiteName) const {
  return platform::UserDefaults::open(containers_, suiteName, bundle_.identifier);
}

platform::Keychain* Device::keychain() {
  return keychain_.get([this]() -> std::unique_ptr<platform::Keychain> {
    auto folder = containers_.keychainFolder();
    if (!folder) return nullptr;
    return std::make_unique<platform::Keychain>(*folder,
                                                std::vector<std::string>{std::string(platform::kAppGroupIdentifier)});
  });
}

std::optional<std::filesystem::path> Device::documentsFile(std::string_view name) const {
  return containers_.documentsFile(bundle_.identifier, name);
}

}  // namespace lexora
