// Test helper: writes <count> keys "<prefix><i>" = i into one suite of a device, one set at a
// time, as a separate process would. A set that finds the lock busy past its bound is tried
// again (up to 50 times): a busy answer changes nothing, which is what the caller is testing.
//   defaults_writer <device root> <suite> <prefix> <count>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/containers/bundle.h"
#include "platform/defaults/user_defaults.h"

int main(int argc, char** argv) {
  using namespace lexora::platform;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <device root> <suite> <prefix> <count>\n", argv[0]);
    return 2;
  }
  auto defaults = UserDefaults::open(Containers(argv[1]), argv[2], kActionBundleIdentifier);
  if (!defaults) return 3;
  const std::string prefix = argv[3];
  const int count = std::atoi(argv[4]);
  for (int i = 0; i < count; ++i) {
    Status status = defaults->set(prefix + std::to_string(i), i);
    for (int retry = 0; status.code() == Status::Code::busy && retry < 50; ++retry) {
      status = defaults->set(prefix + std::to_string(i), i);
    }
    if (!status.ok()) return 4;
  }
  return 0;
}
