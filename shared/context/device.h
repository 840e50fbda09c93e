// The simulated device as one process sees it: its containers, the running bundle, the app
// group's shared defaults and the keychain stand-in with the app group's access group.
//
// Thread-safe. The shared defaults and the keychain are made once, on first use.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/lazy.h"
#include "platform/keychain/keychain.h"

namespace lexora {

class Device {
 public:
  Device(std::filesystem::path root, std::string bundleIdentifier);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const platform::Containers& containers() const { return containers_; }
  const platform::Bundle& bundle() const { return bundle_; }
  // device.json as it is now (read at each call).
  platform::DeviceSettings settings() const;

  // The process-wide object on the app group's suite "group.com.Lexora.LexoraApp"; null when
  // the suite cannot be opened.
  const std::shared_ptr<platform::UserDefaults>& appGroupDefaults();
  // A suite as this bundle sees it (its standard suite is named after the bundle identifier);
  // a new object at each call, null when the suite cannot be opened.
  std::shared_ptr<platform::UserDefaults> defaults(std::string_view suiteName) const;

  // The keychain stand-in, reached through the app group's access group; null when its folder
  // cannot be used.
  platform::Keychain* keychain();

  // `name` in the Documents folder of this bundle's own container; none when there is no such
  // folder or `name` is not a plain file name.
  std::optional<std::filesystem::path> documentsFile(std::string_view name) const;

 private:
  const platform::Containers containers_;
  const platform::Bundle bundle_;
  platform::OwnedLazy<std::shared_ptr<platform::UserDefaults>> appGroupDefaults_;
  platform::OwnedLazy<platform::Keychain> keychain_;
};

}  // namespace lexora
