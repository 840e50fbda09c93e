// How long a test waits for what should come at once: only ever reached when a test fails.
#pragma once

#include <chrono>

namespace lexora::test {

inline constexpr std::chrono::seconds kPatience{60};

}  // namespace lexora::test
