// The stores the benchmarks read: every registered class at the app store's schema version,
// made once per shape in a folder removed at exit.
//   plain N              N highlights, ten per content, each content with a short article
//   one article 100,000  one content that holds 100,000 highlights
//   27 MB body           one content whose article body is 27 MB, with ten highlights
//   1 M, deleted         1,000,000 highlights, ten per content, one in ten then deleted (as the
//                        containing app deletes them: the row and its place in the content's list)
//   mostly free          10,000 contents with 15 KB bodies (indexed, so held twice), then seven
//                        bodies in ten deleted: about 350 MB of which a third is in use (the
//                        widget compacts it when it opens it)
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include "platform/objectstore/store.h"
#include "platform/objectstore/store_key.h"
#include "platform/security/bytes.h"
#include "shared/records/content.h"
#include "shared/records/highlights.h"
#include "shared/store/app_store.h"

namespace lexora::bench {

namespace fs = std::filesystem;
using platform::store::Store;
using platform::store::StoreConfig;

inline constexpr std::uint64_t kVersion = kAppStoreSchemaVersion;
inline constexpr int kHighlightsPerContent = 10;

struct StoreShape {
  std::string name;
  int contents = 0;
  int highlightsPerContent = kHighlightsPerContent;
  std::size_t bodyBytes = 0;  // 0: a body of 120 words
  int deleteOneIn = 0;        // 0: no highlight is deleted
  int bodiesDeletedInTen = 0;  // article bodies deleted (with their articles), out of ten

  int highlights() const { return contents * highlightsPerContent; }
};

inline StoreShape plainShape(int highlights) {
  return {"plain-" + std::to_string(highlights), highlights / kHighlightsPerContent};
}

// The shapes by the names the benchmarks and peak_memory.sh use.
inline std::optional<StoreShape> shapeNamed(const std::string& name) {
  if (name == "one-article-100000") return StoreShape{name, 1, 100'000};
  if (name == "body-27MB") return StoreShape{name, 1, kHighlightsPerContent, 27'000'000};
  if (name == "1000000-deleted") return StoreShape{name, 100'000, kHighlightsPerContent, 0, 10};
  if (name == "mostly-free-350MB") return StoreShape{name, 10'000, 2, 15'000, 0, 7};
  if (name.rfind("plain-", 0) == 0) {
    const int n = std::atoi(name.c_str() + 6);
    if (n >= kHighlightsPerContent) return plainShape(n);
  }
  return std::nullopt;
}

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

// Makes the store once per shape, in a folder removed at exit.
class BenchStores {
 public:
  ~BenchStores() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  const fs::path& pathFor(int highlights) { return pathFor(plainShape(highlights)); }

  const fs::path& pathFor(const StoreShape& shape) {
    auto it = paths_.find(shape.name);
    if (it != paths_.end()) return it->second;
    if (root_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "objectstore-bench-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) std::abort();
      root_ = pattern;
    }
    auto path = root_ / ("store-" + shape.name + ".realm");
    build(path, shape);
    return paths_.emplace(shape.name, path).first->second;
  }

  // Writes a store of `shape` at `path`.
  static void build(const fs::path& path, const StoreShape& shape) {
    auto config = configFor(path);
    config.createIfMissing = true;
    std::unique_ptr<Store> store;
    if (!Store::open(config, benchKey(), &store).ok()) std::abort();
    // Batches of about 5,000 highlights, one transaction each.
    const int perBatch = std::max(1, 5'000 / shape.highlightsPerContent);
    int nextHighlight = 1;
    for (int first = 0; first < shape.contents; first += perBatch) {
      std::vector<std::unique_ptr<Content>> batch;
      std::vector<const platform::store::Object*> objects;
      for (int c = first; c < std::min(shape.contents, first + perBatch); ++c) {
        Json annotations = Json::array();
        for (int h = 0; h < shape.highlightsPerContent; ++h, ++nextHighlight) {
          annotations.push_back({{"id", nextHighlight},
                                 {"content_id", c + 1},
                                 {"text", words(24, nextHighlight)},
                                 {"before_text", words(10, nextHighlight + 1)},
                                 {"after_text", words(10, nextHighlight + 2)},
                                 {"created_date", "2024-03-01T10:00:00Z"},
                                 {"word_start", h * 40},
                                 {"word_end", h * 40 + 24}});
        }
        const std::string body = shape.bodyBytes ? std::string(shape.bodyBytes, 'm') : words(120, c);
        Json content = {{"id", c + 1},
                        {"title", "Content " + std::to_string(c + 1) + ": " + words(6, c)},
                        {"url", "https://example.com/articles/" + std::to_string(c + 1)},
                        {"excerpt", words(30, c)},
                        {"content_type", 1},
                        {"author", {{"id", c % 200 + 1}, {"name", "Writer " + std::to_string(c % 200)}}},
                        {"article", {{"title", words(6, c)}, {"markdown", body}}},
                        {"my_annotations", std::move(annotations)}};
        batch.push_back(std::make_unique<Content>(fromJson<Content>(content)));
        objects.push_back(batch.back().get());
      }
      if (!store->write(objects).ok()) std::abort();
    }
    store.reset();
    std::string deletions;
    if (shape.deleteOneIn > 0) {
      // As the containing app deletes a highlight: the object and its entry in the content's list.
      const std::string n = std::to_string(shape.deleteOneIn);
      deletions += "DELETE FROM \"Annotation\" WHERE \"_id\" % " + n + " = 3; DELETE FROM \"Content.my_annotations\" "
                   "WHERE \"value\" % " + n + " = 3;";
    }
    if (shape.bodiesDeletedInTen > 0) {
      const std::string n = std::to_string(shape.bodiesDeletedInTen);
      deletions += "DELETE FROM \"Article\" WHERE \"_id\" % 10 < " + n + "; UPDATE \"Content\" SET \"article\" = "
                   "NULL WHERE \"article\" % 10 < " + n + ";";
    }
    if (!deletions.empty()) runSql(path, "BEGIN; " + deletions + " COMMIT;");
  }

 private:
  // Runs `sql` on the store file as another program would.
  static void runSql(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    auto text = platform::store::sqlcipherKeyText(benchKey());
    sqlite3_key(db, text->data(), static_cast<int>(text->size()));
    const std::string all = "PRAGMA cipher_page_size = " + std::to_string(platform::store::kCipherPageSize) + "; " + sql;
    if (sqlite3_exec(db, all.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
  }

  fs::path root_;
  std::map<std::string, fs::path> paths_;
};

inline BenchStores& stores() {
  static BenchStores s;
  return s;
}

}  // namespace lexora::bench
