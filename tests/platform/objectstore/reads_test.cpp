// Reads of a few plain properties (texts only as far as asked), and the random pick: every
// stored object as likely as any other, whatever another program deleted or renumbered.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "dynamic_class.h"
#include "platform/objectstore/store.h"
#include "raw_connection.h"
#include "store_fixture.h"

namespace lexora::platform::store::testing {
namespace {

using T = PropertyType;
using Strings = std::vector<std::string>;

class ObjectStoreReads : public StoreFolderTest {
 protected:
  DynamicClass part{{"Part", "", true, {prop("title", T::String)}}};
  DynamicClass doc{{"Doc", "", false,
                    {prop("id", T::Int).key(), prop("title", T::String).opt(), prop("body", T::String),
                     prop("created", T::Date).opt(), prop("count", T::Int), prop("cover", T::Link, "Part"),
                     prop("parts", T::LinkList, "Part"), prop("words", T::StringList)}}};

  std::unique_ptr<DynamicObject> makeDoc(std::int64_t id) {
    ObjectList parts;
    parts.push_back(part.with(kv("title", std::string("p"))));
    return doc.with(kv("id", id), kv("title", "title " + std::to_string(id)), kv("body", std::string(5000, 'b')),
                    kv("created", Timestamp(std::chrono::microseconds(id * 1000))), kv("count", id * 10),
                    kv("cover", std::unique_ptr<Object>(part.with(kv("title", std::string("c"))))),
                    kv("parts", std::move(parts)), kv("words", Strings{"w"}));
  }

  std::unique_ptr<Store> storeOf(int docs) {
    auto store = openOk(config({&part, &doc}, 1, true), key_);
    for (int id = 1; id <= docs && store; ++id) EXPECT_TRUE(store->add(*makeDoc(id)).ok());
    return store;
  }

  std::int64_t idOf(const Object& object) { return std::get<std::int64_t>(doc.get(object, "id")); }

