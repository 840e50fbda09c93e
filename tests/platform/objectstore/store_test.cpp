// Object graphs written to and read back from real encrypted files.
#include "platform/objectstore/store.h"

#include <gtest/gtest.h>

#include <limits>

#include "dynamic_class.h"
#include "store_fixture.h"

namespace lexora::platform::store::testing {
namespace {

using T = PropertyType;
using Ints = std::vector<std::int64_t>;
using Strings = std::vector<std::string>;

// Built by pushing, because an initializer list would have to copy the unique pointers. A null
// second object is left out, giving a list of one.
ObjectList listOf(std::unique_ptr<DynamicObject> a, std::unique_ptr<DynamicObject> b = nullptr) {
  ObjectList out;
  out.push_back(std::move(a));
  if (b) out.push_back(std::move(b));
  return out;
}

// A shop of classes: an object class with every kind of property, linked object classes with
// and without a primary key, embedded classes (one nested in another).
class ObjectStoreGraphs : public StoreFolderTest {
 protected:
  DynamicClass author{{"Author", "", false, {prop("id", T::Int).key(), prop("name", T::String).opt()}}};
  DynamicClass stamp{{"Stamp", "", false, {prop("label", T::String)}}};
  DynamicClass mark{{"Mark", "", true, {prop("at", T::Int)}}};
  // Part nests the embedded Mark, so storing or replacing one Part must also carry the row of the
  // object inside it.
  DynamicClass part{{"Part", "", true, {prop("title", T::String), prop("mark", T::Link, "Mark"),
                                        prop("words", T::StringList)}}};
  // Item holds one property of each kind, and its three optional scalars sit beside required ones.
  // That contrast is what the failed-write test relies on when it clears a required flag.
  DynamicClass item{{"Item", "", false,
                     {prop("id", T::Int).key(), prop("title", T::String).opt().index(), prop("count", T::Int),
                      prop("flag", T::Bool), prop("ratio", T::Float), prop("score", T::Double).opt(),
                      prop("created", T::Date).opt(), prop("author", T::Link, "Author"),
                      prop("stamp", T::Link, "Stamp"), prop("cover", T::Link, "Part"),
                      prop("parts", T::LinkList, "Part"), prop("coauthors", T::LinkList, "Author"),
                      prop("numbers", T::IntList), prop("names", T::StringList)}}};
  DynamicClass tag{{"Tag", "", false, {prop("name", T::String).opt().key(), prop("uses", T::Int)}}};

  // The pointers lead to members of this fixture, which outlive the stores that the tests hold as
  // locals. Object identity matters too: a class with an equal schema at another address is
  // refused.
  std::vector<const ObjectClass*> classes() { return {&author, &stamp, &mark, &part, &item, &tag}; }

  // Every part owns exactly one mark, so the number of Mark rows must follow the number of Part
  // rows. The title is repeated in the word list to make the lists of different parts differ.
  std::unique_ptr<DynamicObject> makePart(const std::string& title, std::int64_t at) {
    return part.with(kv("title", title), kv("mark", std::unique_ptr<Object>(mark.with(kv("at", at)))),
                     kv("words", Strings{title, "w"}));
  }

  // Fills each property with a value that is easy to damage in storage: the smallest and largest
  // integers, a negative time with odd microseconds, an empty string, quotes, SQL text and
  // non-ASCII letters. The string with a nul inside is built with its length of 10, as it would
  // otherwise end after three characters. One item brings authors 7, 8 and 9, one stamp, and three
  // parts: the cover and two in the list.
  std::unique_ptr<DynamicObject> makeItem(std::int64_t id, const std::string& title) {
    return item.with(
        kv("id", id), kv("title", title), kv("count", std::numeric_limits<std::int64_t>::min()), kv("flag", true),
        kv("ratio", 0.1f), kv("score", 1e300),
        kv("created", Timestamp(std::chrono::microseconds(-1'234'567'890'123))),
        kv("author", std::unique_ptr<Object>(author.with(kv("id", std::int64_t{7}), kv("name", std::string("Ann"))))),
        kv("stamp", std::unique_ptr<Object>(stamp.with(kv("label", std::string("s-") + title)))),
        kv("cover", std::unique_ptr<Object>(makePart("cover", 1))),
        kv("parts", listOf(makePart("one", 2), makePart("two", 3))),
        kv("coauthors", listOf(author.with(kv("id", std::int64_t{8})), author.with(kv("id", std::int64_t{9}))) ),
        kv("numbers", Ints{std::numeric_limits<std::int64_t>::max(), -1, 0}),
        kv("names", Strings{"", std::string("nul\0inside", 10), "quote ' \" ; DROP TABLE \"Item\"", "ünï"}));
  }

