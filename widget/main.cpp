// LexoraWidget: the process context is built here as in every executable; the widget itself is
// not built yet.
#include <cstdio>
#include <string>

#include "platform/containers/bundle.h"
#include "shared/context/process_context.h"

int main() {
  lexora::ProcessContext context(
      lexora::processOptionsFromEnvironment(std::string(lexora::platform::kWidgetBundleIdentifier)));
  context.install();
  std::printf("LexoraWidget: the Rediscover Highlights widget is not built yet\n");
  return 0;
}
