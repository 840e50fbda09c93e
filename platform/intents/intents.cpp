/*
 * Looks up, sets and erases an intent's named parameters; setting nullopt removes the entry, so a
 * stored empty string stays distinct from an absent one.
 */
#include "platform/intents/intents.h"

namespace lexora::platform::intents {

std::optional<std::string> Intent::parameter(const std::string& name) const {
  auto it = parameters_.find(name);
  if (it == parameters_.end()) return std::nullopt;
  return it->second;
}

void Intent::setParameter(const std::string& name, std::optional<std::string> value) {
  if (value) {
    parameters_[name] = std::move(*value);
  } else {
    parameters_.erase(name);
  }
}

}  // namespace lexora::platform::intents
