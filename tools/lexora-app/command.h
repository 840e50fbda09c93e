// The subcommand groups of lexora-app, the containing app's development helper:
//
//   lexora-app <group> <command> [arguments...]
//
// Each group lives in a file of its own (store_command.cpp, ...) and is listed once in
// main.cpp. A group works on the process context that main() built (the simulated device, its
// shared defaults and keychain, the test API root), prints results to `out` and problems to
// `err`, and returns the process's exit status.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "platform/containers/containers.h"
#include "shared/context/process_context.h"

namespace lexora::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct ToolContext {
  ProcessContext& process;
  const platform::Containers& device;
  std::ostream& out;
  std::ostream& err;
};

struct CommandGroup {
  std::string_view name;
  std::string_view summary;  // one line of the overall usage text
  int (*run)(ToolContext& context, std::span<const std::string> args);  // args after the group name
};

extern const CommandGroup kStoreGroup;
extern const CommandGroup kAccountGroup;
extern const CommandGroup kDefaultsGroup;
extern const CommandGroup kServiceGroup;

}  // namespace lexora::tools
