// Property-list values: what a defaults suite stores.
//
// A PlistValue is one of: bool (never a number), integer, double, string, data, date,
// array, dictionary with string keys, or a dictionary whose keys are not all strings
// (PlistKeyedDictionary, kept as ordered pairs). Values are plain copies with value equality.
// An integer is held as std::int64_t, or as std::uint64_t when it lies above the signed range
// (so each integer has one form, and every 64-bit integer, signed or not, round-trips exactly).
//
// Two JSON forms:
// - toJson/fromJson convert the plain JSON subset (bool, integer, double, string, array,
//   string-keyed dictionary). Callers map a stored dictionary to a record through JSON and back.
// - toStoredJson/fromStoredJson are the lossless form of a defaults file. The plain subset is
//   written as plain JSON; everything else is an object with one tagged member:
//     {"$data": "<base64>"}                   data
//     {"$date": "2024-05-01T12:00:00.000Z"}   date (UTC, milliseconds)
//     {"$dict": [[key, value], ...]}          dictionary whose keys are not all strings
//     {"$real": "nan" | "inf" | "-inf"}       double that JSON cannot hold
//     {"$object": {...}}                      string-keyed dictionary whose only key is one of
//                                             these tags (escaped so it reads back as itself)
//   An object with any other shape is a plain dictionary.
// JSON null is not a property-list value: JSON holding a null anywhere does not convert.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lexora::platform {

class PlistValue;

struct PlistData {
  std::vector<std::uint8_t> bytes;
  bool operator==(const PlistData&) const = default;
};

using PlistDate = std::chrono::sys_time<std::chrono::milliseconds>;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;

struct PlistKeyedDictionary {
  std::vector<std::pair<PlistValue, PlistValue>> entries;
  bool operator==(const PlistKeyedDictionary&) const;
};

class PlistValue {
 public:
  using Variant = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, PlistData, PlistDate,
                               PlistArray, PlistDictionary, PlistKeyedDictionary>;

  // Implicit on purpose, so values read like the data: PlistValue v = 5, PlistArray{1, "a"}.
  PlistValue() : value_(false) {}
  PlistValue(bool value) : value_(value) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  PlistValue(T value) : value_(integer(value)) {}
  PlistValue(double value) : value_(value) {}
  PlistValue(const char* value) : value_(std::string(value)) {}
  PlistValue(std::string value) : value_(std::move(value)) {}
  PlistValue(std::string_view value) : value_(std::string(value)) {}
  PlistValue(PlistData value) : value_(std::move(value)) {}
  PlistValue(PlistDate value) : value_(value) {}
  PlistValue(PlistArray value) : value_(std::move(value)) {}
  PlistValue(PlistDictionary value) : value_(std::move(value)) {}
  PlistValue(PlistKeyedDictionary value) : value_(std::move(value)) {}

  // The held value of type T, or nullptr when it holds another kind.
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  T* get() {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }

  const Variant& variant() const { return value_; }

  bool operator==(const PlistValue& other) const { return value_ == other.value_; }

 private:
  template <typename T>
  static Variant integer(T value) {
    if constexpr (std::is_unsigned_v<T>) {
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::uint64_t>(value);
      }
    }
    return static_cast<std::int64_t>(value);
  }

  Variant value_;
};

// Plain JSON of the subset above; absent for data, dates, non-string-keyed dictionaries and
// non-finite doubles (anywhere inside).
std::optional<nlohmann::json> toJson(const PlistValue& value);

// The value of plain JSON; absent when it holds a null or a discarded value anywhere.
std::optional<PlistValue> fromJson(const nlohmann::json& json);

// The lossless file form described above.
nlohmann::json toStoredJson(const PlistValue& value);
// Absent when the JSON holds a null, a malformed tag (bad base64, bad date) or a discarded value.
std::optional<PlistValue> fromStoredJson(const nlohmann::json& json);

// ISO 8601 in UTC with milliseconds ("2024-05-01T12:00:00.000Z"), for years 0000 to 9999; a
// date outside them has no stored form (UserDefaults refuses it).
std::string formatPlistDate(PlistDate date);
// Reads "YYYY-MM-DDTHH:MM:SS", optional fraction (kept to milliseconds), then "Z" or "+hh:mm" /
// "-hh:mm". Absent for anything else.
std::optional<PlistDate> parsePlistDate(std::string_view text);

}  // namespace lexora::platform
