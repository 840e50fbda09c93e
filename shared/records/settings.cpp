/*
 * Derives the default article width from a screen width as settings are constructed, and converts
 * the inbox order to and from raw strings through one switch.
 */
#include "shared/records/settings.h"

#include <algorithm>

#include "platform/containers/containers.h"

namespace lexora {

float maxReadableWidth(double screenWidth) {
  constexpr double kWidest = 650;
  // NaN and anything wider than the cap give the cap.
  if (!(screenWidth < kWidest)) return static_cast<float>(kWidest);
  // Negative widths become 0, while 393 stays 393.
  return static_cast<float>(std::max(screenWidth, 0.0));
}

Settings::Settings() : Settings(platform::DeviceSettings{}.screenWidth) {}

Settings::Settings(double screenWidth) : raw_articleMaxReadableWidth(maxReadableWidth(screenWidth)) {}

std::string_view rawValue(InboxContentSortOrder order) {
  switch (order) {
    case InboxContentSortOrder::reverse_chron:
      return "reverse_chron";
    case InboxContentSortOrder::magic:
      return "magic";
  }
  return {};
}

std::optional<InboxContentSortOrder> inboxContentSortOrderFromRaw(std::string_view raw) {
  // A new enumerator must join this list as well as the switch above, or its raw string parses to
  // none.
  for (auto order : {InboxContentSortOrder::reverse_chron, InboxContentSortOrder::magic}) {
    if (rawValue(order) == raw) return order;
  }
  return std::nullopt;
}

LEX_REGISTER(Settings)
LEX_REGISTER(NotificationSettings)

}  // namespace lexora
