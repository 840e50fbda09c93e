// Upgrades at open: the migration step by class and property name, additive changes, rebuilt
// tables for changed properties, a failed migration leaving the file as it was, and what only a
// newer program's file holds kept at the file's own version.
#include <gtest/gtest.h>

#include "dynamic_class.h"
#include "platform/objectstore/store.h"
#include "raw_connection.h"
#include "store_fixture.h"

namespace lexora::platform::store::testing {
namespace {

using T = PropertyType;
using Strings = std::vector<std::string>;

// Gives null a visible form, so that expectations can tell it from an empty string. Any other
// non-string value also comes out as "<null>".
std::string text(const Value& v) { return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<null>"; }

// The classes link to each other so that a change to Person can be checked from outside: Badge
// holds one person, Feed holds a list of them plus an Art of its own. A migration that loses rows
// or renumbers them shows up in those links.
class ObjectStoreMigration : public StoreFolderTest {
 protected:
  // Version 1 of the schema.
  DynamicClass person1{{"Person", "", false,
                        {prop("id", T::Int).key(), prop("name", T::String).opt(), prop("domain", T::String).opt(),
                         prop("email", T::String).opt(), prop("display", T::String).opt(),
                         prop("score", T::Int), prop("aliases", T::StringList)}}};
  DynamicClass badge{{"Badge", "", false, {prop("id", T::Int).key(), prop("holder", T::Link, "Person")}}};
  DynamicClass feed{{"Feed", "", false, {prop("id", T::Int).key(), prop("people", T::LinkList, "Person"),
                                         prop("cover", T::Link, "Art")}}};
  DynamicClass art{{"Art", "", true, {prop("url", T::String)}}};

  std::vector<const ObjectClass*> v1() { return {&person1, &badge, &feed, &art}; }

  // An absent argument is stored as null, and `display` is not given, so it stays null until a
  // migration step fills it. Score and alias follow from the id: person 3 gets score 30 and the
  // alias "a3", which later tests build their expected strings from.
  std::unique_ptr<DynamicObject> person(std::int64_t id, std::optional<std::string> name,
                                        std::optional<std::string> domain, std::optional<std::string> email) {
    auto opt = [](const std::optional<std::string>& s) -> Value {
      if (s) return *s;
      return std::monostate{};
    };
    return person1.with(kv("id", id), kv("name", opt(name)), kv("domain", opt(domain)), kv("email", opt(email)),
                        kv("score", id * 10), kv("aliases", Strings{"a" + std::to_string(id)}));
  }

  // Creates a file stamped with `version` that holds four persons, one feed and one badge. The
  // persons have ever fewer fields set, from all three of name, domain and email down to none, so
  // that each fallback in stepByVersion has a row to act on. The store closes on return, which
  // lets callers hash or reopen the file.
  void fillV1(std::uint64_t version) {
    auto store = openOk(config(v1(), version, true), key_);
    ASSERT_TRUE(store);
    auto ann = person(1, "Ann", "ann.example", "ann@example.com");
    auto dom = person(2, std::nullopt, "dom.example", "dom@example.com");
    auto eve = person(3, std::nullopt, std::nullopt, "eve@example.com");
    auto nobody = person(4, std::nullopt, std::nullopt, std::nullopt);
    ObjectList people;
    // The list owns its objects, so it needs its own copy of Ann. The copy has the same primary
    // key as `ann`, so both end up as one row and the file holds four persons, not more. The
    // badge's holder below works the same way with person 2.
    people.push_back(person(1, "Ann", "ann.example", "ann@example.com"));
    auto f = feed.with(kv("id", std::int64_t{1}), kv("people", std::move(people)),
                       kv("cover", std::unique_ptr<Object>(art.with(kv("url", std::string("u"))))));
    auto b = badge.with(kv("id", std::int64_t{1}),
                        kv("holder", std::unique_ptr<Object>(person(2, std::nullopt, "dom.example", "dom@example.com"))));
    const Object* all[] = {ann.get(), dom.get(), eve.get(), nobody.get(), f.get(), b.get()};
    ASSERT_TRUE(store->write(all).ok());
  }

  std::uint64_t countOf(Store& store, std::string_view cls) {
    std::uint64_t n = 0;
    EXPECT_TRUE(store.count(cls, &n).ok());
    return n;
  }
};

// A migration step that picks one branch by the old version, as an app's would.
Status stepByVersion(Migration& m, std::uint64_t old) {
  // The limits are inclusive and the first match returns, so a file at 117 loses its persons and
  // is not also given display values, while one at 118 goes to the next branch.
  if (old <= 117) return m.deleteAll("Person");
  if (old <= 133) {
    return m.enumerate("Person", [](const MigrationObject& before, MigrationObject* after) {
      if (!after) return Status();
      // Takes the first source that is not null: person 2 has no name, so display becomes
      // "dom.example". Email ends the search even when null, so person 4 gets an explicit null.
      for (const char* source : {"name", "domain", "email"}) {
        Value v;
        if (auto s = before.get(source, &v); !s.ok()) return s;
        if (!std::holds_alternative<std::monostate>(v) || std::string(source) == "email") {
          return after->set("display", v);
        }
      }
      return Status();
    });
  }
  if (old == 134) {
    return m.enumerate("Person", [](const MigrationObject&, MigrationObject* after) {
      return after ? after->set("email", std::monostate{}) : Status();
    });
  }
  return Status();
}

// Runs the same step against files of several old versions, checking that it gets the version
// stored in the file and that its changes reach the rows.
TEST_F(ObjectStoreMigration, TheStepSeesTheOldVersionAndWorksByName) {
  struct Case {
    std::uint64_t version;
    std::uint64_t people;
    // Empty when the persons are deleted, which also makes the per-person loop below do nothing.
    std::vector<std::string> displays;  // of persons 1 to 4, when kept
    std::vector<std::string> emails;
  };
  const std::vector<std::string> untouchedDisplays(4, "<null>");
  const std::vector<std::string> emails{"ann@example.com", "dom@example.com", "eve@example.com", "<null>"};
  // Versions sit on both sides of each limit in stepByVersion: 117 and 118, 133 and 134, 134 and
  // 135. The last one equals the program's own version, so no step should run for it.
  const Case cases[] = {
      {100, 0, {}, {}},
      {117, 0, {}, {}},
      {118, {4}, {"Ann", "dom.example", "eve@example.com", "<null>"}, emails},
      {133, {4}, {"Ann", "dom.example", "eve@example.com", "<null>"}, emails},
      {134, {4}, untouchedDisplays, std::vector<std::string>(4, "<null>")},
      {135, {4}, untouchedDisplays, emails},
      {158, {4}, untouchedDisplays, emails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Each case needs a file created at its own version; removing one that does not exist yet is
    // no error.
    fs::remove(path_);
    fillV1(c.version);
    std::vector<std::uint64_t> seen;
    auto cfg = config(v1(), 158);
    cfg.migration = [&](Migration& m, std::uint64_t old) {
      seen.push_back(old);
      EXPECT_EQ(m.oldVersion(), old);
      return stepByVersion(m, old);
    };
    auto store = openOk(cfg, key_);
    ASSERT_TRUE(store);
    // One call with the old version, or none when the file is already at 158. A step run twice
    // would leave two entries.
    EXPECT_EQ(seen, c.version < 158 ? std::vector<std::uint64_t>{c.version} : std::vector<std::uint64_t>{});
    ASSERT_EQ(countOf(*store, "Person"), c.people);
    for (std::size_t i = 0; i < c.displays.size(); ++i) {
      std::unique_ptr<Object> p;
      ASSERT_TRUE(store->find("Person", static_cast<std::int64_t>(i + 1), &p).ok());
      EXPECT_EQ(text(person1.get(*p, "display")), c.displays[i]) << i;
      EXPECT_EQ(text(person1.get(*p, "email")), c.emails[i]) << i;
    }
    if (c.people == 0) {
      // Links to deleted objects are null, lists drop them.
      std::unique_ptr<Object> b, f;
      ASSERT_TRUE(store->find("Badge", std::int64_t{1}, &b).ok());
      // A null link may be read as monostate or as an empty pointer, and either is accepted. The
      // order matters, since std::get would throw on a monostate.
      EXPECT_TRUE(std::holds_alternative<std::monostate>(badge.get(*b, "holder")) ||
                  !std::get<std::unique_ptr<Object>>(badge.get(*b, "holder")));
      ASSERT_TRUE(store->find("Feed", std::int64_t{1}, &f).ok());
      EXPECT_TRUE(std::get<ObjectList>(feed.get(*f, "people")).empty());
      EXPECT_EQ(countOf(*store, "Art"), 1u);  // the feed's own cover stays
    }
    // Closes the store first, so that the version comes from the file. It must be 158 even for
    // 135, where the step changed nothing.
    store.reset();
    std::uint64_t version = 0;
    ASSERT_TRUE(Store::readVersion(path_, key_, &version).ok());
    EXPECT_EQ(version, 158u);
  }
}

TEST_F(ObjectStoreMigration, NewClassesAndPropertiesArriveWithTheirDefaults) {
  fillV1(1);
  auto schema2 = person1.schema();
  // Replaces the last property, so this relies on aliases being the last one in person1. The name
  // stays while the type changes, so the old list is not carried over and the value comes from the
  // default, "none" instead of "a1".
  schema2.properties.back() = prop("aliases", T::String);  // a list until now: a new column
  schema2.properties.push_back(prop("rank", T::Int));
  schema2.properties.push_back(prop("tags", T::StringList));
  schema2.properties.push_back(prop("since", T::Date).opt().index());
  DynamicClass person2(schema2);
  // Existing rows should receive these values from the class. `tags` has no entry and falls back
  // to an empty list by its type.
  person2.defaults.push_back(kv("rank", std::int64_t{5}));
  person2.defaults.push_back(kv("aliases", std::string("none")));
  DynamicClass extra{{"Extra", "", false, {prop("id", T::Int).key()}}};
  DynamicClass feed2{{"Feed", "", false, {prop("id", T::Int).key(), prop("people", T::LinkList, "Person"),
                                          prop("cover", T::Link, "Art")}}};
  DynamicClass badge2{{"Badge", "", false, {prop("id", T::Int).key(), prop("holder", T::Link, "Person")}}};

  bool migrated = false;
  auto cfg = config({&person2, &badge2, &feed2, &art, &extra}, 2);
  // Changes nothing itself, so the new values checked below can only come from the defaults.
  cfg.migration = [&](Migration&, std::uint64_t) {
    migrated = true;
    return Status();
  };
  auto store = openOk(cfg, key_);
  ASSERT_TRUE(store);
  EXPECT_TRUE(migrated);
  std::unique_ptr<Object> ann;
  ASSERT_TRUE(store->find("Person", std::int64_t{1}, &ann).ok());
  EXPECT_EQ(std::get<std::int64_t>(person2.get(*ann, "rank")), 5);
  EXPECT_TRUE(std::get<Strings>(person2.get(*ann, "tags")).empty());
  EXPECT_EQ(text(person2.get(*ann, "aliases")), "none");
  EXPECT_EQ(text(person2.get(*ann, "name")), "Ann");
  EXPECT_EQ(countOf(*store, "Extra"), 0u);
  ASSERT_TRUE(store->add(*extra.with(kv("id", std::int64_t{1}))).ok());
  EXPECT_EQ(countOf(*store, "Extra"), 1u);
  // The feed still holds its person.
  std::unique_ptr<Object> f;
  ASSERT_TRUE(store->find("Feed", std::int64_t{1}, &f).ok());
  EXPECT_EQ(std::get<ObjectList>(feed2.get(*f, "people")).size(), 1u);

  // Opening with the same schema and version again changes nothing.
  store.reset();
  // Taken with the store closed, and compared after the second store is closed too, so that writes
  // made at closing would also count.
  auto before = fileHash(path_);
  cfg.migration = [](Migration&, std::uint64_t) -> Status {
    ADD_FAILURE() << "no migration expected";
    return Status();
  };
  store = openOk(cfg, key_);
  store.reset();
  EXPECT_EQ(fileHash(path_), before);
}

// Covers what a step can reach when a property changes its type: the old value through `before`,
// the new one through `after`, each under its own schema.
TEST_F(ObjectStoreMigration, AChangedPropertyIsReadOldAndSetNew) {
  fillV1(1);
  // score turns from an integer into a string, aliases from a list into one string; email goes;
  // display becomes required.
  DynamicClass person2{{"Person", "", false,
                        {prop("id", T::Int).key(), prop("name", T::String).opt(), prop("domain", T::String).opt(),
                         prop("display", T::String), prop("score", T::String), prop("aliases", T::String).opt()}}};
  DynamicClass badge2{{"Badge", "", false, {prop("id", T::Int).key(), prop("holder", T::Link, "Person")}}};
  DynamicClass feed2{{"Feed", "", false, {prop("id", T::Int).key(), prop("people", T::LinkList, "Person"),
                                          prop("cover", T::Link, "Art")}}};
  auto cfg = config({&person2, &badge2, &feed2, &art}, 2);
  cfg.migration = [](Migration& m, std::uint64_t) {
    return m.enumerate("Person", [](const MigrationObject& before, MigrationObject* after) {
      Value score, email, aliases, gone;
      if (auto s = before.get("score", &score); !s.ok()) return s;
      if (auto s = before.get("email", &email); !s.ok()) return s;
      if (auto s = before.get("aliases", &aliases); !s.ok()) return s;
      // These three calls must be refused: email is not in the new schema, score is now a string
      // and does not take an integer, and `before` can't be written even when the const is cast
      // away.
      EXPECT_EQ(after->get("email", &gone).code(), Status::Code::invalidValue);
      EXPECT_EQ(after->set("score", std::int64_t{1}).code(), Status::Code::invalidValue);
      EXPECT_EQ(const_cast<MigrationObject&>(before).set("score", std::string()).code(),
                Status::Code::invalidValue);
      auto label = "#" + std::to_string(std::get<std::int64_t>(score)) + " " + text(email);
      // `at(0)` needs a non-empty list, which holds because person() gives each one exactly one
      // alias.
      if (auto s = after->set("aliases", "aka " + std::get<Strings>(aliases).at(0)); !s.ok()) return s;
      return after->set("score", label);
    });
  };
  auto store = openOk(cfg, key_);
  ASSERT_TRUE(store);
  std::unique_ptr<Object> p;
  ASSERT_TRUE(store->find("Person", std::int64_t{3}, &p).ok());
  EXPECT_EQ(text(person2.get(*p, "score")), "#30 eve@example.com");
  EXPECT_EQ(text(person2.get(*p, "aliases")), "aka a3");
  EXPECT_EQ(text(person2.get(*p, "display")), "");  // required now: its default
  // Rows kept their ids: the badge still links its person, and the order is unchanged.
  std::unique_ptr<Object> b, first;
  ASSERT_TRUE(store->find("Badge", std::int64_t{1}, &b).ok());
  // Refers into `b`, so `b` has to outlive it.
  const auto& holder = std::get<std::unique_ptr<Object>>(badge2.get(*b, "holder"));
  ASSERT_TRUE(holder);
  EXPECT_EQ(std::get<std::int64_t>(person2.get(*holder, "id")), 2);
  ASSERT_TRUE(store->objectAt("Person", 0, &first).ok());
  EXPECT_EQ(std::get<std::int64_t>(person2.get(*first, "id")), 1);
  EXPECT_EQ(countOf(*store, "Person"), 4u);
}

// A failure has to undo both the step's own changes and the schema changes of the same open, and
// must leave no extra files in the folder.
TEST_F(ObjectStoreMigration, AFailedMigrationLeavesTheFileAsItWas) {
  fillV1(1);
  auto before = fileHash(path_);
  auto entries = folderEntries(folder_);
  // A class the file does not have yet, so that a failed open also has a new table to take back.
  DynamicClass extra{{"Extra", "", false, {prop("id", T::Int)}}};
  // The first one fails after its deletion has succeeded, so there is real work to undo. The
  // others fail inside the migration calls, on an unknown class and on an unknown property, and
  // pass that status on.
  const std::function<Status(Migration&)> failures[] = {
      [](Migration& m) {
        if (auto s = m.deleteAll("Person"); !s.ok()) return s;
        return Status(Status::Code::failed, "the step gives up");
      },
      [](Migration& m) { return m.deleteAll("NoSuchClass"); },
      [](Migration& m) {
        return m.enumerate("Person", [](const MigrationObject&, MigrationObject* after) {
          return after->set("nosuchproperty", std::int64_t{1});
        });
      },
  };
  for (const auto& fail : failures) {
    // Version 2 against the file's 1 makes the step run. The failures share one file, so each
    // starts from what the previous one left, and the hash must match each time.
    auto cfg = config({&person1, &badge, &feed, &art, &extra}, 2);
    cfg.migration = [&](Migration& m, std::uint64_t) { return fail(m); };
    std::unique_ptr<Store> store;
    EXPECT_FALSE(Store::open(cfg, key_, &store).ok());
    EXPECT_EQ(fileHash(path_), before);
    EXPECT_EQ(folderEntries(folder_), entries);
  }
  // Opening at the old version with the old classes shows that the file is still usable and that
  // the persons deleted by the first failure are back.
  auto store = openOk(config(v1(), 1), key_);
  EXPECT_EQ(countOf(*store, "Person"), 4u);
}

// Two programs with different schemas take turns on one file, both at version 5, so no migration
// step is involved. Data that one of them doesn't know has to survive the other one's writes.
TEST_F(ObjectStoreMigration, WhatOnlyTheFileKnowsIsKeptAtItsOwnVersion) {
  // A newer program's Person has four more properties, one of them indexed and one holding an
  // embedded Art, a class that this program does not know at all.
  DynamicClass wide{{"Person", "", false,
                     {prop("id", T::Int).key(), prop("nickname", T::String).opt().index(), prop("name", T::String).opt(),
                      prop("level", T::Int), prop("badges", T::StringList), prop("cover", T::Link, "Art"),
                      prop("score", T::Int)}}};
  // Leaves out properties from the middle of the wide schema, so its positions differ: score is
  // third here and seventh there. Values only end up right if columns are matched by name.
  DynamicClass narrow{{"Person", "", false, {prop("id", T::Int).key(), prop("name", T::String).opt(), prop("score", T::Int)}}};
  // Values follow from the id, so a mix-up between rows would show: person 2 gets "nick 2", level
  // 200, badges "b2" and "x", and the cover "art 2".
  auto widePerson = [&](std::int64_t id) {
    return wide.with(kv("id", id), kv("nickname", "nick " + std::to_string(id)), kv("name", std::string("name")),
                     kv("level", id * 100), kv("badges", Strings{"b" + std::to_string(id), "x"}),
                     kv("cover", std::unique_ptr<Object>(art.with(kv("url", "art " + std::to_string(id))))),
                     kv("score", id));
  };
  {
    auto store = openOk(config({&wide, &art}, 5, true), key_);
    ASSERT_TRUE(store);
    const auto one = widePerson(1), two = widePerson(2);
    const Object* both[] = {one.get(), two.get()};
    ASSERT_TRUE(store->write(both).ok());
  }
  // Hashed after the block has closed the store, as is the comparison below.
  const auto written = fileHash(path_);

  // This program opens and reads the file: nothing is rewritten.
  {
    auto store = openOk(config({&narrow}, 5), key_);
    ASSERT_TRUE(store);
    std::unique_ptr<Object> p;
    ASSERT_TRUE(store->find("Person", std::int64_t{2}, &p).ok());
    EXPECT_EQ(std::get<std::int64_t>(narrow.get(*p, "score")), 2);
  }
  EXPECT_EQ(fileHash(path_), written);

  // It updates one person and adds another; a later version of it adds a property of its own.
  {
    auto store = openOk(config({&narrow}, 5), key_);
    ASSERT_TRUE(store);
    // Updates the existing row by its key. Only name and score may change; nickname, level, badges
    // and cover are unknown to this class and must stay as they were.
    ASSERT_TRUE(store->add(*narrow.with(kv("id", std::int64_t{1}), kv("name", std::string("renamed")),
                                        kv("score", std::int64_t{11}))).ok());
    // Inserts a row without values for the columns this class doesn't know. They have to read back
    // as null, zero or empty in the wide schema.
    ASSERT_TRUE(store->add(*narrow.with(kv("id", std::int64_t{3}), kv("score", std::int64_t{3}))).ok());
  }
  auto narrowSchema = narrow.schema();
  // The version stays at 5, so an added property has to be taken in without a version change.
  narrowSchema.properties.push_back(prop("email", T::String).opt());
  DynamicClass narrowWithEmail(narrowSchema);
  {
    auto store = openOk(config({&narrowWithEmail}, 5), key_);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add(*narrowWithEmail.with(kv("id", std::int64_t{2}), kv("name", std::string("name")),
                                                 kv("score", std::int64_t{2}), kv("email", std::string("two@x")))).ok());
  }

  // The newer program, knowing the email too, finds all of it.
  auto everything = wide.schema();
  everything.properties.push_back(prop("email", T::String).opt());
  // Email comes last here but fourth in narrowWithEmail, which again requires matching by name.
  DynamicClass widest(everything);
  auto store = openOk(config({&widest, &art}, 5), key_);
  ASSERT_TRUE(store);
  struct Expected {
    std::int64_t id;
    std::string nickname;  // "<null>" for none
    std::string name;
    std::int64_t level;
    Strings badges;
    std::string cover;
    std::int64_t score;
    std::string email;
  };
  // Row 1 mixes the wide program's values with the narrow update (name and score 11). Row 2 only
  // gained its email. Row 3 was written by the narrow program alone, so it has level 0, no badges
  // and no cover.
  const Expected expected[] = {
      {1, "nick 1", "renamed", 100, {"b1", "x"}, "art 1", 11, "<null>"},
      {2, "nick 2", "name", 200, {"b2", "x"}, "art 2", 2, "two@x"},
      {3, "<null>", "<null>", 0, {}, "<null>", 3, "<null>"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    std::unique_ptr<Object> p;
    ASSERT_TRUE(store->find("Person", e.id, &p).ok());
    EXPECT_EQ(text(widest.get(*p, "nickname")), e.nickname);
    EXPECT_EQ(text(widest.get(*p, "name")), e.name);
    EXPECT_EQ(std::get<std::int64_t>(widest.get(*p, "level")), e.level);
    EXPECT_EQ(std::get<Strings>(widest.get(*p, "badges")), e.badges);
    // Person 3 has no cover, which may be a monostate or an empty pointer; both are checked before
    // the object is read.
    const auto* cover = std::get_if<std::unique_ptr<Object>>(&widest.get(*p, "cover"));
    EXPECT_EQ(cover && *cover ? text(art.get(**cover, "url")) : "<null>", e.cover);
    EXPECT_EQ(std::get<std::int64_t>(widest.get(*p, "score")), e.score);
    EXPECT_EQ(text(widest.get(*p, "email")), e.email);
  }
  // The covers of persons 1 and 2. The updates came from a program without the Art class, and they
  // must neither drop these rows nor leave copies.
  EXPECT_EQ(countOf(*store, "Art"), 2u);
  store.reset();
  // Asks the database itself, since a lost index would not change any value read through the
  // store.
  EXPECT_EQ(RawConnection(path_, key_).text("SELECT count(*) FROM sqlite_master WHERE name = 'Person.nickname.index'"), "1");
}

}  // namespace
}  // namespace lexora::platform::store::testing
