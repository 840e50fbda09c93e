// The simulated device: one root folder that holds every container of the phone.
//
//   <root>/device.json                          optional device settings (see DeviceSettings)
//   <root>/AppGroup/<group identifier>/         the app group container:
//       Library/Preferences/<group>.json        the shared defaults
//       datastore.realm                         the object store kept by the containing app
//   <root>/Containers/<bundle identifier>/      an executable's own container:
//       Documents/
//       Library/Preferences/<suite>.json        its own defaults (<bundle identifier>.json for the
//                                               standard suite)
//   <root>/Keychain/                            the keychain stand-in (mode 0700)
//
// An executable's main() finds the root with deviceRootFromEnvironment(): LEXORA_HOME, else
// $XDG_DATA_HOME/lexora-device, else $HOME/.local/share/lexora-device. Folders are made on first
// use with mode 0700.
//
// The app group container is unavailable (std::nullopt) when device.json sets
// "appGroupAvailable" to false, or when its folder cannot be made or exists as something other
// than a folder. An own container is unavailable for the same folder reasons. Names that could
// leave their folder (empty, ".", containing "/", ".." or NUL) are refused.
//
// A Containers value holds only its root; it is cheap to copy and safe to use from any thread.
// Every call reads the disk again, so changes made by another process are seen.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/containers/bundle.h"

namespace lexora::platform {

// Settings of the device, read from <root>/device.json, for example
//   {"modelName": "iPad", "screenWidth": 820, "appGroupAvailable": false}
// A missing or unreadable file, a missing member or a member of the wrong kind keeps the default
// of that member. "screenWidth" must be a positive finite number.
struct DeviceSettings {
  std::string modelName = "iPhone";  // the kind of device, not its hardware identifier
  double screenWidth = 393.0;        // width of the main screen's bounds, in points
  bool appGroupAvailable = true;
};

// True when `name` can be used as one path component under a container folder.
bool isSafeContainerName(std::string_view name);

// Looks an environment variable up; absent when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The device root chosen by the environment rules above; absent when neither LEXORA_HOME,
// XDG_DATA_HOME (absolute) nor HOME gives one. A relative LEXORA_HOME is made absolute.
std::optional<std::filesystem::path> deviceRootFromEnvironment(const EnvironmentLookup& lookup);

class Containers {
 public:
  // A device rooted at `root`. Nothing is made on disk yet.
  explicit Containers(std::filesystem::path root);

  // An empty root: every container is unavailable.
  const std::filesystem::path& root() const { return root_; }

  DeviceSettings settings() const;

  // The app group container, made when missing; absent when unavailable or when `group` is not
  // a safe name.
  std::optional<std::filesystem::path> appGroupContainer(
      std::string_view group = kAppGroupIdentifier) const;

  // The executable's own container with its Documents and Library/Preferences folders, made
  // when missing; absent when unavailable or when `bundleIdentifier` is not a safe name.
  std::optional<std::filesystem::path> bundleContainer(std::string_view bundleIdentifier) const;
  std::optional<std::filesystem::path> documentsFolder(std::string_view bundleIdentifier) const;
  // `name` in that Documents folder; absent when there is no such folder or `name` is not a
  // plain file name.
  std::optional<std::filesystem::path> documentsFile(std::string_view bundleIdentifier, std::string_view name) const;

  // The file of a defaults suite: the app group's shared defaults when `suiteName` is the app
  // group identifier, else the suite in `bundleIdentifier`'s own container. Its folder is made;
  // the file itself is not. Absent when the container is unavailable or a name is not safe.
  std::optional<std::filesystem::path> preferencesFile(std::string_view suiteName,
                                                       std::string_view bundleIdentifier) const;

  // The keychain stand-in's folder, made with mode 0700; absent when it cannot be made.
  std::optional<std::filesystem::path> keychainFolder() const;

 private:
  std::filesystem::path root_;
};

}  // namespace lexora::platform
