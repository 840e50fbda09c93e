#include "widget/lexora_widget.h"

#include "lexora/build_settings.h"
#include "platform/crashreporter/crash_reporter.h"

namespace lexora::widget {

void startWidgetCrashReporter(ProcessContext& context) {
  auto& device = context.device();
  auto container = device.containers().bundleContainer(device.bundle().identifier);
  if (!container) return;  // nowhere to keep a report
  platform::CrashReporter::start(*container, kCrashReportsFolder,
                                 [&context]() -> platform::HttpClient& { return context.http(); },
                                 [](platform::CrashReporterOptions& options) {
                                   options.reportingAddress = std::string(build::kCrashReportUrl);
                                   options.tracing = false;
                                 });
}

platform::widgethost::StaticConfiguration LexoraWidget::body() const {
  using platform::widgethost::WidgetFamily;
  return {kind, std::string(kLexoraWidgetDisplayName), std::string(kLexoraWidgetDescription),
          {WidgetFamily::systemMedium, WidgetFamily::systemLarge}};
}

}  // namespace lexora::widget
