// LexoraWidget: plays the system's side of the widget host. It starts the widget as the system
// would (the LexoraWidget value, whose initialiser starts the crash reporter), asks its provider
// for one request in one family and prints the answer:
//
//   LexoraWidget placeholder|snapshot|timeline --family systemMedium|systemLarge
//                [--appearance light|dark|unspecified] [--png FILE]
//
// Each entry is one line
//   entry: date=<ISO 8601> content_id=<n> annotation_id=<n> title="…" text="…" url=<deep link>
// (the title and text as drawn, quoted by platform/extension/printable.h: '"', '\' and control
// characters (C0, DEL, C1) escaped), and a timeline ends with "reload: <ISO 8601>". With --png
// the first entry is drawn at scale 2 in the given appearance (light when not given) to FILE: a
// new file, or one that replaces a regular file in one step; a link, FIFO, device, socket or
// folder at FILE is left as it is and refused (exit 1). Warnings and log lines go to standard error through the remote logger.
//
// Exit status 0 whenever an answer was given (a message entry is an answer), 1 when none was or
// the picture could not be written, 2 for a usage error.
//
// Before it exits, the process waits (bounded) for the analytics request it sent, a resend pass
// of the offline queue, crash reports on their way, and the upload of its log records.
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/containers/bundle.h"
#include "platform/crashreporter/crash_reporter.h"
#include "platform/extension/printable.h"
#include "platform/fs/fs.h"
#include "shared/context/process_context.h"
#include "shared/context/process_end.h"
#include "shared/records/dates.h"
#include "shared/service/provider/analytics.h"
#include "widget/lexora_widget.h"
#include "widget/provider.h"
#include "widget/renderer.h"
#include "widget/views.h"