  // The ids of the docs picked with each draw below `count`, which the pick must ask below.
  std::multiset<std::int64_t> pickEach(Store& store, std::uint64_t count) {
    const std::string_view shown[] = {"id"};
    std::multiset<std::int64_t> picked;
    for (std::uint64_t k = 0; k < count; ++k) {
      std::unique_ptr<Object> found;
      const auto draw = [&](std::uint64_t n) {
        EXPECT_EQ(n, count);
        return k;
      };
      const Status s = store.pickRandom("Doc", draw, shown, &found);
      EXPECT_TRUE(s.ok()) << s.toString();
      if (s.ok()) picked.insert(idOf(*found));
    }
    return picked;
  }
};

TEST_F(ObjectStoreReads, APartialReadFillsOnlyTheNamedPlainProperties) {
  auto store = storeOf(2);
  ASSERT_TRUE(store);
  const std::string_view shown[] = {"id", "title", "created"};
  std::unique_ptr<Object> found;
  ASSERT_TRUE(store->find("Doc", std::int64_t{2}, shown, &found).ok());
  const auto full = makeDoc(2);
  const auto blank = doc.make();
  for (const char* name : {"id", "title", "created"}) EXPECT_TRUE(doc.get(*found, name) == doc.get(*full, name)) << name;
  for (const char* name : {"body", "count", "cover", "parts", "words"}) {
    EXPECT_TRUE(doc.get(*found, name) == doc.get(*blank, name)) << name;
  }

  struct Refused {
    std::vector<std::string_view> only;
    Status::Code code;
  };
  const Refused refused[] = {
      {{"id", "parts"}, Status::Code::invalidValue},
      {{"cover"}, Status::Code::invalidValue},
      {{"words"}, Status::Code::invalidValue},
      {{"nosuch"}, Status::Code::invalidValue},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(store->find("Doc", std::int64_t{1}, r.only, &found).code(), r.code) << r.only.back();
    EXPECT_EQ(store->pickRandom("Doc", [](std::uint64_t) { return 0u; }, r.only, &found).code(), r.code);
  }
  EXPECT_EQ(store->find("Doc", std::int64_t{3}, shown, &found).code(), Status::Code::notFound);
  EXPECT_EQ(store->find("Nothing", std::int64_t{1}, shown, &found).code(), Status::Code::invalidValue);
}

TEST_F(ObjectStoreReads, ARandomPickIsAStoredObjectWhateverWasDeleted) {
  // Every draw below the count gives another stored object: over all draws, each stored object
  // exactly once, whichever rows another program deleted.
  struct Case {
    const char* name;
    std::vector<std::int64_t> deleted;  // ids, which are also the row ids
  };
  const std::vector<Case> cases = {
      {"no deletions", {}},
      {"the first rows deleted", {1, 2}},
      {"rows in the middle deleted", {2, 3, 4}},
      {"the last rows deleted", {5, 6}},
      {"all but one deleted", {1, 2, 3, 5, 6}},
      {"everything deleted", {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    auto store = storeOf(6);
    ASSERT_TRUE(store);
    if (!c.deleted.empty()) {
      std::string ids;
      for (auto id : c.deleted) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
      ASSERT_TRUE(RawConnection(path_, key_).exec("DELETE FROM \"Doc\" WHERE \"id\" IN (" + ids + ")"));
    }
    std::multiset<std::int64_t> expected;
    for (std::int64_t id = 1; id <= 6; ++id) {
      if (std::find(c.deleted.begin(), c.deleted.end(), id) == c.deleted.end()) expected.insert(id);
    }
    const std::string_view shown[] = {"id", "title"};
    std::multiset<std::int64_t> picked;
    for (std::uint64_t k = 0; k < std::max<std::uint64_t>(expected.size(), 1); ++k) {
      std::vector<std::uint64_t> asked;
      auto draw = [&](std::uint64_t n) {
        asked.push_back(n);
        return k;
      };
      std::unique_ptr<Object> found;
      const Status s = store->pickRandom("Doc", draw, shown, &found);
      if (expected.empty()) {
        EXPECT_EQ(s.code(), Status::Code::notFound);
        EXPECT_TRUE(asked.empty());
        continue;
      }
      ASSERT_TRUE(s.ok()) << s.toString();
      EXPECT_EQ(asked, std::vector<std::uint64_t>{expected.size()});  // one draw, below the count
      picked.insert(idOf(*found));
      EXPECT_EQ(std::get<std::string>(doc.get(*found, "title")), "title " + std::to_string(idOf(*found)));
    }
    EXPECT_EQ(picked, expected);
  }
}

TEST_F(ObjectStoreReads, APickAfterLargeGapsIsFair) {
  // 20,000 objects of which all but 10 are deleted, most in long runs: each of the 10 is picked
  // about as often as any other (seeded, so the counts are the same at every run).
  auto store = openOk(config({&part, &doc}, 1, true), key_);
  ASSERT_TRUE(store);
  {
    std::vector<std::unique_ptr<DynamicObject>> docs;
    std::vector<const Object*> batch;
    for (std::int64_t id = 1; id <= 20'000; ++id) {
      docs.push_back(doc.with(kv("id", id), kv("body", std::string("b")), kv("count", id)));
      batch.push_back(docs.back().get());
    }
    ASSERT_TRUE(store->write(batch).ok());
  }
  const std::vector<std::int64_t> kept = {1, 2, 3, 500, 9'000, 9'001, 15'000, 19'998, 19'999, 20'000};
  std::string ids;
  for (auto id : kept) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  ASSERT_TRUE(RawConnection(path_, key_).exec("DELETE FROM \"Doc\" WHERE \"id\" NOT IN (" + ids + ")"));

  std::mt19937_64 random(31);
  auto draw = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
  const std::string_view shown[] = {"id"};
  std::map<std::int64_t, int> times;
  constexpr int kPicks = 10'000;
  for (int i = 0; i < kPicks; ++i) {
    std::unique_ptr<Object> found;
    ASSERT_TRUE(store->pickRandom("Doc", draw, shown, &found).ok());
    ++times[idOf(*found)];
  }
  ASSERT_EQ(times.size(), kept.size());
  for (auto id : kept) {
    // 1,000 expected, a standard deviation of 30: the bounds are 6 deviations away.
    EXPECT_GT(times[id], 820) << id;
    EXPECT_LT(times[id], 1'180) << id;
  }
}

TEST_F(ObjectStoreReads, RowIdsAtTheEndsOfTheirRangeArePicked) {
  // Another program gave the rows ids at the ends of the 64-bit range.
  const std::vector<std::int64_t> rowIds = {std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::min() + 1,
                                            -1,
                                            0,
                                            std::numeric_limits<std::int64_t>::max() - 1,
                                            std::numeric_limits<std::int64_t>::max()};
  auto store = storeOf(static_cast<int>(rowIds.size()));
  ASSERT_TRUE(store);
  {
    RawConnection raw(path_, key_);
    for (std::size_t i = 0; i < rowIds.size(); ++i) {
      ASSERT_TRUE(raw.exec("UPDATE \"Doc\" SET \"_id\" = " + std::to_string(rowIds[i]) + " WHERE \"id\" = " +
                           std::to_string(i + 1)));
    }
  }
  EXPECT_EQ(pickEach(*store, rowIds.size()), (std::multiset<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(ObjectStoreReads, AFileWithoutTheIndexOfRowsGetsItAtItsNextOpen) {
  // A file as a build before the index kept it: row-count triggers only, no index.
  {
    auto store = storeOf(6);
    ASSERT_TRUE(store);
  }
  {
    RawConnection raw(path_, key_);
    std::string sql = "DROP TABLE \"_positions\"; DELETE FROM \"_meta\" WHERE \"key\" = 'positions';";
    for (const char* cls : {"Doc", "Part"}) {
      const std::string c = cls;
      const std::string id = "(SELECT \"id\" FROM \"_classes\" WHERE \"name\" = '" + c + "')";
      sql += "DROP TRIGGER \"" + c + ".inserted\"; DROP TRIGGER \"" + c + ".deleted\"; DROP TRIGGER \"" + c +
             ".renumbered\"; CREATE TRIGGER \"" + c + ".inserted\" AFTER INSERT ON \"" + c +
             "\" BEGIN UPDATE \"_classes\" SET \"row_count\" = \"row_count\" + 1 WHERE \"id\" = " + id +
             "; END; CREATE TRIGGER \"" + c + ".deleted\" AFTER DELETE ON \"" + c +
             "\" BEGIN UPDATE \"_classes\" SET \"row_count\" = \"row_count\" - 1 WHERE \"id\" = " + id + "; END;";
    }
    sql += "DELETE FROM \"Doc\" WHERE \"id\" IN (2, 5);";
    ASSERT_TRUE(raw.exec(sql));
  }
  auto store = openOk(config({&part, &doc}, 1), key_);
  ASSERT_TRUE(store);
  // Its index is made, and kept by later deletions.
  ASSERT_TRUE(RawConnection(path_, key_).exec("DELETE FROM \"Doc\" WHERE \"id\" = 3"));
  EXPECT_EQ(pickEach(*store, 3), (std::multiset<std::int64_t>{1, 4, 6}));
  EXPECT_EQ(RawConnection(path_, key_).text("SELECT count(*) FROM \"_positions\" WHERE \"class\" = "
                                            "(SELECT \"id\" FROM \"_classes\" WHERE \"name\" = 'Doc')"),
            "3");
}

TEST_F(ObjectStoreReads, AnIndexOfRowsThatDoesNotMatchIsNotTrusted) {
  auto store = storeOf(4);
  ASSERT_TRUE(store);
  // Another program emptied the index: the pick goes by row order, still over every object.
  ASSERT_TRUE(RawConnection(path_, key_).exec("DELETE FROM \"_positions\"; DELETE FROM \"Doc\" WHERE \"id\" = 2"));
  EXPECT_EQ(pickEach(*store, 3), (std::multiset<std::int64_t>{1, 3, 4}));
}

TEST_F(ObjectStoreReads, ALongTextIsReadOnlyAsFarAsAskedCutAtACharacter) {
  auto store = openOk(config({&part, &doc}, 1, true), key_);
  ASSERT_TRUE(store);
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    const char* name;
    std::string body;
    std::size_t limit;
    std::string read;
  };
  const std::vector<Case> cases = {
      {"shorter than the limit", "abc", 8, "abc"},
      {"exactly the limit", "abcdefgh", 8, "abcdefgh"},
      {"ASCII cut at the limit", "abcdefghij", 8, "abcdefgh"},
      {"a 3-byte character across the limit is left out", "abcdef" + euro + "x", 8, "abcdef"},
      {"a 3-byte character ending at the limit is kept", "abcde" + euro + "x", 8, "abcde" + euro},
      {"a 4-byte character across the limit is left out", "abcde" + emoji + "x", 8, "abcde"},
      {"a 4-byte character ending at the limit is kept", "abcd" + emoji + "x", 8, "abcd" + emoji},
      {"an empty text", "", 8, ""},
      {"a limit of nothing", "abc", 0, ""},
      {"30 MB, of which 64 KiB", std::string(30'000'000, 'x'), 65'536, std::string(65'536, 'x')},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_TRUE(store->add(*doc.with(kv("id", id), kv("title", c.body), kv("body", c.body))).ok());
    const std::string_view shown[] = {"id", "title", "body"};
    std::unique_ptr<Object> found;
    ASSERT_TRUE(store->find("Doc", id, shown, &found, c.limit).ok());
    EXPECT_TRUE(std::get<std::string>(doc.get(*found, "title")) == c.read);
    EXPECT_TRUE(std::get<std::string>(doc.get(*found, "body")) == c.read);
    ASSERT_TRUE(store->pickRandom("Doc", [&](std::uint64_t n) { return n - 1; }, shown, &found, c.limit).ok());
    EXPECT_TRUE(std::get<std::string>(doc.get(*found, "body")) == c.read);
    EXPECT_EQ(idOf(*found), id);
  }
  // A null text stays null; without a limit the whole text is read.
  ASSERT_TRUE(store->add(*doc.with(kv("id", std::int64_t{100}), kv("body", std::string(70'000, 'y')))).ok());
  const std::string_view shown[] = {"title", "body"};
  std::unique_ptr<Object> found;
  ASSERT_TRUE(store->find("Doc", std::int64_t{100}, shown, &found, 10).ok());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(doc.get(*found, "title")));
  ASSERT_TRUE(store->find("Doc", std::int64_t{100}, shown, &found).ok());
  EXPECT_EQ(std::get<std::string>(doc.get(*found, "body")).size(), 70'000u);
}

}  // namespace
}  // namespace lexora::platform::store::testing
