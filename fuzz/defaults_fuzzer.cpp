// Arbitrary bytes as the app group's shared defaults file: every value is read, read as a login
// and written back to its stored form, which must read back the same.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_check.h"
#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"
#include "platform/json/json_text.h"
#include "shared/service/core/login.h"

namespace {

namespace fs = std::filesystem;
using namespace lexora;

// A temporary device, removed when the fuzzer exits.
struct TempRoot {
  fs::path path;
  ~TempRoot() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& deviceRoot() {
  static const TempRoot root{[] {
    char pattern[] = "/tmp/lexora-fuzz-defaults-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return fs::path(pattern);
  }()};
  return root.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto defaults = platform::UserDefaults::open(platform::Containers(deviceRoot()), platform::kAppGroupIdentifier,
                                               platform::kActionBundleIdentifier);
  FUZZ_CHECK(defaults);
  const fs::path folder = defaults->file().parent_path();
  fs::remove_all(folder);  // what the last input left (moved-aside files included)
  fs::create_directories(folder);
  std::ofstream(defaults->file(), std::ios::binary) << text;

  FUZZ_CHECK(defaults->synchronize().ok());
  const auto document = platform::parseJson(text);
  if (!document.is_object()) return 0;
  for (const auto& [key, member] : document.items()) {
    auto value = defaults->get(key);
    if (!value) continue;
    // The stored form reads back as the same value (compared by text: a NaN equals no NaN).
    const auto stored = platform::toStoredJson(*value);
    auto again = platform::fromStoredJson(nlohmann::json::parse(stored.dump()));
    FUZZ_CHECK(again);
    FUZZ_CHECK(platform::toStoredJson(*again).dump() == stored.dump());
    if (auto login = loginFromStored(*value)) {
      auto form = storedForm(*login);
      FUZZ_CHECK(form);
      auto reread = loginFromStored(*form);
      FUZZ_CHECK(reread && reread->account_id == login->account_id && reread->access_token == login->access_token);
    }
  }
  return 0;
}