  // A failed count records a test failure and gives 0, so the caller's own comparison normally
  // fails as well.
  std::uint64_t countOf(Store& store, std::string_view cls) {
    std::uint64_t n = 0;
    auto s = store.count(cls, &n);
    EXPECT_TRUE(s.ok()) << s.toString();
    return n;
  }
};

// Writes two full graphs, then reads them by key, by index and as a list, and counts the rows of
// the linked classes.
TEST_F(ObjectStoreGraphs, GraphsComeBackEqualThroughEveryReadAndAfterReopening) {
  auto first = makeItem(1, "first");
  auto second = makeItem(2, "second");
  {
    // The inner scope closes this store before the next one opens, so the later reads come from
    // the file and not from objects the first store might hold.
    auto store = openOk(config(classes(), 1, true), key_);
    // The batch holds plain pointers while the test keeps ownership, which lets the same originals
    // serve as the expected values later.
    const Object* both[] = {first.get(), second.get()};
    ASSERT_TRUE(store->write(both).ok());
  }
  auto store = openOk(config(classes()), key_);
  ASSERT_TRUE(store);
  std::unique_ptr<Object> found, at;
  ASSERT_TRUE(store->find("Item", std::int64_t{2}, &found).ok());
  EXPECT_TRUE(sameContent(*found, *second));
  // Index 0 is the item written first, and the full list below has the same order.
  ASSERT_TRUE(store->objectAt("Item", 0, &at).ok());
  EXPECT_TRUE(sameContent(*at, *first));
  ObjectList all;
  ASSERT_TRUE(store->all("Item", &all).ok());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(sameContent(*all[1], *second));

  // Linked objects with a key are stored once; the author 7 of both items is one object.
  EXPECT_EQ(countOf(*store, "Author"), 3u);
  EXPECT_EQ(countOf(*store, "Stamp"), 2u);  // no key: one per holder
  // Each of the two items holds one cover and two listed parts, which makes six parts and, with
  // one mark in each, six marks.
  EXPECT_EQ(countOf(*store, "Part"), 6u);
  EXPECT_EQ(countOf(*store, "Mark"), 6u);
  ASSERT_TRUE(store->find("Author", std::int64_t{7}, &found).ok());
  EXPECT_EQ(std::get<std::string>(author.get(*found, "name")), "Ann");
}

// Adding an object whose key is already stored must replace the row, drop the embedded objects the
// old version owned, and update linked objects that have keys of their own.
TEST_F(ObjectStoreGraphs, UpdatingByPrimaryKeyReplacesOwnedObjectsAndLeavesNoOrphans) {
  auto store = openOk(config(classes(), 1, true), key_);
  ASSERT_TRUE(store->add(*makeItem(1, "old")).ok());
  // The new version has the same id but names no cover and only one listed part. The three parts
  // of the old version must therefore give way to a single one.
  auto updated = item.with(kv("id", std::int64_t{1}), kv("title", std::string("new")), kv("parts", listOf(makePart("only", 5))),
                           kv("author", std::unique_ptr<Object>(author.with(kv("id", std::int64_t{7}),
                                                                             kv("name", std::string("Bea"))))));
  ASSERT_TRUE(store->add(*updated).ok());

  EXPECT_EQ(countOf(*store, "Item"), 1u);
  EXPECT_EQ(countOf(*store, "Part"), 1u);  // the old cover and parts went with the old version
  EXPECT_EQ(countOf(*store, "Mark"), 1u);
  std::unique_ptr<Object> back;
  ASSERT_TRUE(store->find("Item", std::int64_t{1}, &back).ok());
  EXPECT_TRUE(sameContent(*back, *updated));
  // Author 7 was written only through the item's link, yet its stored name changes from Ann to
  // Bea.
  ASSERT_TRUE(store->find("Author", std::int64_t{7}, &back).ok());
  EXPECT_EQ(std::get<std::string>(author.get(*back, "name")), "Bea");

  // Rows of the embedded class now start past 1: reading by index still follows insertion order.
  std::unique_ptr<Object> only;
  ASSERT_TRUE(store->objectAt("Part", 0, &only).ok());
  EXPECT_EQ(std::get<std::string>(part.get(*only, "title")), "only");
  // One part is left, so index 1 is already past the end and reports notFound rather than an
  // invalid argument.
  EXPECT_EQ(store->objectAt("Part", 1, &only).code(), Status::Code::notFound);
}

// A null key counts as a key value like others. The second write without a name replaces the
// first, which leaves the null tag with 2 uses beside the tag named a: two rows from three writes.
TEST_F(ObjectStoreGraphs, NullPrimaryKeyIsOneObject) {
  auto store = openOk(config(classes(), 1, true), key_);
  ASSERT_TRUE(store->add(*tag.with(kv("uses", std::int64_t{1}))).ok());
  ASSERT_TRUE(store->add(*tag.with(kv("uses", std::int64_t{2}))).ok());
  ASSERT_TRUE(store->add(*tag.with(kv("name", std::string("a")), kv("uses", std::int64_t{3}))).ok());
  EXPECT_EQ(countOf(*store, "Tag"), 2u);
  std::unique_ptr<Object> back;
  ASSERT_TRUE(store->find("Tag", std::monostate{}, &back).ok());
  EXPECT_EQ(std::get<std::int64_t>(tag.get(*back, "uses")), 2);
  // A key of the right type that matches no row gives notFound; the null tag is not offered in its
  // place.
  EXPECT_EQ(store->find("Tag", std::string("b"), &back).code(), Status::Code::notFound);
}

// Pairs a good object with one of six bad ones and expects the whole batch to be refused, leaving
// the item stored at the start as the only one.
TEST_F(ObjectStoreGraphs, AFailedWriteChangesNothing) {
  auto store = openOk(config(classes(), 1, true), key_);
  ASSERT_TRUE(store->add(*makeItem(1, "kept")).ok());

  auto wrongKind = makeItem(2, "x");
  item.set(*wrongKind, "count", std::string("not a number"));
  auto missingValue = makeItem(3, "y");
  // The flag is not declared optional, so clearing it makes the object invalid instead of storing
  // a null.
  item.set(*missingValue, "flag", std::monostate{});
  auto wrongLink = makeItem(4, "z");
  // The link is declared to hold an Author, and a Stamp is put there. The class of a linked object
  // is checked, not just its presence.
  item.set(*wrongLink, "author", std::unique_ptr<Object>(stamp.with(kv("label", std::string("l")))));
  // An embedded class has no existence without a holder, so a part cannot be written by itself.
  auto embeddedAlone = makePart("alone", 1);
  DynamicClass stranger{{"Stranger", "", false, {prop("id", T::Int)}}};
  auto unknown = stranger.make();
  DynamicClass lookalike(item.schema());  // the same name and schema, but not the store's class
  auto impostor = lookalike.with(kv("id", std::int64_t{5}));

  const Object* cases[] = {wrongKind.get(),     missingValue.get(), wrongLink.get(),
                           embeddedAlone.get(), unknown.get(),      impostor.get()};
  for (const auto* bad : cases) {
    // The good object stands first in the batch, so a store that wrote as it went would already
    // have a second item when it meets the bad one. Item staying at 1 shows that nothing of the
    // batch remains.
    auto good = makeItem(10, "good");
    const Object* batch[] = {good.get(), bad};
    auto s = store->write(batch);
    EXPECT_EQ(s.code(), Status::Code::invalidValue) << s.toString();
    EXPECT_EQ(countOf(*store, "Item"), 1u) << s.toString();
    EXPECT_EQ(countOf(*store, "Author"), 3u) << s.toString();
  }
  std::unique_ptr<Object> back;
  // The key of Item is an integer, so the text 1 is an invalid argument even though an item with
  // id 1 exists. It is neither converted nor reported as notFound.
  EXPECT_EQ(store->find("Item", std::string("1"), &back).code(), Status::Code::invalidValue);
  std::uint64_t n = 0;
  EXPECT_EQ(store->count("Stranger", &n).code(), Status::Code::invalidValue);
}

// Each schema list breaks one rule, and opening with it must fail before a file is made.
TEST_F(ObjectStoreGraphs, InvalidSchemasAreRefused) {
  struct Case {
    const char* what;
    std::vector<ObjectSchema> schemas;
  };
  const Case cases[] = {
      {"name with a quote", {{"Bad\"Name", "", false, {}}}},
      {"store's own name", {{"_meta", "", false, {}}}},
      {"property with a dot", {{"A", "", false, {prop("a.b", T::Int)}}}},
      {"reserved row id", {{"A", "", false, {prop("_id", T::Int)}}}},
      {"link to a class not given", {{"A", "", false, {prop("b", T::Link, "B")}}}},
      {"two primary keys", {{"A", "", false, {prop("a", T::Int).key(), prop("b", T::Int).key()}}}},
      {"embedded with a key", {{"A", "", true, {prop("a", T::Int).key()}}}},
      {"double key", {{"A", "", false, {prop("a", T::Double).key()}}}},
      {"same class twice", {{"A", "", false, {}}, {"A", "", false, {}}}},
  };
  for (const auto& c : cases) {
    // The list handed to the store holds plain pointers, so the owned objects must live until the
    // open call has returned. Each class sits in its own allocation, and growing the vector does
    // not move it.
    std::vector<std::unique_ptr<DynamicClass>> owned;
    std::vector<const ObjectClass*> list;
    for (const auto& s : c.schemas) {
      owned.push_back(std::make_unique<DynamicClass>(s));
      list.push_back(owned.back().get());
    }
    std::unique_ptr<Store> store;
    // Creation is allowed here, so a missing file cannot be the reason for the refusal. The path
    // check below then shows that the schema is judged before the disk is touched.
    EXPECT_EQ(Store::open(config(list, 1, true), key_, &store).code(), Status::Code::invalidValue) << c.what;
    EXPECT_FALSE(fs::exists(path_)) << c.what;
  }
}

}  // namespace
}  // namespace lexora::platform::store::testing
