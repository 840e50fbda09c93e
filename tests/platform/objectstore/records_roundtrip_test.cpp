// Every registered record class, filled with values that differ from its defaults, comes back
// equal from a real encrypted file.
#include <gtest/gtest.h>

#include <set>

#include "platform/objectstore/store.h"
#include "shared/records/record.h"
#include "store_fixture.h"

namespace lexora::platform::store::testing {
namespace {

using T = PropertyType;

// Fills every property through ObjectClass::assign with values unlike the defaults. Numbers
// and strings come from one counter, so primary keys never collide across the graph.
class Filler {
 public:
  std::unique_ptr<Object> filled(const ObjectClass& cls, int depth) {
    auto object = cls.make();
    const auto& props = cls.schema().properties;
    std::vector<Value> values;
    for (const auto& p : props) values.push_back(valueFor(p, depth));
    cls.assign(*object, std::move(values));
    // An enumeration takes only its raw values: find one that sticks for each.
    for (std::size_t i = 0; i < props.size(); ++i) {
      if (props[i].type != T::Int || props[i].target.empty()) continue;
      for (std::int64_t raw : {2, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10}) {
        auto current = cls.values(*object);
        current[i] = raw;
        cls.assign(*object, std::move(current));
        auto after = cls.values(*object);
        if (std::holds_alternative<std::int64_t>(after[i]) && std::get<std::int64_t>(after[i]) == raw) break;
      }
    }
    return object;
  }

  static const ObjectClass* classNamed(const std::string& name) { return RecordRegistry::find(name); }

 private:
  Value valueFor(const Property& p, int depth) {
    auto n = ++counter_;
    switch (p.type) {
      case T::Int: return n;
      case T::Bool: return true;
      case T::Float: return static_cast<float>(n) + 0.25f;
      case T::Double: return static_cast<double>(n) + 0.125;
      case T::String: return "s" + std::to_string(n) + " ü'\"";
      case T::Date: return Timestamp(std::chrono::microseconds(1'700'000'000'123'456 + n));
      case T::Link: {
        if (depth >= kMaxDepth) return std::monostate{};
        return filled(*classNamed(p.target), depth + 1);
      }
      case T::LinkList: {
        ObjectList list;
        if (depth < kMaxDepth) {
          list.push_back(filled(*classNamed(p.target), depth + 1));
          list.push_back(filled(*classNamed(p.target), depth + 1));
        }
        return list;
      }
      case T::IntList: return std::vector<std::int64_t>{n, -n, 0};
      case T::StringList: return std::vector<std::string>{"l" + std::to_string(n), ""};
    }
    return std::monostate{};
  }

  static constexpr int kMaxDepth = 3;
  std::int64_t counter_ = 1000;
};

class ObjectStoreRecords : public StoreFolderTest {};

TEST_F(ObjectStoreRecords, EveryRegisteredClassComesBackEqual) {
  std::vector<const ObjectClass*> classes;
  for (const auto* c : RecordRegistry::all()) classes.push_back(c);
  ASSERT_FALSE(classes.empty());

  Filler filler;
  struct Written {
    std::string name;
    std::unique_ptr<Object> object;
    Value key;             // primary key, when the class has one
    std::uint64_t index;  // else its index
  };
  std::vector<Written> written;
  std::set<std::string> heldEmbedded;
  {
    auto store = openOk(config(classes, 158, true), key_);
    ASSERT_TRUE(store);
    for (const auto* c : classes) {
      const auto& schema = c->schema();
      for (const auto& p : schema.properties) {
        if (!p.target.empty() && (p.type == T::Link || p.type == T::LinkList)) heldEmbedded.insert(p.target);
      }
      if (schema.embedded) continue;  // stored inside their holders
      SCOPED_TRACE(schema.name);
      auto object = filler.filled(*c, 0);
      if (!schema.properties.empty()) {
        EXPECT_FALSE(sameContent(*object, *c->make())) << "the filler changed nothing";
      }
      auto s = store->add(*object);
      ASSERT_TRUE(s.ok()) << s.toString();
      std::uint64_t n = 0;
      ASSERT_TRUE(store->count(schema.name, &n).ok());
      auto values = c->values(*object);
      auto pk = schema.primaryKey();
      written.push_back({schema.name, std::move(object), pk ? copyValue(values[*pk]) : Value{}, n - 1});
    }
  }
  for (const auto* c : classes) {
    if (c->schema().embedded) {
      EXPECT_TRUE(heldEmbedded.contains(c->schema().name)) << c->schema().name << " is embedded but nothing holds it";
    }
  }

  auto store = openOk(config(classes, 158), key_);
  ASSERT_TRUE(store);
  for (const auto& w : written) {
    SCOPED_TRACE(w.name);
    std::unique_ptr<Object> back;
    bool keyed = RecordRegistry::find(w.name)->schema().primaryKey().has_value();
    auto s = keyed ? store->find(w.name, w.key, &back) : store->objectAt(w.name, w.index, &back);
    ASSERT_TRUE(s.ok()) << s.toString();
    EXPECT_TRUE(sameContent(*back, *w.object));
  }
}

}  // namespace
}  // namespace lexora::platform::store::testing
