// The widget's way into the store: open it, pick a random highlight and look its content up by
// primary key, reading only what the widget shows. Against the same queries written directly
// against SQLCipher on the same file:
//   Direct/Tuned  the store's own shortcuts (the row count it keeps, row id = index + 1) and
//                 the same columns: the highlight's id, content id, text and date, the
//                 content's id and title
//   Direct/Plain  what one writes without them: count(*), LIMIT/OFFSET, the whole content row
// The argument is the number of highlights (ten per content); "heap_kib" is what the open
// store holds on the heap after the queries, which should not grow with it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlcipher/sqlite3.h>

#include <array>
#include <filesystem>
#include <map>
#include <random>

#include "bench_stores.h"
#include "platform/objectstore/store.h"
#include "platform/objectstore/store_key.h"
#include "platform/security/bytes.h"
#include "shared/records/content.h"
#include "shared/records/highlights.h"

namespace lexora {
namespace {

namespace fs = std::filesystem;
using platform::store::Store;
using platform::store::StoreConfig;

using namespace bench;

std::size_t heapInUse() { return mallinfo2().uordblks; }

// --- Through the store --------------------------------------------------------------------

constexpr std::array<std::string_view, 4> kHighlightFields = {"id", "content_id", "text", "created_date"};
constexpr std::array<std::string_view, 2> kContentFields = {"id", "title"};

void widgetQueries(Store& store, std::mt19937& random, benchmark::State& state) {
  std::unique_ptr<platform::store::Object> highlight, content;
  auto draw = [&random](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
  if (!store.pickRandom("Annotation", draw, kHighlightFields, &highlight).ok()) state.SkipWithError("pick failed");
  auto contentId = static_cast<const Annotation&>(*highlight).content_id;
  if (!store.find("Content", contentId, kContentFields, &content).ok()) state.SkipWithError("find failed");
  benchmark::DoNotOptimize(static_cast<const Content&>(*content).title);
}

void BM_Store_OpenAndQuery(benchmark::State& state) {
  const auto& path = stores().pathFor(static_cast<int>(state.range(0)));
  auto config = configFor(path);
  auto key = benchKey();
  std::mt19937 random(7);
  for (auto _ : state) {
    std::unique_ptr<Store> store;
    if (!Store::open(config, key, &store).ok()) state.SkipWithError("open failed");
    widgetQueries(*store, random, state);
  }
}

void BM_Store_Query(benchmark::State& state) {
  const auto& path = stores().pathFor(static_cast<int>(state.range(0)));
  auto before = heapInUse();
  std::unique_ptr<Store> store;
  if (!Store::open(configFor(path), benchKey(), &store).ok()) state.SkipWithError("open failed");
  std::mt19937 random(7);
  for (auto _ : state) widgetQueries(*store, random, state);
  state.counters["heap_kib"] = static_cast<double>(heapInUse() - before) / 1024.0;
}

// --- Directly against SQLCipher ---------------------------------------------------------

class Direct {
 public:
  explicit Direct(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    auto text = platform::store::sqlcipherKeyText(benchKey());
    sqlite3_key(db_, text->data(), static_cast<int>(text->size()));
    exec("PRAGMA cipher_page_size = " + std::to_string(platform::store::kCipherPageSize));
  }
  ~Direct() {
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  sqlite3_stmt* prepare(const std::string& sql) {
    auto& s = cache_[sql];
    if (!s && sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) std::abort();
    sqlite3_reset(s);
    return s;
  }

  // Steps to the end, touching every column of every row; the first column of the first row.
  std::int64_t rows(sqlite3_stmt* s) {
    std::int64_t first = -1;
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (first == -1) first = sqlite3_column_int64(s, 0);
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (sqlite3_column_type(s, i) == SQLITE_TEXT) benchmark::DoNotOptimize(sqlite3_column_text(s, i));
      }
    }
    return first;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

void directTuned(Direct& d, std::mt19937& random) {
  auto count = d.rows(d.prepare("SELECT \"row_count\" FROM \"_classes\" WHERE \"name\" = 'Annotation'"));
  std::uniform_int_distribution<std::int64_t> pick(1, count);
  auto* h = d.prepare("SELECT \"content_id\", \"id\", \"text\", \"created_date\" FROM \"Annotation\" WHERE \"_id\" = ?");
  sqlite3_bind_int64(h, 1, pick(random));
  auto contentId = d.rows(h);
  auto* c = d.prepare("SELECT \"id\", \"title\" FROM \"Content\" WHERE \"id\" = ?");
  sqlite3_bind_int64(c, 1, contentId);
  d.rows(c);
}

void directPlain(Direct& d, std::mt19937& random) {
  auto count = d.rows(d.prepare("SELECT count(*) FROM \"Annotation\""));
  std::uniform_int_distribution<std::int64_t> pick(0, count - 1);
  static const std::string pickSql =
      "SELECT \"content_id\", \"id\", \"text\", \"created_date\" FROM \"Annotation\" ORDER BY \"_id\" LIMIT 1 OFFSET ?";
  auto* h = d.prepare(pickSql);
  sqlite3_bind_int64(h, 1, pick(random));
  std::int64_t contentId = d.rows(h);
  auto* c = d.prepare("SELECT * FROM \"Content\" WHERE \"id\" = ?");
  sqlite3_bind_int64(c, 1, contentId);
  d.rows(c);
}

void BM_DirectTuned_OpenAndQuery(benchmark::State& state) {
  const auto& path = stores().pathFor(static_cast<int>(state.range(0)));
  std::mt19937 random(7);
  for (auto _ : state) {
    Direct d(path);
    directTuned(d, random);
  }
}

void BM_DirectTuned_Query(benchmark::State& state) {
  const auto& path = stores().pathFor(static_cast<int>(state.range(0)));
  auto before = heapInUse();
  Direct d(path);
  std::mt19937 random(7);
  for (auto _ : state) directTuned(d, random);
  state.counters["heap_kib"] = static_cast<double>(heapInUse() - before) / 1024.0;
}

void BM_DirectPlain_OpenAndQuery(benchmark::State& state) {
  const auto& path = stores().pathFor(static_cast<int>(state.range(0)));
  std::mt19937 random(7);
  for (auto _ : state) {
    Direct d(path);
    directPlain(d, random);
  }
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond); }

BENCHMARK(BM_Store_OpenAndQuery)->Apply(sizes);
BENCHMARK(BM_DirectTuned_OpenAndQuery)->Apply(sizes);
BENCHMARK(BM_DirectPlain_OpenAndQuery)->Apply(sizes);
BENCHMARK(BM_Store_Query)->Apply(sizes);
BENCHMARK(BM_DirectTuned_Query)->Apply(sizes);

}  // namespace
}  // namespace lexora

BENCHMARK_MAIN();