namespace {

namespace wh = lexora::platform::widgethost;
using lexora::widget::HighlightEntry;

constexpr int kPictureScale = 2;

constexpr const char* kUsage =
    "usage: LexoraWidget placeholder|snapshot|timeline --family systemMedium|systemLarge\n"
    "                    [--appearance light|dark|unspecified] [--png FILE]\n";

int usage(const std::string& problem) {
  std::cerr << "LexoraWidget: " << problem << "\n" << kUsage;
  return 2;
}

struct Options {
  std::string request;
  std::optional<wh::WidgetFamily> family;
  wh::UserInterfaceStyle appearance = wh::UserInterfaceStyle::light;
  std::optional<std::string> png;
};

// A printed field: quoted, on one line, safe for a terminal.
struct Quoted {
  const std::string& text;
};

std::ostream& operator<<(std::ostream& out, Quoted quoted) {
  lexora::platform::extension::writePrintable(out, quoted.text, true);
  return out;
}

std::string iso(lexora::Date date) { return lexora::iso8601DateConverter().string(date); }

// The entry view as the widget draws it in the options' family and appearance.
lexora::widget::EntryLayout layoutOf(const lexora::widget::LexoraWidgetEntryView& view, const Options& options,
                                     lexora::Date now, const lexora::widget::DateLocale& locale,
                                     const lexora::widget::WidgetColors& colors) {
  lexora::widget::ViewEnvironment environment{*options.family, options.appearance, now, locale};
  return view.body(environment, colors);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lexora;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("no request given");
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return 0;
  }
  Options options;
  options.request = args[0];
  if (options.request != "placeholder" && options.request != "snapshot" && options.request != "timeline") {
    return usage("unknown request '" + options.request + "'");
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag != "--family" && flag != "--appearance" && flag != "--png") return usage("unknown option '" + flag + "'");
    if (i + 1 >= args.size()) return usage(flag + " needs a value");
    const std::string& value = args[++i];
    if (flag == "--family") {
      options.family = wh::familyFromName(value);
      if (!options.family) return usage("unknown family '" + value + "'");
    } else if (flag == "--appearance") {
      auto style = wh::styleFromName(value);
      if (!style) return usage("unknown appearance '" + value + "'");
      options.appearance = *style;
    } else {
      if (value.empty()) return usage("--png needs a file name");
      options.png = value;
    }
  }
  if (!options.family) return usage("--family is required");

  ProcessContext context(processOptionsFromEnvironment(std::string(platform::kWidgetBundleIdentifier)));
  context.install();
  const auto locale = widget::DateLocale::fromEnvironment(processEnvironment());

  // The system starts the extension: the widget value, then its configuration.
  const widget::LexoraWidget lexoraWidget(context);
  const wh::WidgetHost host(lexoraWidget.body());
  if (!host.supports(*options.family)) {
    return usage("the widget is offered in systemMedium and systemLarge only, not " +
                 std::string(wh::familyName(*options.family)));
  }

  widget::ProviderEnvironment environment;
  environment.signedIn = [&context] { return context.logins().current() != nullptr; };
  // The process's store service: opened at its first use, kept until the process ends.
  widget::RealmService realm(widget::RealmService::environmentOf(context));
  widget::RealmService::install(&realm);
  const std::unique_ptr<widget::RealmService, void (*)(widget::RealmService*)> installed(
      &realm, [](widget::RealmService*) { widget::RealmService::install(nullptr); });
  environment.realm = &realm;
  environment.warn = [&context](std::string_view warning) { context.logger().warn(warning); };
  environment.sendEvent = [&context](std::string name, std::map<std::string, std::string> params) {
    trackNamedEvent(context.provider(), std::move(name), std::move(params));
  };
  environment.now = [] { return currentDate(); };
  environment.calendarAdd = widget::calendarIn(locale);
  widget::Provider provider(std::move(environment));

  std::vector<HighlightEntry> entries;
  std::optional<Date> reload;
  if (options.request == "placeholder") {
    if (auto entry = host.placeholder(provider, *options.family)) entries.push_back(std::move(*entry));
  } else if (options.request == "snapshot") {
    if (auto entry = host.snapshot(provider, *options.family)) entries.push_back(std::move(*entry));
  } else if (auto timeline = host.timeline(provider, *options.family)) {
    entries = std::move(timeline->entries);
    if (timeline->policy.date) reload = std::chrono::time_point_cast<std::chrono::microseconds>(*timeline->policy.date);
  }

  int status = entries.empty() ? 1 : 0;
  if (entries.empty()) std::cerr << "LexoraWidget: the widget gave no answer\n";
  auto themes = std::make_shared<widget::ThemeService>(context.device().defaults(platform::kWidgetBundleIdentifier));
  const auto colors = widget::WidgetColors::themed(themes);
  const Date now = currentDate();
  std::optional<widget::EntryLayout> pictured;  // the first entry as printed, for the picture
  for (auto& answered : entries) {
    const widget::LexoraWidgetEntryView view{std::move(answered)};
    const HighlightEntry& entry = view.entry;
    auto layout = layoutOf(view, options, now, locale, colors);
    std::cout << "entry: date=" << iso(entry.date) << " content_id=" << entry.content.id
              << " annotation_id=" << entry.annotation.id << " title=" << Quoted{layout.content.title.text}
              << " text=" << Quoted{layout.content.highlight.text} << " url=" << layout.widgetURL << "\n";
    if (options.png && !pictured) pictured = std::move(layout);
  }
  if (reload) std::cout << "reload: " << iso(*reload) << "\n";
  std::cout.flush();

  if (pictured) {
    const widget::RenderTarget target{*wh::displaySize(*options.family), wh::contentMargin(*options.family),
                                      kPictureScale};
    auto png = widget::renderPng(*pictured, target);
    if (!png) {
      std::cerr << "LexoraWidget: the entry could not be drawn\n";
      status = 1;
    } else if (auto written = platform::writeFileAtomically(*options.png, *png, {.onlyOverRegularFile = true});
               !written.ok()) {
      if (written.code() == platform::Status::Code::invalidValue) {
        std::cerr << "LexoraWidget: the picture was not written: " << written.message()
                  << " (--png makes a new file or replaces a regular file)\n";
      } else {
        std::cerr << "LexoraWidget: cannot write " << *options.png << ": " << std::strerror(written.detail()) << "\n";
      }
      status = 1;
    }
  }

  letProcessWorkEnd(context, [] { return platform::CrashReporter::uploadsInFlight() == 0; });
  return status;
}
