// LexoraAction and LexoraShare: the save extension, as the system runs it, in a terminal. One
// source, two bundle identifiers; the contract is in host.h's usage().
//
// Once the sheet has ended, the process lets a resend pass of the offline queue that it started
// end (at most lexora::kQueuePassPatience; a request cut off stays queued) and hands its log
// records to the intake, then exits.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/containers/bundle.h"
#include "save-extension/host.h"
#include "save-extension/host_input.h"
#include "save-extension/save_service.h"
#include "shared/context/process_context.h"
#include "shared/context/process_end.h"

int main(int argc, char** argv) {
  // A closed standard output is reported where it is written (host.cpp), never the end of the
  // save: writes to it fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string program = std::string("Lexora") + LEXORA_BUNDLE_KIND;
  std::string error;
  auto options = lexora::save::parseHostOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::cerr << program << ": " << lexora::save::printable(error) << '\n' << lexora::save::usage(program);
    return 2;
  }
  if (options->help) {
    std::cout << lexora::save::usage(program);
    return 0;
  }

  auto processOptions = lexora::processOptionsFromEnvironment(std::string(LEXORA_BUNDLE_IDENTIFIER));
  if (auto why = lexora::save::unusableDeviceFolder(processOptions.deviceRoot)) {
    std::cerr << program << ": " << lexora::save::printable(*why) << '\n';
    return 1;
  }
  lexora::ProcessContext context(std::move(processOptions));
  context.install();
  lexora::ServiceStack service(context);
  const int status = lexora::save::runHost(*options, service, context);
  lexora::letProcessWorkEnd(context);
  std::fflush(stdout);
  std::cerr.flush();
  // The input thread ended with the sheet. The screens stay alive to the last (see runHost), so
  // the process ends without tearing them and the context down.
  std::_Exit(status);
}
