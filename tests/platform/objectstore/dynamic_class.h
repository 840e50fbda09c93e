// Object classes whose schema is given at run time, for store tests that need classes of any
// shape (and two shapes of one class name, as before and after an upgrade).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/objectstore/object.h"

namespace lexora::platform::store::testing {

class DynamicClass;

// An object that holds its values in schema order.
class DynamicObject final : public Object {
 public:
  explicit DynamicObject(const DynamicClass& cls);
  const ObjectClass& objectClass() const override;

  std::vector<Value> values;

 private:
  const DynamicClass* cls_;
};

// Defaults: the given values, or null / zero / empty by type.
class DynamicClass final : public ObjectClass {
 public:
  explicit DynamicClass(ObjectSchema schema) : schema_(std::move(schema)) {}

  const ObjectSchema& schema() const override { return schema_; }
  std::unique_ptr<Object> make() const override {
    auto o = std::make_unique<DynamicObject>(*this);
    for (const auto& p : schema_.properties) o->values.push_back(defaultValue(p));
    return o;
  }
  std::vector<Value> values(const Object& object) const override {
    std::vector<Value> out;
    for (const auto& v : static_cast<const DynamicObject&>(object).values) out.push_back(copyValue(v));
    return out;
  }
  void assign(Object& object, std::vector<Value> values) const override {
    static_cast<DynamicObject&>(object).values = std::move(values);
  }

  // A new object with `values` by property name; the others keep their defaults.
  template <class... Pairs>
  std::unique_ptr<DynamicObject> with(Pairs&&... pairs) const {
    auto o = std::unique_ptr<DynamicObject>(static_cast<DynamicObject*>(make().release()));
    (set(*o, pairs.first, std::move(pairs.second)), ...);
    return o;
  }

  void set(DynamicObject& o, const std::string& name, Value v) const {
    for (std::size_t i = 0; i < schema_.properties.size(); ++i) {
      if (schema_.properties[i].name == name) {
        o.values[i] = std::move(v);
        return;
      }
    }
    throw std::logic_error("no property " + name);
  }
  const Value& get(const Object& o, const std::string& name) const {
    for (std::size_t i = 0; i < schema_.properties.size(); ++i) {
      if (schema_.properties[i].name == name) return static_cast<const DynamicObject&>(o).values[i];
    }
    throw std::logic_error("no property " + name);
  }

  std::vector<std::pair<std::string, Value>> defaults;

 private:
  Value defaultValue(const Property& p) const {
    for (const auto& [name, v] : defaults) {
      if (name == p.name) return copyValue(v);
    }
    if (p.optional || p.type == PropertyType::Link) return std::monostate{};
    switch (p.type) {
      case PropertyType::Int: return std::int64_t{0};
      case PropertyType::Bool: return false;
      case PropertyType::Float: return 0.0f;
      case PropertyType::Double: return 0.0;
      case PropertyType::String: return std::string();
      case PropertyType::Date: return Timestamp{};
      case PropertyType::LinkList: return ObjectList{};
      case PropertyType::IntList: return std::vector<std::int64_t>{};
      case PropertyType::StringList: return std::vector<std::string>{};
      default: return std::monostate{};
    }
  }

  ObjectSchema schema_;
};

inline DynamicObject::DynamicObject(const DynamicClass& cls) : cls_(&cls) {}
inline const ObjectClass& DynamicObject::objectClass() const { return *cls_; }

// One property's value for DynamicClass::with.
inline std::pair<std::string, Value> kv(std::string name, Value value) { return {std::move(name), std::move(value)}; }

// Shorthand for schemas: prop("id", PropertyType::Int).key()
struct prop : Property {
  prop(std::string n, PropertyType t, std::string target_ = {}) {
    name = std::move(n);
    type = t;
    target = std::move(target_);
    optional = t == PropertyType::Link;
  }
  prop& opt() {
    optional = true;
    return *this;
  }
  prop& key() {
    primaryKey = true;
    return *this;
  }
  prop& index() {
    indexed = true;
    return *this;
  }
};

}  // namespace lexora::platform::store::testing
