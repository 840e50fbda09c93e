// The stores the benchmarks read: every registered class at schema version 158, ten highlights
// per content, made once per size in a folder removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/objectstore/store.h"
#include "platform/security/bytes.h"
#include "shared/records/content.h"
#include "shared/records/highlights.h"

namespace lexora::bench {

namespace fs = std::filesystem;
using platform::store::Store;
using platform::store::StoreConfig;

inline constexpr std::uint64_t kVersion = 158;
inline constexpr int kHighlightsPerContent = 10;

inline platform::Bytes benchKey() {
  platform::Bytes key(64);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return key;
}

inline StoreConfig configFor(const fs::path& path) {
  StoreConfig c;
  c.path = path;
  for (const auto* cls : RecordRegistry::all()) c.classes.push_back(cls);
  c.schemaVersion = kVersion;
  return c;
}

inline std::string words(int n, int seed) {
  static const char* kWords[] = {"reading", "slowly", "the", "margin", "of", "a", "page", "holds", "what", "matters"};
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[(seed + i * 7) % 10];
  }
  return out;
}

// Makes the store once per size, in a folder removed at exit.
class BenchStores {
 public:
  ~BenchStores() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  const fs::path& pathFor(int highlights) {
    auto it = paths_.find(highlights);
    if (it != paths_.end()) return it->second;
    if (root_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "objectstore-bench-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) std::abort();
      root_ = pattern;
    }
    auto path = root_ / ("store-" + std::to_string(highlights) + ".realm");
    build(path, highlights);
    return paths_.emplace(highlights, path).first->second;
  }

  // Writes a store of `highlights` highlights at `path`.
  static void build(const fs::path& path, int highlights) {
    auto config = configFor(path);
    config.createIfMissing = true;
    std::unique_ptr<Store> store;
    if (!Store::open(config, benchKey(), &store).ok()) std::abort();
    const int contents = highlights / kHighlightsPerContent;
    int nextHighlight = 1;
    for (int first = 0; first < contents; first += 500) {
      std::vector<std::unique_ptr<Content>> batch;
      std::vector<const platform::store::Object*> objects;
      for (int c = first; c < std::min(contents, first + 500); ++c) {
        Json annotations = Json::array();
        for (int h = 0; h < kHighlightsPerContent; ++h, ++nextHighlight) {
          annotations.push_back({{"id", nextHighlight},
                                 {"content_id", c + 1},
                                 {"text", words(24, nextHighlight)},
                                 {"before_text", words(10, nextHighlight + 1)},
                                 {"after_text", words(10, nextHighlight + 2)},
                                 {"created_date", "2024-03-01T10:00:00Z"},
                                 {"word_start", h * 40},
                                 {"word_end", h * 40 + 24}});
        }
        Json content = {{"id", c + 1},
                        {"title", "Content " + std::to_string(c + 1) + ": " + words(6, c)},
                        {"url", "https://example.com/articles/" + std::to_string(c + 1)},
                        {"excerpt", words(30, c)},
                        {"content_type", 1},
                        {"author", {{"id", c % 200 + 1}, {"name", "Writer " + std::to_string(c % 200)}}},
                        {"article", {{"title", words(6, c)}, {"markdown", words(120, c)}}},
                        {"my_annotations", annotations}};
        batch.push_back(std::make_unique<Content>(fromJson<Content>(content)));
        objects.push_back(batch.back().get());
      }
      if (!store->write(objects).ok()) std::abort();
    }
  }

 private:
  fs::path root_;
  std::map<int, fs::path> paths_;
};

inline BenchStores& stores() {
  static BenchStores s;
  return s;
}

}  // namespace lexora::bench
