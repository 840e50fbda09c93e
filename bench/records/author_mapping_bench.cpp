// Mapping 10,000 profiles (with handles, description links and communities) from an already
// parsed JSON array and writing them back, against parsing the same JSON text alone.
#include <benchmark/benchmark.h>

#include "shared/records/profiles.h"

namespace lexora {
namespace {

// Only id, account_id, is_primary and the twitter id vary with the index, so the records are
// nearly equal in size: index 3 gives id 3, account_id 21 and is_primary false.
std::string authorsText(int count) {
  Json array = Json::array();
  for (int i = 0; i < count; ++i) {
    // The extra pair of braces around description_links, handles and communities makes each an
    // array of objects; twitter_account and readwise_account, with one pair fewer, are single
    // objects.
    array.push_back({{"id", i},
                     {"account_id", i * 7},
                     {"first_name", "Ada"},
                     {"last_name", "Lovelace"},
                     {"name", "Ada Lovelace"},
                     {"url", "https://example.org/ada"},
                     {"description", "Writes about engines and numbers."},
                     {"is_primary", i % 2 == 0},
                     {"avatar_photo", "https://example.org/a.png"},
                     {"description_links", {{{"id", 1}, {"link_type", 2}, {"title", "site"}, {"url", "https://a"}}}},
                     {"twitter_account", {{"id", i}, {"twitter_user_name", "ada"}}},
                     {"follow_count", 12},
                     {"follower_count", 3400},
                     {"handles", {{{"handle", "ada"}, {"created_date", "2024-01-02T03:04:05Z"}, {"is_valid", true}}}},
                     {"communities", {{{"id", 1}, {"name", "Readers"}, {"text_color", "#000"}},
                                      {{"id", 2}, {"name", "Writers"}, {"background_color", "#fff"}}}},
                     {"profile_type", 1},
                     {"readwise_account", {{"id", 3}, {"ingest_complete", true}, {"import_type", 1}}},
                     {"gradient_start", "#123456"}});
  }
  return array.dump();
}

const std::string& text() {
  // Built on the first call and then shared, so the three benchmarks work on the same bytes.
  static const std::string t = authorsText(10000);
  return t;
}

void BM_ParseJsonText(benchmark::State& state) {
  for (auto _ : state) {
    // The tree is destroyed at the end of each pass, so freeing it counts in the time too.
    auto parsed = Json::parse(text());
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseJsonText)->Unit(benchmark::kMillisecond);

void BM_MapAndWriteAuthors(benchmark::State& state) {
  // Parsed ahead of the loop to keep parsing out of the measurement; each pass reads the same
  // const tree.
  const Json parsed = Json::parse(text());
  for (auto _ : state) {
    auto authors = arrayFromJson<Author>(parsed);
    // The result stays a JSON tree and is not dumped, so producing text is not part of the time.
    OrderedJson out = OrderedJson::array();
    for (const auto& a : authors) out.push_back(toJson(a));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_MapAndWriteAuthors)->Unit(benchmark::kMillisecond);

// The gap between BM_MapAndWriteAuthors and this one is roughly the cost of writing the records
// back.
void BM_MapAuthorsOnly(benchmark::State& state) {
  const Json parsed = Json::parse(text());
  for (auto _ : state) {
    auto authors = arrayFromJson<Author>(parsed);
    benchmark::DoNotOptimize(authors);
  }
}
BENCHMARK(BM_MapAuthorsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lexora

BENCHMARK_MAIN();
