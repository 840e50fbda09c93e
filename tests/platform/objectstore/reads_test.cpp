// Reads of a few plain properties, and the random pick: which object it gives while rows are
// contiguous, after another program deleted some, and when most draws miss.
#include <gtest/gtest.h>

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
  struct Case {
    const char* name;
    std::vector<std::int64_t> deleted;   // ids, which are also the row ids
    std::vector<std::uint64_t> draws;    // answered in turn, the last one again and again
    std::int64_t picked;                 // 0: none
    std::vector<std::uint64_t> askedBelow;  // the n of the first draws
  };
  const std::vector<Case> cases = {
      {"no deletions: the index drawn below the count", {}, {3}, 4, {6}},
      {"the first rows deleted: still an index", {1, 2}, {0}, 3, {4}},
      {"a draw on a deleted row is drawn again", {2, 3, 4}, {1, 2, 4}, 5, {6, 6, 6}},
      {"a draw on a stored row after deletions", {2, 3, 4}, {5}, 6, {6}},
      {"draws that keep missing end at the next stored row", {2, 3, 4}, {2}, 5, {6, 6}},
      {"everything deleted", {1, 2, 3, 4, 5, 6}, {0}, 0, {}},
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
    std::vector<std::uint64_t> asked;
    std::size_t next = 0;
    auto draw = [&](std::uint64_t n) {
      asked.push_back(n);
      const auto value = c.draws[std::min(next++, c.draws.size() - 1)];
      EXPECT_LT(value, n);
      return value;
    };
    const std::string_view shown[] = {"id", "title"};
    std::unique_ptr<Object> found;
    const Status s = store->pickRandom("Doc", draw, shown, &found);
    if (c.picked == 0) {
      EXPECT_EQ(s.code(), Status::Code::notFound);
      EXPECT_TRUE(asked.empty());
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.toString();
    EXPECT_EQ(idOf(*found), c.picked);
    EXPECT_EQ(std::get<std::string>(doc.get(*found, "title")), "title " + std::to_string(c.picked));
    ASSERT_GE(asked.size(), c.askedBelow.size());
    EXPECT_TRUE(std::equal(c.askedBelow.begin(), c.askedBelow.end(), asked.begin()));
    EXPECT_LE(asked.size(), 64u);  // bounded, however many draws miss
  }
}

}  // namespace
}  // namespace lexora::platform::store::testing
