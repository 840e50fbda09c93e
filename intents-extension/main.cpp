#include <cstdio>

int main() {
  std::printf("LexoraIntents: the save intent handler is not built yet\n");
  return 0;
}
