// DiskService::fileURL: where a file of this process's own lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lexora {

struct DiskService {
  // `name` in the Documents folder of the running bundle's own container on the installed
  // process context's device; absent when there is no such folder or `name` is not a plain file
  // name.
  static std::optional<std::filesystem::path> fileURL(std::string_view name);
};

}  // namespace lexora
