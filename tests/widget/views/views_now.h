// The moment the widget's views tests take for now: noon (UTC) on 15 March 2024, with a leap day
// within the year before it.
#pragma once

#include <chrono>

#include "shared/records/dates.h"

namespace lexora::widget {

inline const Date kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + std::chrono::hours{12};

}  // namespace lexora::widget
