// LexoraAction and LexoraShare: one source, two bundle identifiers. The extension's process
// context is built here as in every executable; the screens are not built yet.
#include <cstdio>
#include <string>

#include "platform/containers/bundle.h"
#include "shared/context/process_context.h"

int main() {
  lexora::ProcessContext context(lexora::processOptionsFromEnvironment(std::string(LEXORA_BUNDLE_IDENTIFIER)));
  context.install();
  std::printf("Lexora%s: the save extension is not built yet\n", LEXORA_BUNDLE_KIND);
  return 0;
}
