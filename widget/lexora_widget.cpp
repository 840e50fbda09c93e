/*
 * Describes the widget to the host, joining the kind stored at construction with the constant
 * names and two families.
 */
#include "widget/lexora_widget.h"

namespace lexora::widget {

platform::widgethost::StaticConfiguration LexoraWidget::body() const {
  using platform::widgethost::WidgetFamily;
  return {kind, std::string(kLexoraWidgetDisplayName), std::string(kLexoraWidgetDescription),
          {WidgetFamily::systemMedium, WidgetFamily::systemLarge}};
}

}  // namespace lexora::widget
