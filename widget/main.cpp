#include <cstdio>

int main() {
  std::printf("LexoraWidget: the Rediscover Highlights widget is not built yet\n");
  return 0;
}
