// The widget the extension offers: "Rediscover Highlights", registered under the kind
// "Rediscover Highlight", a static configuration in the medium and large families.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/widgethost/widget_host.h"
#include "shared/context/process_context.h"

namespace lexora::widget {

inline constexpr std::string_view kLexoraWidgetKind = "Rediscover Highlight";
inline constexpr std::string_view kLexoraWidgetDisplayName = "Rediscover Highlights";
inline constexpr std::string_view kLexoraWidgetDescription = "Jump back into your past inspirations";

// Where the widget keeps crash reports, under its own container.
inline constexpr std::string_view kCrashReportsFolder = "Library/CrashReports";

// Starts the process's crash reporter: the build's reporting address (LEXORA_CRASH_REPORT_URL),
// then performance tracing off; reports in the container of the context's bundle, sent through
// the context's HTTP client.
void startWidgetCrashReporter(ProcessContext& context);

struct LexoraWidget {
  std::string kind;

  // Starts the process's crash reporter, then sets the kind.
  explicit LexoraWidget(ProcessContext& context) : LexoraWidget([&context] { startWidgetCrashReporter(context); }) {}
  // With `startCrashReporter` in place of the process's crash reporter (tests).
  explicit LexoraWidget(const std::function<void()>& startCrashReporter) {
    startCrashReporter();
    kind = kLexoraWidgetKind;
  }

  // The static configuration: kind, display name, description, then systemMedium and
  // systemLarge in this order.
  platform::widgethost::StaticConfiguration body() const;
};

}  // namespace lexora::widget
