// The widget the extension offers: "Rediscover Highlights", registered under the kind
// "Rediscover Highlight", a static configuration in the medium and large families.
#pragma once

#include <string>
#include <string_view>

#include "platform/widgethost/widget_host.h"

namespace lexora::widget {

inline constexpr std::string_view kLexoraWidgetKind = "Rediscover Highlight";
inline constexpr std::string_view kLexoraWidgetDisplayName = "Rediscover Highlights";
inline constexpr std::string_view kLexoraWidgetDescription = "Jump back into your past inspirations";

struct LexoraWidget {
  std::string kind;

  LexoraWidget() : kind(kLexoraWidgetKind) {}

  // The static configuration: kind, display name, description, then systemMedium and
  // systemLarge in this order.
  platform::widgethost::StaticConfiguration body() const;
};

}  // namespace lexora::widget
