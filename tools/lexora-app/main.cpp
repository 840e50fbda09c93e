// lexora-app: the containing app's development helper. Dispatches to a subcommand group.
#include <iostream>
#include <string>
#include <vector>

#include "platform/containers/bundle.h"
#include "shared/context/process_context.h"
#include "tools/lexora-app/command.h"

namespace {

using lexora::tools::CommandGroup;

// Every group, in the order the usage text lists them.
const CommandGroup* const kGroups[] = {
    &lexora::tools::kAccountGroup,
    &lexora::tools::kDefaultsGroup,
    &lexora::tools::kStoreGroup,
    &lexora::tools::kServiceGroup,
};

void usage(std::ostream& out) {
  out << "usage: lexora-app <group> <command> [arguments...]\n\n";
  for (const auto* g : kGroups) out << "  " << g->name << "\t" << g->summary << "\n";
  out << "\nThe device is LEXORA_HOME (see the containers' documentation). "
         "'lexora-app <group> help' lists a group's commands.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    // Help that was asked for is normal output with status 0; a call without arguments is a usage
    // error on the error stream.
    usage(args.empty() ? std::cerr : std::cout);
    return args.empty() ? lexora::tools::kExitUsage : lexora::tools::kExitOk;
  }
  for (const auto* g : kGroups) {
    if (args[0] != g->name) continue;
    // Built only once a group matches, so help and a mistyped group name work without setting up a
    // device.
    lexora::ProcessContext process(
        lexora::processOptionsFromEnvironment(std::string(lexora::platform::kAppBundleIdentifier)));
    process.install();
    // The context holds references into `process`, so it must not outlive this block.
    lexora::tools::ToolContext context{process, process.device().containers(), std::cout, std::cerr};
    // Drops the group name: `lexora-app defaults api-root test` hands the group "api-root" and
    // "test".
    return g->run(context, std::span<const std::string>(args).subspan(1));
  }
  // Reached only when no group matched, since a match returns from inside the loop.
  std::cerr << "lexora-app: unknown group '" << args[0] << "'\n\n";
  usage(std::cerr);
  return lexora::tools::kExitUsage;
}
