// What a process's context is built from. An executable's main() fills it from its command line
// and environment (processOptionsFromEnvironment); a test fills it by hand. Nothing below main()
// reads the environment.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lexora/build_settings.h"
#include "platform/containers/containers.h"
#include "platform/dispatch/clock.h"
#include "platform/http/http.h"
#include "platform/pathmonitor/path_monitor.h"
#include "shared/service/logger/remote_logger.h"

namespace lexora {

struct ProcessOptions {
  // The running executable's bundle.
  std::string bundleIdentifier;
  // The simulated device's root folder; empty: no container is available.
  std::filesystem::path deviceRoot;
  // The test API root of this process (see isUsableTestApiRoot()).
  std::string testApiRoot{build::kTestApiRoot};
  // Whether LEXORA_TEST_API_ROOT moved it (see ApiRootSwitch).
  bool testApiRootMoved = false;
  // The clock of the run loop, the request stamps and the records' first-read dates; null: the
  // machine's clocks. Must outlive the context.
  platform::Clock* clock = nullptr;
  // The remote logger's settings: intake, client token, sink, batching. The context fills in the
  // collaborators (secrets, device model) that are left empty.
  RemoteLoggerOptions logger;
  platform::HttpClientOptions http;
  // Makes the offline queue's network-path monitor; `loopbackSatisfies` is true when the API root
  // in use is a loopback address. Empty: the machine's monitor.
  std::function<std::unique_ptr<platform::PathMonitor>(bool loopbackSatisfies)> pathMonitor;
};

// The environment variable that may move the test API root to another root on this machine.
inline constexpr std::string_view kTestApiRootVariable = "LEXORA_TEST_API_ROOT";

// The process environment, for the functions below.
platform::EnvironmentLookup processEnvironment();

// The options of an executable whose bundle is `bundleIdentifier`: the device root by the rules
// of platform/containers (LEXORA_HOME, else $XDG_DATA_HOME/lexora-device, else
// $HOME/.local/share/lexora-device), and the test API root: the build's, unless
// LEXORA_TEST_API_ROOT holds a usable one (isUsableTestApiRoot). Everything else as built.
ProcessOptions processOptionsFromEnvironment(std::string bundleIdentifier,
                                             const platform::EnvironmentLookup& environment = processEnvironment());

}  // namespace lexora
