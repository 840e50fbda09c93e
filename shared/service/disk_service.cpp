/*
 * Resolves a file name inside an app's documents folder, giving none when the name fails the
 * container name check or the folder cannot be found.
 */
#include "shared/service/disk_service.h"

namespace lexora {

std::optional<std::filesystem::path> DiskService::fileURL(const platform::Containers& device,
                                                          std::string_view bundleIdentifier, std::string_view name) {
  // Checked before joining, because the path operator / drops the folder when the right side is
  // absolute.
  if (!platform::isSafeContainerName(name)) return std::nullopt;
  auto documents = device.documentsFolder(bundleIdentifier);
  if (!documents) return std::nullopt;
  return *documents / name;
}

}  // namespace lexora
