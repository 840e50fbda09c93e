/*
 * Maps app groups, bundles and preference suites to folders under one device root, making the
 * folders as they are asked for. The root comes from the environment, and an empty root yields no
 * paths and default settings. Names are checked before they become path components, and a refused
 * name or a folder that cannot be made gives an empty optional.
 */
#include "platform/containers/containers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/json/json_text.h"

namespace lexora::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> folderIfMade(fs::path path) {
  if (!ensureFolder(path).ok()) return std::nullopt;
  return path;
}

}  // namespace

// A name has to stay a single path component below its parent. Any ".." is refused, even inside a
// longer name, so "a..b" fails while "a.b" passes.
bool isSafeContainerName(std::string_view name) {
  if (name.empty() || name == ".") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

std::optional<fs::path> deviceRootFromEnvironment(const EnvironmentLookup& lookup) {
  if (auto home = lookup("LEXORA_HOME"); home && !home->empty()) {
    std::error_code error;
    // A relative LEXORA_HOME is resolved against the current directory. If that fails, the lookup
    // ends here and does not fall back to the other variables.
    fs::path absolute = fs::absolute(fs::path(*home), error);
    if (error) return std::nullopt;
    return absolute;
  }
  // XDG: a relative XDG_DATA_HOME is invalid and ignored.
  if (auto data = lookup("XDG_DATA_HOME");
      data && !data->empty() && fs::path(*data).is_absolute()) {
    return fs::path(*data) / "lexora-device";
  }
  if (auto home = lookup("HOME"); home && !home->empty()) {
    return fs::path(*home) / ".local" / "share" / "lexora-device";
  }
  return std::nullopt;
}

Containers::Containers(fs::path root) : root_(std::move(root)) {}

// Reads device.json afresh on each call, so an edit takes effect at the next lookup. Each key is
// taken by itself: a missing one or one of the wrong type keeps its default and leaves the others
// unaffected.
DeviceSettings Containers::settings() const {
  DeviceSettings settings;
  if (root_.empty()) return settings;
  const auto read = readRegularFile(root_ / "device.json");
  if (!read.ok()) return settings;
  const nlohmann::json json = parseJson(read->bytes);
  if (!json.is_object()) return settings;
  if (auto it = json.find("modelName"); it != json.end() && it->is_string()) {
    settings.modelName = it->get<std::string>();
  }
  if (auto it = json.find("screenWidth"); it != json.end() && it->is_number()) {
    const double width = it->get<double>();
    if (std::isfinite(width) && width > 0) settings.screenWidth = width;
  }
  if (auto it = json.find("appGroupAvailable"); it != json.end() && it->is_boolean()) {
    settings.appGroupAvailable = it->get<bool>();
  }
  return settings;
}

std::optional<fs::path> Containers::appGroupContainer(std::string_view group) const {
  if (root_.empty() || !isSafeContainerName(group)) return std::nullopt;
  // Checked before the folder is made, so a device with the group switched off gets no container
  // folder from this call.
  if (!settings().appGroupAvailable) return std::nullopt;
  return folderIfMade(root_ / "AppGroup" / fs::path(group));
}

std::optional<fs::path> Containers::bundleContainer(std::string_view bundleIdentifier) const {
  if (root_.empty() || !isSafeContainerName(bundleIdentifier)) return std::nullopt;
  fs::path container = root_ / "Containers" / fs::path(bundleIdentifier);
  // Both subfolders are made before the container is returned, which lets documentsFolder append
  // "Documents" without making it again.
  if (!ensureFolder(container / "Documents").ok()) return std::nullopt;
  if (!ensureFolder(container / "Library" / "Preferences").ok()) return std::nullopt;
  return container;
}

std::optional<fs::path> Containers::documentsFolder(std::string_view bundleIdentifier) const {
  auto container = bundleContainer(bundleIdentifier);
  if (!container) return std::nullopt;
  return *container / "Documents";
}

std::optional<fs::path> Containers::documentsFile(std::string_view bundleIdentifier, std::string_view name) const {
  // The name is checked first, so a refused one creates no folders. The file itself is not
  // created.
  if (!isSafeContainerName(name)) return std::nullopt;
  auto documents = documentsFolder(bundleIdentifier);
  if (!documents) return std::nullopt;
  return *documents / name;
}

std::optional<fs::path> Containers::preferencesFile(std::string_view suiteName,
                                                    std::string_view bundleIdentifier) const {
  if (!isSafeContainerName(suiteName)) return std::nullopt;
  // The suite picks the container: the app group's suite goes to the shared one and ignores
  // bundleIdentifier, any other goes to the bundle's own. Suite "x" of bundle "b" ends up at
  // Containers/b/Library/Preferences/x.json.
  std::optional<fs::path> container = suiteName == kAppGroupIdentifier
                                          ? appGroupContainer(suiteName)
                                          : bundleContainer(bundleIdentifier);
  if (!container) return std::nullopt;
  fs::path folder = *container / "Library" / "Preferences";
  // Needed for the app group, whose container is made without subfolders.
  if (!ensureFolder(folder).ok()) return std::nullopt;
  return folder / (std::string(suiteName) + ".json");
}

std::optional<fs::path> Containers::keychainFolder() const {
  if (root_.empty()) return std::nullopt;
  fs::path folder = root_ / "Keychain";
  // A folder left by someone else may have a wider mode; the keychain's never does.
  if (!ensureFolder(folder, 0700, /*exactMode=*/true).ok()) return std::nullopt;
  return folder;
}

}  // namespace lexora::platform
