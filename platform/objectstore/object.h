// What the object store knows of the objects it holds: a schema per class and the values of an
// object's persisted properties, in schema order. Record classes implement ObjectClass; the store
// never sees a record type, a JSON key's meaning or a screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lexora::platform::store {

// Dates are held to the microsecond, in UTC.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

enum class PropertyType {
  Int,         // 64-bit signed integer (enumerations too, as their raw value)
  Bool,
  Float,       // 32-bit floating point
  Double,      // 64-bit floating point
  String,
  Date,
  Link,        // optional link to another object (owned when the target class is embedded)
  LinkList,    // ordered list of objects, never null
  IntList,     // ordered list of integers, never null
  StringList,  // ordered list of strings, never null
};

const char* toString(PropertyType type);

struct Property {
  std::string name;       // persisted name
  PropertyType type = PropertyType::Int;
  bool optional = false;  // the value may be null
  std::string target;     // class of a Link or LinkList; enumeration of an enumerated Int
  std::string jsonKey;    // key in the service's JSON; empty when not mapped
  bool primaryKey = false;
  bool indexed = false;

  friend bool operator==(const Property&, const Property&) = default;
};

struct ObjectSchema {
  std::string name;
  std::string base;       // class it derives from, empty for none
  bool embedded = false;  // lives only inside its parent, has no primary key
  std::vector<Property> properties;

  // Index of the primary-key property, if the class has one.
  std::optional<std::size_t> primaryKey() const;
  const Property* find(std::string_view property) const;
};

class ObjectClass;

// Base of every stored object. Objects handed out by the store are plain copies.
class Object {
 public:
  virtual ~Object() = default;
  virtual const ObjectClass& objectClass() const = 0;

 protected:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
};

using ObjectList = std::vector<std::unique_ptr<Object>>;

// One property's value; std::monostate is null (an absent optional value or link).
using Value = std::variant<std::monostate, std::int64_t, bool, float, double, std::string, Timestamp,
                           std::unique_ptr<Object>, ObjectList, std::vector<std::int64_t>,
                           std::vector<std::string>>;

// A class of objects: its schema, a factory and access to the persisted values.
class ObjectClass {
 public:
  virtual ~ObjectClass() = default;
  virtual const ObjectSchema& schema() const = 0;
  virtual std::unique_ptr<Object> make() const = 0;
  // Values of every persisted property of `object`, in schema order (links deep-copied).
  virtual std::vector<Value> values(const Object& object) const = 0;
  // Sets every persisted property from `values` (schema order). A value of the wrong kind, or
  // an enumeration raw value that names no case, leaves an optional property null and a
  // non-optional one unchanged.
  virtual void assign(Object& object, std::vector<Value> values) const = 0;
};

// A deep copy: linked objects are copied through their class (make, then assign its values).
std::unique_ptr<Object> copyObject(const Object& object);
Value copyValue(const Value& value);

// True when both objects are of one class and every persisted property holds the same value,
// linked objects compared the same way.
bool sameContent(const Object& a, const Object& b);

}  // namespace lexora::platform::store
