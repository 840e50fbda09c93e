// The one record machinery. A record declares its members once, with their defaults as member
// initialisers, and one static `map` function listing its mapping statements in order:
//
//   class Tag final : public ObjectRecord {
//     LEX_REGISTERED_RECORD(Tag)
//    public:
//     std::optional<std::string> name;
//     std::optional<Date> created_date;
//     LEX_MAP(self, m) {
//       m(LEX_P(name), PrimaryKey | Identifying);
//       m(LEX_P(created_date));
//     }
//   };
//   LEX_EXTERN_RECORD(Tag)
//   LEX_REGISTER(Tag)   // once, in the record's .cpp
//
// Visitors run that same function: the JSON reader, the JSON writer (on a const record, so
// writing never changes it), the schema builder and the store's value access. How a statement
// reads and writes follows from the member's C++ type (see FieldRule); only departures are
// marked with options: JsonKey("other"), PrimaryKey, Indexed, Identifying, ToJsonOnly,
// Unmapped (persisted, never in JSON), SecondKey (one more key for a property mapped above, or
// the mapping of a MappedBelow property) and MappedBelow (the property's column stands here,
// its mapping further down). One statement form goes beyond options:
//   m.derived(LEX_P(member), [&self] { return ...; }, options)
// a persisted property, never in JSON, whose value the record derives from its other members:
// set once every statement of a reading pass has run, and stored as derived when stored.
// Members left out of `map` are transient: neither stored nor mapped.
//
// Reading never fails: an unusable value falls under its property's rule. Writing never emits
// JSON null: absent values leave their key out; keys come in statement order and dotted keys
// merge into nested objects. A "direction-split" statement (read two-way, written to-JSON-only)
// is a plain statement here, since the writer never assigns.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/objectstore/object.h"
#include "shared/records/dates.h"

