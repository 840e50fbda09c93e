/*
 * Builds a process's options from environment variables, read through a lookup that callers can
 * replace.
 */
#include "shared/context/process_options.h"

#include <cstdlib>
#include <utility>

#include "shared/service/core/login.h"

namespace lexora {

platform::EnvironmentLookup processEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An unset variable gives nullopt; one set to nothing gives an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

ProcessOptions processOptionsFromEnvironment(std::string bundleIdentifier,
                                             const platform::EnvironmentLookup& environment) {
  ProcessOptions options;
  options.bundleIdentifier = std::move(bundleIdentifier);
  options.deviceRoot = platform::deviceRootFromEnvironment(environment).value_or(std::filesystem::path());
  // data() can serve as a C string here because the constant views a whole literal. An unset or
  // unusable root leaves both fields at their defaults.
  if (auto root = environment(kTestApiRootVariable.data()); root && isUsableTestApiRoot(*root)) {
    options.testApiRoot = *root;
    options.testApiRootMoved = true;
  }
  return options;
}

}  // namespace lexora
