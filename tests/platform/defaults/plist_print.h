// Lets GoogleTest print property-list values in their stored JSON form.
#pragma once

#include <ostream>

#include "platform/defaults/plist.h"

namespace lexora::platform {

inline void PrintTo(const PlistValue& value, std::ostream* out) {
  *out << toStoredJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lexora::platform
