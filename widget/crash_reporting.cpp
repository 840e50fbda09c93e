// Compiled into the executable, not the widget's library: the reporting address is a build
// setting, and the tests build a second LexoraWidget with an address of their own.
#include "lexora/build_settings.h"
#include "platform/crashreporter/crash_reporter.h"
#include "widget/lexora_widget.h"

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

}  // namespace lexora::widget
