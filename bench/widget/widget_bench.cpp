// A timeline as the widget answers it, through the store service and the provider, on the
// encrypted stores of bench_stores.h. Compare with objectstore_bench's BM_DirectTuned_* (the
// same queries straight against SQLCipher):
//   BM_Widget_OpenAndTimeline    a new service each time: key lookup in the keychain, open,
//                                a random highlight, its content
//   BM_Widget_Timeline           the same service each time (the store stays open)
// on the stores
//   plain_10k, plain_100k        ten highlights per content
//   one_article_100k             one content with 100,000 highlights
//   body_27MB                    one content whose article body is 27 MB
//   deleted_1M                   1,000,000 highlights of which one in ten was deleted
// The last three should cost no more than 1.2 times plain_100k.
//
//   widget_bench --make-device DIR STORE
// writes the store STORE (plain-10000, plain-100000, one-article-100000, body-27MB or
// 1000000-deleted) into the simulated device DIR (the app group's datastore.realm and its key in
// the keychain), for measuring the LexoraWidget process (see peak_memory.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include "bench_stores.h"
#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/keychain/keychain.h"
#include "shared/store/app_store.h"
#include "widget/provider.h"

namespace lexora {
namespace {

using namespace bench;
namespace wh = platform::widgethost;

// A device whose app group holds the benchmark's store of `shape`, with its key.
class BenchDevice {
 public:
  explicit BenchDevice(const StoreShape& shape) {
    std::string pattern = (fs::temp_directory_path() / "widget-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    platform::Containers device(root_);
    fs::create_symlink(stores().pathFor(shape), *device.appGroupContainer() / kAppStoreFileName);
    storeKey(device);
  }
  ~BenchDevice() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static void storeKey(const platform::Containers& device) {
    platform::Keychain keychain(*device.keychainFolder(), {std::string(platform::kAppGroupIdentifier)});
    const auto key = benchKey();
    if (auto added = keychain.add(appStoreKeyItem(&key)); !added.ok()) {
      std::cerr << "the bench key could not be stored: " << added.toString() << "\n";
      std::exit(1);
    }
  }

  std::unique_ptr<widget::RealmService> service() const {
    return std::make_unique<widget::RealmService>(widget::RealmServiceEnvironment{
        platform::Containers(root_), std::string(platform::kWidgetBundleIdentifier),
        std::make_shared<platform::Keychain>(*platform::Containers(root_).keychainFolder(),
                                             std::vector<std::string>{std::string(platform::kAppGroupIdentifier)}),
        nullptr, nullptr});
  }

 private:
  fs::path root_;
};

widget::Provider provider(widget::RealmService& realm, std::mt19937& random) {
  widget::ProviderEnvironment env;
  env.signedIn = [] { return true; };
  env.realm = &realm;
  env.warn = [](std::string_view) {};
  env.sendEvent = [](std::string, std::map<std::string, std::string>) {};
  env.now = [] { return currentDate(); };
  env.randomIndex = [&random](std::uint64_t count) { return std::uniform_int_distribution<std::uint64_t>(0, count - 1)(random); };
  return widget::Provider(std::move(env));
}

void timeline(widget::Provider& p, benchmark::State& state) {
  bool real = false;
  p.getTimeline({wh::WidgetFamily::systemLarge, {}}, [&](wh::Timeline<widget::HighlightEntry> t) {
    real = t.entries.size() == 1 && t.entries[0].content.id != -1;
    benchmark::DoNotOptimize(t.entries[0].content.title);
  });
  if (!real) state.SkipWithError("no highlight");
}

StoreShape shapeOf(const char* name) {
  auto shape = shapeNamed(name);
  if (!shape) std::abort();
  return *shape;
}

void BM_Widget_OpenAndTimeline(benchmark::State& state, const char* store) {
  BenchDevice device(shapeOf(store));
  std::mt19937 random(7);
  for (auto _ : state) {
    auto realm = device.service();
    auto p = provider(*realm, random);
    timeline(p, state);
  }
}

void BM_Widget_Timeline(benchmark::State& state, const char* store) {
  BenchDevice device(shapeOf(store));
  std::mt19937 random(7);
  auto realm = device.service();
  auto p = provider(*realm, random);
  for (auto _ : state) timeline(p, state);
}

#define WIDGET_BENCHMARKS(name, store)                                                              \
  BENCHMARK_CAPTURE(BM_Widget_OpenAndTimeline, name, store)->Unit(benchmark::kMicrosecond);         \
  BENCHMARK_CAPTURE(BM_Widget_Timeline, name, store)->Unit(benchmark::kMicrosecond);

WIDGET_BENCHMARKS(plain_10k, "plain-10000")
WIDGET_BENCHMARKS(plain_100k, "plain-100000")
WIDGET_BENCHMARKS(one_article_100k, "one-article-100000")
WIDGET_BENCHMARKS(body_27MB, "body-27MB")
WIDGET_BENCHMARKS(deleted_1M, "1000000-deleted")

}  // namespace
}  // namespace lexora

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make-device") == 0) {
    const auto shape = lexora::bench::shapeNamed(argv[3]);
    if (!shape) {
      std::cerr << "widget_bench: no store named " << argv[3] << "\n";
      return 2;
    }
    lexora::platform::Containers device(argv[2]);
    auto group = device.appGroupContainer();
    if (!group) return 1;
    lexora::bench::BenchStores::build(*group / lexora::kAppStoreFileName, *shape);
    lexora::BenchDevice::storeKey(device);
    std::cout << "made " << (*group / lexora::kAppStoreFileName).string() << " (" << shape->name << ")\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
