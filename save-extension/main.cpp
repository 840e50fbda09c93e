// LexoraAction and LexoraShare: the save extension, as the system runs it, in a terminal. One
// source, two bundle identifiers; the contract is in host.h's usage().
//
// Once the sheet has ended, the process lets a resend pass of the offline queue that it started
// end (at most lexora::kQueuePassPatience; a request cut off stays queued) and hands its log
// records to the intake, then exits.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/containers/bundle.h"
#include "save-extension/host.h"
#include "save-extension/save_service.h"
#include "shared/context/process_context.h"
#include "shared/service/process_end.h"

int main(int argc, char** argv) {
  const std::string program = std::string("Lexora") + LEXORA_BUNDLE_KIND;
  const std::string bundle(LEXORA_BUNDLE_IDENTIFIER);

  std::string error;
  auto options = lexora::save::parseHostOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::cerr << program << ": " << error << '\n' << lexora::save::usage(program);
    return 2;
  }
  if (options->help) {
    std::cout << lexora::save::usage(program);
    return 0;
  }

  // Lives until the process ends: the input thread may still be reading when it exits.
  auto* context = new lexora::ProcessContext(lexora::processOptionsFromEnvironment(bundle));
  context->install();

  lexora::ServiceStack service([context]() -> lexora::LexoraApiProvider& { return context->provider(); },
                               [context]() -> lexora::RemoteLogger& { return context->logger(); },
                               context->device().appGroupDefaults());
  const lexora::save::HostPlatform platform{context->mainLoop(), context->notifications(),
                                            context->queue(lexora::platform::QoS::Default), bundle};
  const int status = lexora::save::runHost(*options, service, platform);
  lexora::letProcessWorkEnd(context->mainLoop(), context->offlineQueueIfMade(), context->logger());
  std::fflush(stdout);
  std::cerr.flush();
  // The input thread may still be blocked reading: end without running static destructors.
  std::_Exit(status);
}
