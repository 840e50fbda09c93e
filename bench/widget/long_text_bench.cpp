// Drawing a highlight as the widget does: the entry view's body, then the PNG of the large family
// at scale 2. The argument is the length of the highlight in bytes:
//   BM_DrawHighlight_NoBlanks   one word of that many letters (the longest lines to lay out)
//   BM_DrawHighlight_Words      words of a few letters
//   BM_DrawHighlight_Lines      a short line per line break
// Target: a 1 MB highlight within 100 ms.
//
//   long_text_bench --draw-once BYTES
// draws the 1 MB-style highlight without blanks once and prints the process's peak resident
// memory (VmHWM) and its private dirty memory after the drawing (what the phone's widget budget
// counts: shared libraries and fonts are clean pages). Target: at most 40 MiB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/widgethost/widget_host.h"
#include "widget/renderer.h"
#include "widget/views.h"

namespace lexora {
namespace {

namespace wh = platform::widgethost;
using namespace std::chrono_literals;

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  out.resize(bytes);
  return out;
}

std::string noBlanks(std::size_t bytes) { return std::string(bytes, 'x'); }
std::string words(std::size_t bytes) { return repeated("word ", bytes); }
std::string lines(std::size_t bytes) { return repeated("line\n", bytes); }

// The PNG of a highlight of `text` in the large family, as the widget draws it.
std::optional<std::string> draw(const std::string& text) {
  const Date now = currentDate();
  widget::HighlightEntry entry;
  entry.date = now;
  entry.content.id = 1;
  entry.content.title = "A long highlight";
  entry.annotation.id = 1;
  entry.annotation.content_id = 1;
  entry.annotation.text = text;
  entry.annotation.created_date = now - 26h;
  static const auto colors = widget::WidgetColors::themed(std::make_shared<widget::ThemeService>(nullptr));
  const widget::ViewEnvironment environment{wh::WidgetFamily::systemLarge, wh::UserInterfaceStyle::light, now,
                                            {"en_US", "UTC"}};
  const widget::EntryLayout layout = widget::LexoraWidgetEntryView{entry}.body(environment, colors);
  const widget::RenderTarget target{*wh::displaySize(wh::WidgetFamily::systemLarge),
                                    wh::contentMargin(wh::WidgetFamily::systemLarge), 2};
  return widget::renderPng(layout, target);
}

void drawEach(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string text = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto png = draw(text);
    if (!png) state.SkipWithError("nothing drawn");
    benchmark::DoNotOptimize(png);
  }
}

void BM_DrawHighlight_NoBlanks(benchmark::State& state) { drawEach(state, noBlanks); }
void BM_DrawHighlight_Words(benchmark::State& state) { drawEach(state, words); }
void BM_DrawHighlight_Lines(benchmark::State& state) { drawEach(state, lines); }

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(215'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DrawHighlight_NoBlanks)->Apply(sizes);
BENCHMARK(BM_DrawHighlight_Words)->Apply(sizes);
BENCHMARK(BM_DrawHighlight_Lines)->Apply(sizes);

// The kB figure of `field` in a /proc file ("VmHWM:", "Private_Dirty:").
long kilobytes(const char* file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return -1;
}

int drawOnce(std::size_t bytes) {
  auto png = draw(noBlanks(bytes));
  if (!png) return 1;
  const long privateDirty = kilobytes("/proc/self/smaps_rollup", "Private_Dirty:");
  const long peak = kilobytes("/proc/self/status", "VmHWM:");
  std::cout << "drew " << bytes << " bytes without blanks: PNG " << png->size() << " bytes, peak resident " << peak
            << " KiB (" << peak / 1024.0 << " MiB), private dirty " << privateDirty << " KiB ("
            << privateDirty / 1024.0 << " MiB)\n";
  return 0;
}

}  // namespace
}  // namespace lexora

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--draw-once") == 0) {
    return lexora::drawOnce(static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
