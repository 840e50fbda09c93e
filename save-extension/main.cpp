#include <cstdio>

int main() {
  std::printf("Lexora%s: the save extension is not built yet\n", LEXORA_BUNDLE_KIND);
  return 0;
}
