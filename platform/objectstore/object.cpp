/*
 * Copies and compares stored objects without knowing their concrete types. Both go through the
 * object's ObjectClass, which gives the persisted values as a list of variants to assign to a
 * fresh object or to compare pair by pair. Comparison alternates between whole objects and single
 * values until it reaches plain ones.
 */
#include "platform/objectstore/object.h"

namespace lexora::platform::store {

const char* toString(PropertyType type) {
  switch (type) {
    case PropertyType::Int: return "int";
    case PropertyType::Bool: return "bool";
    case PropertyType::Float: return "float";
    case PropertyType::Double: return "double";
    case PropertyType::String: return "string";
    case PropertyType::Date: return "date";
    case PropertyType::Link: return "link";
    case PropertyType::LinkList: return "list";
    case PropertyType::IntList: return "int[]";
    case PropertyType::StringList: return "string[]";
  }
  return "?";
}

std::optional<std::size_t> ObjectSchema::primaryKey() const {
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (properties[i].primaryKey) return i;
  }
  return std::nullopt;
}

const Property* ObjectSchema::find(std::string_view property) const {
  for (const auto& p : properties) {
    if (p.name == property) return &p;
  }
  return nullptr;
}

namespace {

// The alternatives must match first, so a monostate and a null link pointer count as different.
bool sameValue(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (const auto* la = std::get_if<std::unique_ptr<Object>>(&a)) {
    const auto& lb = std::get<std::unique_ptr<Object>>(b);
    if (!*la || !lb) return !*la && !lb;
    return sameContent(**la, *lb);
  }
  if (const auto* la = std::get_if<ObjectList>(&a)) {
    const auto& lb = std::get<ObjectList>(b);
    if (la->size() != lb.size()) return false;
    for (std::size_t i = 0; i < la->size(); ++i) {
      if (!sameContent(*(*la)[i], *lb[i])) return false;
    }
    return true;
  }
  // Only plain values get here; on links == would compare pointers, not contents. A NaN differs
  // even from itself.
  return a == b;
}

}  // namespace

std::unique_ptr<Object> copyObject(const Object& object) {
  const auto& cls = object.objectClass();
  auto copy = cls.make();
  // values() hands out deep copies, so the new object shares no linked object with the source.
  cls.assign(*copy, cls.values(object));
  return copy;
}

Value copyValue(const Value& value) {
  if (const auto* link = std::get_if<std::unique_ptr<Object>>(&value)) {
    // A null link stays a link alternative, not monostate, so sameValue finds the copy equal.
    if (!*link) return std::unique_ptr<Object>();
    return copyObject(**link);
  }
  if (const auto* list = std::get_if<ObjectList>(&value)) {
    ObjectList out;
    out.reserve(list->size());
    for (const auto& o : *list) out.push_back(o ? copyObject(*o) : nullptr);
    return out;
  }
  return std::visit(
      [](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        // visit instantiates this lambda for each alternative, and the two that hold unique_ptr
        // would not compile in a plain return.
        if constexpr (std::is_same_v<T, std::unique_ptr<Object>> || std::is_same_v<T, ObjectList>) {
          return std::monostate{};  // handled above
        } else {
          return v;
        }
      },
      value);
}

bool sameContent(const Object& a, const Object& b) {
  // Classes are compared by address: two ObjectClass instances with equal schemas still count as
  // different.
  if (&a.objectClass() != &b.objectClass()) return false;
  auto va = a.objectClass().values(a);
  auto vb = b.objectClass().values(b);
  if (va.size() != vb.size()) return false;
  for (std::size_t i = 0; i < va.size(); ++i) {
    if (!sameValue(va[i], vb[i])) return false;
  }
  return true;
}

}  // namespace lexora::platform::store
