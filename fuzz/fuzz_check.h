// What the fuzz targets share: a check that stops the run when a property does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer with a message when `condition` does not hold (a finding, like a crash).
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)