namespace lexora {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
namespace store = platform::store;

// ---------------------------------------------------------------------------------------------
// Enumerations with integer raw values: cases in declaration order, ordered by raw value.
//   enum class LibraryState : std::int64_t { unsaved = 0, saved = 1, archived = 2, deleted = 3 };
//   LEX_ENUM(LibraryState, unsaved, saved, archived, deleted)
#define LEX_ENUM(E, ...)                                       \
  [[maybe_unused]] constexpr auto lexEnumCases(E) {            \
    using enum E;                                              \
    return std::array{__VA_ARGS__};                            \
  }                                                            \
  [[maybe_unused]] constexpr std::string_view lexEnumName(E) { \
    return #E;                                                 \
  }

// The same for an enumeration declared inside a record class, in that class's body; the store
// knows it as "Owner.E".
//   enum class DisplayStyle : std::int64_t { largeCard = 1, mediumSquare = 2 };
//   LEX_NESTED_ENUM(HomeSection, DisplayStyle, largeCard, mediumSquare)
#define LEX_NESTED_ENUM(Owner, E, ...)                            \
  friend constexpr auto lexEnumCases(E) {                         \
    using enum E;                                                 \
    return std::array{__VA_ARGS__};                               \
  }                                                               \
  friend constexpr std::string_view lexEnumName(E) {              \
    return #Owner "." #E;                                         \
  }

template <class E>
concept RecordEnum = std::is_enum_v<E> && requires(E e) { lexEnumCases(e); };

template <RecordEnum E>
constexpr auto allCases() {
  return lexEnumCases(E{});
}

template <RecordEnum E>
constexpr std::int64_t rawValue(E e) {
  return static_cast<std::int64_t>(e);
}

// The case whose raw value is `raw`, or none.
template <RecordEnum E>
constexpr std::optional<E> enumFromRaw(std::int64_t raw) {
  for (E e : allCases<E>()) {
    if (rawValue(e) == raw) return e;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Record bases.

class Record : public store::Object {
 public:
  // Records that name an identifying property equal another object exactly when it is of the
  // receiver's class (or derived from it) and that property matches; others only themselves.
  virtual bool isEqual(const Record* other) const { return other == this; }
  // By the identifying property, else the primary key, else identity.
  virtual std::size_t hashValue() const;
};

// A record with an identity of its own in the store (it may have a primary key).
class ObjectRecord : public Record {};
// A record that lives only inside its parent: no primary key, stored and deleted with it.
class EmbeddedRecord : public Record {};

template <class T>
concept RecordType = std::is_base_of_v<Record, T>;

// A nested record: an optional link to an object record, or owned embedded content. Copies
// are deep, so records stay plain values.
template <class T>
class Link {
 public:
  using element_type = T;
  Link() = default;
  Link(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  Link(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT(google-explicit-constructor)
  Link(const Link& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Link(Link&&) noexcept = default;
  Link& operator=(const Link& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Link& operator=(Link&&) noexcept = default;
  ~Link() = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

template <class T>
using List = std::vector<T>;

// A non-optional date without a value of its own: it takes currentDate() the first time it is
// read, and keeps it. A copy keeps the state, so a copy of a date never read is still unread.
// Safe to read from several threads at once (they all see the one date taken).
class FirstReadDate {
 public:
  FirstReadDate() = default;
  FirstReadDate(Date date) : micros_(date.time_since_epoch().count()) {}  // NOLINT(google-explicit-constructor)
  FirstReadDate(const FirstReadDate& o) : micros_(o.micros_.load(std::memory_order_acquire)) {}
  FirstReadDate& operator=(const FirstReadDate& o) {
    micros_.store(o.micros_.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
  }
  FirstReadDate& operator=(Date date) {
    micros_.store(date.time_since_epoch().count(), std::memory_order_release);
    return *this;
  }
  ~FirstReadDate() = default;

  Date get() const {
    auto v = micros_.load(std::memory_order_acquire);
    if (v == kUnread) {
      auto now = currentDate().time_since_epoch().count();
      // The first reader wins; the others take its date.
      v = micros_.compare_exchange_strong(v, now, std::memory_order_acq_rel) ? now : v;
    }
    return Date(Date::duration(v));
  }
  operator Date() const { return get(); }  // NOLINT(google-explicit-constructor)

 private:
  // No date the converters or the store produce lies this far back.
  static constexpr std::int64_t kUnread = std::numeric_limits<std::int64_t>::min();
  mutable std::atomic<std::int64_t> micros_{kUnread};
};

// ---------------------------------------------------------------------------------------------
// Statement options.

struct MapOptions {
  const char* key = nullptr;  // JSON key when it differs from the property's name
  bool primaryKey = false;
  bool indexed = false;
  bool identifying = false;   // equality and hashing use this property
  bool toJsonOnly = false;    // written, never read
  bool unmapped = false;      // persisted, never read or written as JSON
  bool secondKey = false;     // one more key for a property already mapped: not a column
  bool mappedBelow = false;   // the column, whose mapping (a SecondKey statement) comes later

  friend constexpr MapOptions operator|(MapOptions a, MapOptions b) {
    return {b.key ? b.key : a.key,          a.primaryKey || b.primaryKey, a.indexed || b.indexed,
            a.identifying || b.identifying, a.toJsonOnly || b.toJsonOnly, a.unmapped || b.unmapped,
            a.secondKey || b.secondKey,     a.mappedBelow || b.mappedBelow};
  }
};

inline constexpr MapOptions PrimaryKey{.primaryKey = true};
inline constexpr MapOptions Indexed{.indexed = true};
inline constexpr MapOptions Identifying{.identifying = true};
inline constexpr MapOptions ToJsonOnly{.toJsonOnly = true};
inline constexpr MapOptions Unmapped{.unmapped = true};
inline constexpr MapOptions SecondKey{.secondKey = true};
// Where the declaration order of the properties differs from their mapping order.
inline constexpr MapOptions MappedBelow{.unmapped = true, .mappedBelow = true};
constexpr MapOptions JsonKey(const char* key) { return {.key = key}; }

// ---------------------------------------------------------------------------------------------
// Reading helpers for JSON values (any nlohmann basic_json).

namespace detail {

// A JSON number (or boolean) cut to its integer part toward zero; none when it is not a number
// or does not fit a 64-bit integer.
template <class J>
std::optional<std::int64_t> integerPart(const J& v) {
  if (v.is_boolean()) return v.template get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<std::int64_t>();
  if (v.is_number_float()) {
    double t = std::trunc(v.template get<double>());
    // 2^63 is exact in a double; anything at or beyond it does not fit.
    if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(t);
  }
  return std::nullopt;
}

// A JSON value that is an integer: an integer number, or a float with no fraction.
template <class J>
std::optional<std::int64_t> exactInteger(const J& v) {
  if (v.is_boolean() || !v.is_number()) return std::nullopt;
  if (v.is_number_float()) {
    double d = v.template get<double>();
    if (std::trunc(d) != d) return std::nullopt;
  }
  return integerPart(v);
}

template <class J>
std::optional<bool> flagValue(const J& v) {
  if (v.is_boolean()) return v.template get<bool>();
  if (auto i = exactInteger(v); i && (*i == 0 || *i == 1)) return *i == 1;
  return std::nullopt;
}

template <class J>
std::optional<double> doubleValue(const J& v) {
  if (!v.is_number()) return std::nullopt;
  return v.template get<double>();
}

template <class J>
std::optional<float> floatValue(const J& v) {
  auto d = doubleValue(v);
  if (!d || std::fabs(*d) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
  return static_cast<float>(*d);
}

// The shortest decimal that reads back as `f`, so 0.1f is written as 0.1.
inline OrderedJson floatJson(float f) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  *res.ptr = '\0';
  return OrderedJson(std::strtod(buf, nullptr));
}

}  // namespace detail

template <RecordType T, class J>
void readInto(T& record, const J& object);
template <RecordType T>
OrderedJson toJson(const T& record);

// ---------------------------------------------------------------------------------------------
// The four transforms.

struct DateFormatTransform {
  template <class J>
  static std::optional<Date> fromJson(const J& v) {
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.template get_ref<const typename J::string_t&>();
    if (auto d = iso8601DateConverter().date(s)) return d;
    return iso8601FractionalDateConverter().date(s);
  }
  static std::optional<OrderedJson> toJson(const std::optional<Date>& d) {
    if (!d) return std::nullopt;
    return OrderedJson(iso8601DateConverter().string(*d));
  }
};

template <RecordType T>
struct ListTransform {
  // Records only when the value is an array of objects; anything else is an empty list.
  template <class J>
  static List<T> fromJson(const J& v) {
    List<T> out;
    if (!v.is_array()) return out;
    for (const auto& e : v) {
      if (!e.is_object()) return {};
    }
    out.reserve(v.size());
    for (const auto& e : v) {
      readInto(out.emplace_back(), e);
    }
    return out;
  }
  static OrderedJson toJson(const List<T>& list) {
    OrderedJson out = OrderedJson::array();
    for (const auto& r : list) out.push_back(::lexora::toJson(r));
    return out;
  }
};

template <class E>
struct PrimitiveListTransform {
  static_assert(std::is_same_v<E, std::int64_t> || std::is_same_v<E, std::string>);
  template <class J>
  static List<E> fromJson(const J& v) {
    List<E> out;
    if (!v.is_array()) return out;
    out.reserve(v.size());
    for (const auto& e : v) {
      if constexpr (std::is_same_v<E, std::string>) {
        if (!e.is_string()) return {};
        out.push_back(e.template get<std::string>());
      } else {
        auto i = detail::exactInteger(e);
        if (!i) return {};
        out.push_back(*i);
      }
    }
    return out;
  }
  static OrderedJson toJson(const List<E>& list) {
    OrderedJson out = OrderedJson::array();
    for (const auto& e : list) out.push_back(e);
    return out;
  }
};

template <RecordEnum E>
struct EnumTransform {
  template <class J>
  static std::optional<E> fromJson(const J& v) {
    auto raw = detail::exactInteger(v);
    return raw ? enumFromRaw<E>(*raw) : std::nullopt;
  }
  static std::optional<OrderedJson> toJson(const std::optional<E>& e) {
    if (!e) return std::nullopt;
    return OrderedJson(rawValue(*e));
  }
};

// ---------------------------------------------------------------------------------------------
// FieldRule<T>: everything that follows from a member's type. Each rule has
//   read(json, member)       the reading rule, for a key that is present (json may be null)
//   write(member)            the JSON to write, or none to leave the key out
//   describe(property)       persisted type and optionality
//   value(member) / assign(member, value)   the store's view of the member

template <class T>
struct FieldRule;  // no rule: the member's type cannot be mapped

template <class T>
struct ScalarValue {
  static store::Value value(const T& m) { return m; }
  static void assign(T& m, store::Value&& v) {
    if (auto* x = std::get_if<T>(&v)) m = std::move(*x);
  }
};

template <class T>
struct OptionalValue {
  static store::Value value(const std::optional<T>& m) {
    if (!m) return std::monostate{};
    return *m;
  }
  static void assign(std::optional<T>& m, store::Value&& v) {
    if (auto* x = std::get_if<T>(&v)) {
      m = std::move(*x);
    } else {
      m.reset();
    }
  }
};

// Integer rule: any number's integer part, booleans as 1 and 0; null or unusable is 0.
template <>
struct FieldRule<std::int64_t> : ScalarValue<std::int64_t> {
  template <class J>
  static void read(const J& v, std::int64_t& m) {
    m = detail::integerPart(v).value_or(0);
  }
  static std::optional<OrderedJson> write(std::int64_t m) { return OrderedJson(m); }
  static void describe(store::Property& p) { p.type = store::PropertyType::Int; }
};

template <>
struct FieldRule<std::optional<std::int64_t>> : OptionalValue<std::int64_t> {
  template <class J>
  static void read(const J& v, std::optional<std::int64_t>& m) {
    m = detail::integerPart(v);
  }
  static std::optional<OrderedJson> write(const std::optional<std::int64_t>& m) {
    if (!m) return std::nullopt;
    return OrderedJson(*m);
  }
  static void describe(store::Property& p) {
    p.type = store::PropertyType::Int;
    p.optional = true;
  }
};

// Plain value rule: set only by a value of the property's type.
template <>
struct FieldRule<bool> : ScalarValue<bool> {
  template <class J>
  static void read(const J& v, bool& m) {
    if (auto b = detail::flagValue(v)) m = *b;
  }
  static std::optional<OrderedJson> write(bool m) { return OrderedJson(m); }
  static void describe(store::Property& p) { p.type = store::PropertyType::Bool; }
};

template <>
struct FieldRule<float> : ScalarValue<float> {
  template <class J>
  static void read(const J& v, float& m) {
    if (auto f = detail::floatValue(v)) m = *f;
  }
  static std::optional<OrderedJson> write(float m) {
    if (!std::isfinite(m)) return std::nullopt;
    return detail::floatJson(m);
  }
  static void describe(store::Property& p) { p.type = store::PropertyType::Float; }
};

template <>
struct FieldRule<double> : ScalarValue<double> {
  template <class J>
  static void read(const J& v, double& m) {
    if (auto d = detail::doubleValue(v)) m = *d;
  }
  static std::optional<OrderedJson> write(double m) {
    if (!std::isfinite(m)) return std::nullopt;
    return OrderedJson(m);
  }
  static void describe(store::Property& p) { p.type = store::PropertyType::Double; }
};

template <>
struct FieldRule<std::string> : ScalarValue<std::string> {
  template <class J>
  static void read(const J& v, std::string& m) {
    if (v.is_string()) m = v.template get<std::string>();
  }
  static std::optional<OrderedJson> write(const std::string& m) { return OrderedJson(m); }
  static void describe(store::Property& p) { p.type = store::PropertyType::String; }
};

template <>
struct FieldRule<Date> : ScalarValue<Date> {
  template <class J>
  static void read(const J& v, Date& m) {
    if (auto d = DateFormatTransform::fromJson(v)) m = *d;
  }
  static std::optional<OrderedJson> write(Date m) { return DateFormatTransform::toJson(m); }
  static void describe(store::Property& p) { p.type = store::PropertyType::Date; }
};

// Read before the key is applied, so after any reading pass it holds a date: the one read, or
// the current date.
template <>
struct FieldRule<FirstReadDate> {
  static void readFirst(const FirstReadDate& m) { m.get(); }
  template <class J>
  static void read(const J& v, FirstReadDate& m) {
    if (auto d = DateFormatTransform::fromJson(v)) m = *d;
  }
  static std::optional<OrderedJson> write(const FirstReadDate& m) { return DateFormatTransform::toJson(m.get()); }
  static void describe(store::Property& p) { p.type = store::PropertyType::Date; }
  static store::Value value(const FirstReadDate& m) { return m.get(); }
  static void assign(FirstReadDate& m, store::Value&& v) {
    if (auto* d = std::get_if<Date>(&v)) m = *d;
  }
};

// Optional value rule: a value of the property's type, else absent.
template <class T>
  requires(std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string>)
struct FieldRule<std::optional<T>> : OptionalValue<T> {
  template <class J>
  static void read(const J& v, std::optional<T>& m) {
    if constexpr (std::is_same_v<T, bool>) {
      m = detail::flagValue(v);
    } else if constexpr (std::is_same_v<T, double>) {
      m = detail::doubleValue(v);
    } else {
      m = v.is_string() ? std::optional<std::string>(v.template get<std::string>()) : std::nullopt;
    }
  }
  static std::optional<OrderedJson> write(const std::optional<T>& m) {
    if (!m) return std::nullopt;
    return FieldRule<T>::write(*m);
  }
  static void describe(store::Property& p) {
    FieldRule<T>::describe(p);
    p.optional = true;
  }
};

template <>
struct FieldRule<std::optional<Date>> : OptionalValue<Date> {
  template <class J>
  static void read(const J& v, std::optional<Date>& m) {
    m = DateFormatTransform::fromJson(v);
  }
  static std::optional<OrderedJson> write(const std::optional<Date>& m) { return DateFormatTransform::toJson(m); }
  static void describe(store::Property& p) {
    p.type = store::PropertyType::Date;
    p.optional = true;
  }
};

// Nested record: always built afresh from an object; anything else leaves it absent.
template <RecordType T>
struct FieldRule<Link<T>> {
  template <class J>
  static void read(const J& v, Link<T>& m) {
    if (!v.is_object()) {
      m.reset();
      return;
    }
    T fresh;
    readInto(fresh, v);
    m = std::move(fresh);
  }
  static std::optional<OrderedJson> write(const Link<T>& m) {
    if (!m) return std::nullopt;
    return ::lexora::toJson(*m);
  }
  static void describe(store::Property& p) {
    p.type = store::PropertyType::Link;
    p.optional = true;
    p.target = std::string(T::kRecordName);
  }
  static store::Value value(const Link<T>& m) {
    if (!m) return std::monostate{};
    return std::unique_ptr<store::Object>(std::make_unique<T>(*m));
  }
  static void assign(Link<T>& m, store::Value&& v) {
    auto* p = std::get_if<std::unique_ptr<store::Object>>(&v);
    auto* t = p && *p ? dynamic_cast<T*>(p->get()) : nullptr;
    if (t) {
      m = std::move(*t);
    } else {
      m.reset();
    }
  }
};

template <RecordType T>
struct FieldRule<List<T>> {
  template <class J>
  static void read(const J& v, List<T>& m) {
    m = ListTransform<T>::fromJson(v);
  }
  static std::optional<OrderedJson> write(const List<T>& m) { return ListTransform<T>::toJson(m); }
  static void describe(store::Property& p) {
    p.type = store::PropertyType::LinkList;
    p.target = std::string(T::kRecordName);
  }
  static store::Value value(const List<T>& m) {
    store::ObjectList out;
    out.reserve(m.size());
    for (const auto& r : m) out.push_back(std::make_unique<T>(r));
    return out;
  }
  static void assign(List<T>& m, store::Value&& v) {
    m.clear();
    if (auto* list = std::get_if<store::ObjectList>(&v)) {
      for (auto& o : *list) {
        if (auto* t = dynamic_cast<T*>(o.get())) m.push_back(std::move(*t));
      }
    }
  }
};

template <class E>
  requires(std::is_same_v<E, std::int64_t> || std::is_same_v<E, std::string>)
struct FieldRule<List<E>> : ScalarValue<List<E>> {
  template <class J>
  static void read(const J& v, List<E>& m) {
    m = PrimitiveListTransform<E>::fromJson(v);
  }
  static std::optional<OrderedJson> write(const List<E>& m) { return PrimitiveListTransform<E>::toJson(m); }
  static void describe(store::Property& p) {
    p.type = std::is_same_v<E, std::string> ? store::PropertyType::StringList : store::PropertyType::IntList;
  }
};

// Enumerations, stored and written as their raw value. A non-optional one keeps its value when
// the JSON or the store names no case.
template <RecordEnum E>
struct FieldRule<E> {
  template <class J>
  static void read(const J& v, E& m) {
    if (auto e = EnumTransform<E>::fromJson(v)) m = *e;
  }
  static std::optional<OrderedJson> write(E m) { return EnumTransform<E>::toJson(m); }
  static void describe(store::Property& p) {
    p.type = store::PropertyType::Int;
    p.target = std::string(lexEnumName(E{}));
  }
  static store::Value value(E m) { return rawValue(m); }
  static void assign(E& m, store::Value&& v) {
    if (auto* raw = std::get_if<std::int64_t>(&v)) {
      if (auto e = enumFromRaw<E>(*raw)) m = *e;
    }
  }
};

template <RecordEnum E>
struct FieldRule<std::optional<E>> {
  template <class J>
  static void read(const J& v, std::optional<E>& m) {
    m = EnumTransform<E>::fromJson(v);
  }
  static std::optional<OrderedJson> write(const std::optional<E>& m) { return EnumTransform<E>::toJson(m); }
  static void describe(store::Property& p) {
    FieldRule<E>::describe(p);
    p.optional = true;
  }
  static store::Value value(const std::optional<E>& m) {
    if (!m) return std::monostate{};
    return rawValue(*m);
  }
  static void assign(std::optional<E>& m, store::Value&& v) {
    auto* raw = std::get_if<std::int64_t>(&v);
    m = raw ? enumFromRaw<E>(*raw) : std::nullopt;
  }
};

// ---------------------------------------------------------------------------------------------
// The visitors.

// Reading direction: sets each present key's property by its rule; absent keys change nothing.
template <class J>
class JsonReader {
 public:
  static constexpr bool kReading = true;
  explicit JsonReader(const J& object) : object_(object) {}

  template <class T>
  void operator()(std::string_view name, T& member, MapOptions o = {}) {
    if (o.toJsonOnly || o.unmapped) return;
    if constexpr (requires { FieldRule<T>::readFirst(member); }) FieldRule<T>::readFirst(member);
    if (const J* v = lookup(o.key ? std::string_view(o.key) : name)) FieldRule<T>::read(*v, member);
  }

  // Set once every statement of the pass has run.
  template <class T, class F>
  void derived(std::string_view, T& member, F derive, MapOptions = {}) {
    pending_.emplace_back([&member, derive] { member = derive(); });
  }

  // Ends the pass.
  void finish() {
    for (auto& set : pending_) set();
    pending_.clear();
  }

 private:
  // The value at `key` (a dotted key is a path), or nullptr when absent. A path is absent when
  // a member before the last is missing, null or not an object.
  const J* lookup(std::string_view key) const {
    const J* at = &object_;
    for (;;) {
      auto dot = key.find('.');
      auto part = key.substr(0, dot);
      if (!at->is_object()) return nullptr;
      auto it = at->find(part);
      if (it == at->end()) return nullptr;
      at = &*it;
      if (dot == std::string_view::npos) return at;
      key.remove_prefix(dot + 1);
    }
  }

  const J& object_;
  std::vector<std::function<void()>> pending_;
};

// Writing direction on a const record: every statement writes its property, unless absent.
class JsonWriter {
 public:
  static constexpr bool kReading = false;
  explicit JsonWriter(OrderedJson& out) : out_(out) {}

  template <class T>
  void operator()(std::string_view name, const T& member, MapOptions o = {}) {
    if (o.unmapped) return;
    if (auto v = FieldRule<T>::write(member)) put(o.key ? std::string_view(o.key) : name, std::move(*v));
  }
  template <class T, class F>
  void derived(std::string_view, const T&, F, MapOptions = {}) {}

 private:
  void put(std::string_view key, OrderedJson value);
  OrderedJson& out_;
};

// Persisted properties in statement order.
class SchemaBuilder {
 public:
  static constexpr bool kReading = false;
  explicit SchemaBuilder(std::vector<store::Property>& out) : out_(out) {}

  template <class T>
  void operator()(std::string_view name, const T&, MapOptions o = {}) {
    if (o.secondKey) {
      // The mapping of a column that stands above: it gives that column its key.
      auto it = std::find_if(out_.begin(), out_.end(), [&](const auto& p) { return p.name == name; });
      auto below = std::find(mappedBelow_.begin(), mappedBelow_.end(), name);
      if (it != out_.end() && below != mappedBelow_.end()) {
        it->jsonKey = o.key ? o.key : std::string(name);
        mappedBelow_.erase(below);
      }
      return;
    }
    store::Property p;
    p.name = std::string(name);
    if (!o.unmapped) p.jsonKey = o.key ? o.key : std::string(name);
    if (o.mappedBelow) mappedBelow_.push_back(p.name);
    p.primaryKey = o.primaryKey;
    p.indexed = o.indexed;
    FieldRule<T>::describe(p);
    out_.push_back(std::move(p));
  }
  template <class T, class F>
  void derived(std::string_view name, const T& member, F, MapOptions o = {}) {
    (*this)(name, member, o | Unmapped);
  }

 private:
  std::vector<store::Property>& out_;
  std::vector<std::string> mappedBelow_;
};

class ValueCollector {
 public:
  static constexpr bool kReading = false;
  explicit ValueCollector(std::vector<store::Value>& out) : out_(out) {}

  template <class T>
  void operator()(std::string_view, const T& member, MapOptions o = {}) {
    if (!o.secondKey) out_.push_back(FieldRule<T>::value(member));
  }
  // The store keeps what the record derives now.
  template <class T, class F>
  void derived(std::string_view, const T&, F derive, MapOptions = {}) {
    out_.push_back(FieldRule<T>::value(T(derive())));
  }

 private:
  std::vector<store::Value>& out_;
};

class ValueAssigner {
 public:
  // Assignment is not JSON reading: a record's own reading-direction logic stays out of it.
  static constexpr bool kReading = false;
  explicit ValueAssigner(std::vector<store::Value>& in) : in_(in) {}

  template <class T>
  void operator()(std::string_view, T& member, MapOptions o = {}) {
    if (o.secondKey || next_ >= in_.size()) return;
    FieldRule<T>::assign(member, std::move(in_[next_++]));
  }
  // Stored values are taken as they are: loading is not a mapping pass.
  template <class T, class F>
  void derived(std::string_view name, T& member, F, MapOptions o = {}) {
    (*this)(name, member, o);
  }

 private:
  std::vector<store::Value>& in_;
  std::size_t next_ = 0;
};

// The identifying property (or the primary key) as a comparable key.
using IdentityKey = std::variant<std::monostate, std::int64_t, std::string>;

namespace detail {
// The record's identifying property, else (with `primaryKey`) its primary key; `found` is false
// when it has none, or when it is identified by a nested record that is absent.
template <RecordType T>
IdentityKey identity(const T& record, bool primaryKey, bool& found);
}  // namespace detail

class IdentityExtractor {
 public:
  static constexpr bool kReading = false;
  explicit IdentityExtractor(bool primaryKey) : primaryKey_(primaryKey) {}

  template <class T>
  void operator()(std::string_view, const T& member, MapOptions o = {}) {
    if (done_ || !(primaryKey_ ? o.primaryKey : o.identifying)) return;
    done_ = true;
    found = true;
    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string>) {
      key = member;
    } else if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                         std::is_same_v<T, std::optional<std::int64_t>>) {
      if (member) key = *member;
    } else if constexpr (requires { typename T::element_type; }) {
      // Identified by a nested record: by that record's own identity; without one, by none.
      found = false;
      if (member) {
        key = detail::identity(*member, false, found);
        if (!found) key = detail::identity(*member, true, found);
      }
    }  // other kinds cannot identify a record: they compare as none
  }
  template <class T, class F>
  void derived(std::string_view name, const T&, F derive, MapOptions o = {}) {
    (*this)(name, T(derive()), o);
  }

  bool found = false;
  IdentityKey key;

 private:
  bool primaryKey_;
  bool done_ = false;
};

// ---------------------------------------------------------------------------------------------
// Entry points.

// Runs the reading direction on an existing record; keys the JSON lacks leave their property.
template <RecordType T, class J>
void readInto(T& record, const J& object) {
  if (!object.is_object()) return;
  JsonReader<J> reader(object);
  T::map(record, reader);
  reader.finish();
}

// Builds one record from a JSON object (a non-object gives the defaults).
template <RecordType T, class J>
T fromJson(const J& object) {
  T record;
  readInto(record, object);
  return record;
}

// Builds records from a JSON array, as ListTransform does.
template <RecordType T, class J>
List<T> arrayFromJson(const J& array) {
  return ListTransform<T>::fromJson(array);
}

template <RecordType T>
OrderedJson toJson(const T& record) {
  OrderedJson out = OrderedJson::object();
  JsonWriter writer(out);
  T::map(record, writer);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Record classes and the registry.

// A record class as the store and the development tools see it.
class RecordClass : public store::ObjectClass {
 public:
  virtual std::unique_ptr<Record> fromJson(const Json& object) const = 0;
  virtual OrderedJson toJson(const Record& record) const = 0;
};

template <RecordType T>
class TypedRecordClass final : public RecordClass {
 public:
  static const TypedRecordClass& instance() {
    static const TypedRecordClass c;
    return c;
  }

  const store::ObjectSchema& schema() const override {
    std::call_once(schemaOnce_, [this] {
      schema_.name = std::string(T::kRecordName);
      if constexpr (!std::is_void_v<typename T::LexBase>) schema_.base = std::string(T::LexBase::kRecordName);
      schema_.embedded = std::is_base_of_v<EmbeddedRecord, T>;
      SchemaBuilder builder(schema_.properties);
      const T prototype;
      T::map(prototype, builder);
    });
    return schema_;
  }
  std::unique_ptr<store::Object> make() const override { return std::make_unique<T>(); }
  std::vector<store::Value> values(const store::Object& object) const override {
    std::vector<store::Value> out;
    ValueCollector collector(out);
    T::map(static_cast<const T&>(object), collector);
    return out;
  }
  void assign(store::Object& object, std::vector<store::Value> values) const override {
    ValueAssigner assigner(values);
    T::map(static_cast<T&>(object), assigner);
  }
  std::unique_ptr<Record> fromJson(const Json& object) const override {
    return std::make_unique<T>(::lexora::fromJson<T>(object));
  }
  OrderedJson toJson(const Record& record) const override {
    return ::lexora::toJson(static_cast<const T&>(record));
  }

 private:
  TypedRecordClass() = default;
  mutable std::once_flag schemaOnce_;
  mutable store::ObjectSchema schema_;
};

// Every registered record class; "every record class" is this list, never a hand-kept one.
class RecordRegistry {
 public:
  static bool add(const RecordClass& recordClass);
  // Sorted by class name.
  static std::vector<const RecordClass*> all();
  static const RecordClass* find(std::string_view name);
};

namespace detail {

template <RecordType T>
IdentityKey identity(const T& record, bool primaryKey, bool& found) {
  IdentityExtractor extractor(primaryKey);
  T::map(record, extractor);
  found = extractor.found;
  return extractor.key;
}

template <RecordType T>
bool isEqual(const T& self, const Record* other) {
  if (other == &self) return true;
  bool found = false;
  auto mine = identity(self, false, found);
  if (!found) return false;
  const auto* o = dynamic_cast<const T*>(other);
  if (!o) return false;
  auto theirs = identity(*o, false, found);
  return found && theirs == mine;
}

template <RecordType T>
std::size_t hashValue(const T& self) {
  bool found = false;
  auto key = identity(self, false, found);
  if (!found) key = identity(self, true, found);
  if (!found) return std::hash<const void*>{}(&self);
  return std::hash<IdentityKey>{}(key);
}

}  // namespace detail

// Declares a registered record class (root of its hierarchy). Its class-wide members are only
// declared here and defined once, by LEX_REGISTER in the record's .cpp, so a file that makes a
// record never compiles the record's mapping machinery. The header names the class in
// LEX_EXTERN_RECORD after its definition.
#define LEX_REGISTERED_RECORD(Class) LEX_REGISTERED_RECORD_DERIVED(Class, void)

// Declares a registered record class derived from the record class `Base`.
#define LEX_REGISTERED_RECORD_DERIVED(Class, Base)                    \
 public:                                                              \
  using LexBase = Base;                                               \
  static constexpr std::string_view kRecordName = #Class;             \
  static const ::lexora::RecordClass& recordClass();                  \
  const ::lexora::store::ObjectClass& objectClass() const override;   \
  bool isEqual(const ::lexora::Record* other) const override;         \
  std::size_t hashValue() const override;

// Declares a record class that is never registered (a class template, or a record local to one
// file): its members are defined here, and compiled in every file that uses the class.
#define LEX_RECORD(Class) LEX_RECORD_DERIVED(Class, void)

// The same, derived from the record class `Base`.
#define LEX_RECORD_DERIVED(Class, Base)                                                       \
 public:                                                                                      \
  using LexBase = Base;                                                                       \
  static constexpr std::string_view kRecordName = #Class;                                     \
  static const ::lexora::RecordClass& recordClass() {                                         \
    return ::lexora::TypedRecordClass<Class>::instance();                                     \
  }                                                                                           \
  const ::lexora::store::ObjectClass& objectClass() const override { return recordClass(); } \
  bool isEqual(const ::lexora::Record* other) const override {                                \
    return ::lexora::detail::isEqual<Class>(*this, other);                                    \
  }                                                                                           \
  std::size_t hashValue() const override { return ::lexora::detail::hashValue<Class>(*this); }

// The mapping templates of a registered record class, compiled once by its LEX_REGISTER; at
// namespace scope in namespace lexora, after the class.
#define LEX_EXTERN_RECORD(Class)                                                       \
  extern template OrderedJson toJson<Class>(const Class&);                             \
  extern template void readInto<Class, Json>(Class&, const Json&);                     \
  extern template Class fromJson<Class, Json>(const Json&);                            \
  extern template List<Class> arrayFromJson<Class, Json>(const Json&);                 \
  extern template IdentityKey detail::identity<Class>(const Class&, bool, bool&);

// The mapping function: `self` is the record (const when writing), `m` the visitor.
#define LEX_MAP(self, m)                 \
  template <class LexSelf, class LexMap> \
  static void map(LexSelf& self, LexMap& m)

// A statement's property: its persisted name and the member.
#define LEX_P(member) #member, self.member

// Registers a record class once and defines its class-wide members; put it in the record's
// .cpp, in namespace lexora.
#define LEX_REGISTER(Class)                                                                  \
  template class TypedRecordClass<Class>;                                                    \
  template OrderedJson toJson<Class>(const Class&);                                          \
  template void readInto<Class, Json>(Class&, const Json&);                                  \
  template Class fromJson<Class, Json>(const Json&);                                         \
  template List<Class> arrayFromJson<Class, Json>(const Json&);                              \
  template IdentityKey detail::identity<Class>(const Class&, bool, bool&);                   \
  const RecordClass& Class::recordClass() { return TypedRecordClass<Class>::instance(); }    \
  const store::ObjectClass& Class::objectClass() const { return recordClass(); }             \
  bool Class::isEqual(const Record* other) const { return detail::isEqual<Class>(*this, other); } \
  std::size_t Class::hashValue() const { return detail::hashValue<Class>(*this); }           \
  namespace {                                                                                \
  [[maybe_unused]] const bool lexRegistered##Class = RecordRegistry::add(Class::recordClass()); \
  }

}  // namespace lexora
