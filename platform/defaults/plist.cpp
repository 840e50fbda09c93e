/*
 * Converts property-list values to and from two JSON forms: a plain one that can fail, and a
 * stored one that tags what plain JSON cannot hold. Writing visits the value's variant with one of
 * two function objects, which call back into the public functions for nested values. Reading goes
 * through one recursive function, whose `stored` flag decides whether a single-member object may
 * be a tag. Nothing is shared between calls, so they need no order.
 */
#include "platform/defaults/plist.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/security/codec.h"
#include "platform/time/iso8601.h"

namespace lexora::platform {
namespace {

using nlohmann::json;

// A tag added here also needs its own branch in taggedFromJson, whose last branch takes whatever
// is left as "$object".
constexpr std::array<std::string_view, 5> kTags = {"$data", "$date", "$dict", "$real", "$object"};

bool isTag(std::string_view key) {
  for (std::string_view tag : kTags) {
    if (key == tag) return true;
  }
  return false;
}

// Declared ahead because the two readers below call it for nested values and it calls them in
// turn.
std::optional<PlistValue> fromJsonImpl(const json& value, bool stored);

// Reads the members without asking whether the object itself is a tag; the caller has settled
// that. One member that does not convert fails the whole object.
std::optional<PlistValue> objectFromJson(const json& object, bool stored) {
  PlistDictionary dictionary;
  for (const auto& [key, member] : object.items()) {
    auto converted = fromJsonImpl(member, stored);
    if (!converted) return std::nullopt;
    dictionary.emplace(key, std::move(*converted));
  }
  return PlistValue(std::move(dictionary));
}

// Expects a tag that isTag accepted, and is reached only in stored mode, so nested values are read
// as stored too.
std::optional<PlistValue> taggedFromJson(std::string_view tag, const json& body) {
  if (tag == "$data") {
    if (!body.is_string()) return std::nullopt;
    auto bytes = base64Decode(body.get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    return PlistValue(PlistData{std::move(*bytes)});
  }
  if (tag == "$date") {
    if (!body.is_string()) return std::nullopt;
    auto date = parsePlistDate(body.get_ref<const std::string&>());
    if (!date) return std::nullopt;
    return PlistValue(*date);
  }
  if (tag == "$real") {
    if (!body.is_string()) return std::nullopt;
    const auto& text = body.get_ref<const std::string&>();
    if (text == "nan") return PlistValue(std::numeric_limits<double>::quiet_NaN());
    if (text == "inf") return PlistValue(std::numeric_limits<double>::infinity());
    if (text == "-inf") return PlistValue(-std::numeric_limits<double>::infinity());
    // Finite numbers are refused here, since they are stored as plain JSON: "1.5" under this tag
    // does not convert.
    return std::nullopt;
  }
  if (tag == "$dict") {
    if (!body.is_array()) return std::nullopt;
    PlistKeyedDictionary dictionary;
    // Pairs keep their order and repeated keys are not merged; an empty list gives an empty keyed
    // dictionary.
    for (const json& pair : body) {
      if (!pair.is_array() || pair.size() != 2) return std::nullopt;
      auto key = fromJsonImpl(pair[0], true);
      auto member = fromJsonImpl(pair[1], true);
      if (!key || !member) return std::nullopt;
      dictionary.entries.emplace_back(std::move(*key), std::move(*member));
    }
    return PlistValue(std::move(dictionary));
  }
  // "$object": an escaped plain dictionary.
  if (!body.is_object()) return std::nullopt;
  // Going back through fromJsonImpl would take the body for a tag again: {"$object": {"$date":
  // "x"}} must give a dictionary with the string "x" under "$date", not a failed date. Tags deeper
  // inside still count.
  return objectFromJson(body, true);
}

std::optional<PlistValue> fromJsonImpl(const json& value, bool stored) {
  switch (value.type()) {
    case json::value_t::boolean:
      return PlistValue(value.get<bool>());
    case json::value_t::number_integer:
      return PlistValue(value.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // The constructor picks the form: 5 becomes a std::int64_t, while 9223372036854775808 stays
      // a std::uint64_t. Equality compares the held type as well, so this keeps equal integers
      // equal.
      return PlistValue(number);
    }
    case json::value_t::number_float:
      return PlistValue(value.get<double>());
    case json::value_t::string:
      return PlistValue(value.get<std::string>());
    case json::value_t::array: {
      PlistArray array;
      array.reserve(value.size());
      for (const json& element : value) {
        auto converted = fromJsonImpl(element, stored);
        if (!converted) return std::nullopt;
        array.push_back(std::move(*converted));
      }
      return PlistValue(std::move(array));
    }
    case json::value_t::object:
      // Two members are never a tag: {"$date": "x", "a": 1} reads as a plain dictionary.
      if (stored && value.size() == 1 && isTag(value.begin().key())) {
        return taggedFromJson(value.begin().key(), value.begin().value());
      }
      return objectFromJson(value, stored);
    // JSON text never parses to this kind; it comes from a value built in memory or read from a
    // binary format. A subtype is dropped.
    case json::value_t::binary:
      return PlistValue(PlistData{
          std::vector<std::uint8_t>(value.get_binary().begin(), value.get_binary().end())});
    case json::value_t::null:
    case json::value_t::discarded:
      return std::nullopt;
  }
  return std::nullopt;
}

// Nested values go through toJson, so a single date deep inside makes the whole result absent.
struct PlainJson {
  std::optional<json> operator()(bool value) const { return json(value); }
  std::optional<json> operator()(std::int64_t value) const { return json(value); }
  std::optional<json> operator()(std::uint64_t value) const { return json(value); }
  std::optional<json> operator()(double value) const {
    // nlohmann writes a non-finite number as null, which fromJson would then refuse.
    if (!std::isfinite(value)) return std::nullopt;
    return json(value);
  }
  std::optional<json> operator()(const std::string& value) const { return json(value); }
  std::optional<json> operator()(const PlistData&) const { return std::nullopt; }
  std::optional<json> operator()(const PlistDate&) const { return std::nullopt; }
  std::optional<json> operator()(const PlistKeyedDictionary&) const { return std::nullopt; }
  std::optional<json> operator()(const PlistArray& array) const {
    json out = json::array();
    for (const PlistValue& element : array) {
      auto converted = toJson(element);
      if (!converted) return std::nullopt;
      out.push_back(std::move(*converted));
    }
    return out;
  }
  std::optional<json> operator()(const PlistDictionary& dictionary) const {
    json out = json::object();
    for (const auto& [key, member] : dictionary) {
      auto converted = toJson(member);
      if (!converted) return std::nullopt;
      out[key] = std::move(*converted);
    }
    return out;
  }
};

// Returns plain json rather than an optional, because each kind has something to write.
struct StoredJson {
  json operator()(bool value) const { return json(value); }
  json operator()(std::int64_t value) const { return json(value); }
  json operator()(std::uint64_t value) const { return json(value); }
  json operator()(double value) const {
    // The doubled braces build an object: nlohmann reads a list of two-element lists that start
    // with strings as keys and values.
    if (std::isnan(value)) return json{{"$real", "nan"}};
    if (std::isinf(value)) return json{{"$real", value > 0 ? "inf" : "-inf"}};
    return json(value);
  }
  json operator()(const std::string& value) const { return json(value); }
  json operator()(const PlistData& data) const {
    // A null body has no reading, so a value whose bytes could not be encoded is refused.
    auto text = base64Encode(std::span<const std::uint8_t>(data.bytes));
    return text ? json{{"$data", std::move(*text)}} : json{{"$data", nullptr}};
  }
  json operator()(const PlistDate& date) const { return json{{"$date", formatPlistDate(date)}}; }
  json operator()(const PlistKeyedDictionary& dictionary) const {
    json pairs = json::array();
    for (const auto& [key, member] : dictionary.entries) {
      // The explicit array matters: with bare braces, a key ["a", 1] and a member ["b", 2] would
      // turn into the object {"a": 1, "b": 2}.
      pairs.push_back(json::array({toStoredJson(key), toStoredJson(member)}));
    }
    return json{{"$dict", std::move(pairs)}};
  }
  json operator()(const PlistArray& array) const {
    // Starting from an explicit array makes an empty one come out as [] and not null, which could
    // not be read back.
    json out = json::array();
    for (const PlistValue& element : array) out.push_back(toStoredJson(element));
    return out;
  }
  json operator()(const PlistDictionary& dictionary) const {
    json out = json::object();
    for (const auto& [key, member] : dictionary) out[key] = toStoredJson(member);
    // This must match the reader's test for a tag. {"$date": "x"} is written as {"$object":
    // {"$date": "x"}}, and a lone "$object" key is wrapped the same way.
    if (dictionary.size() == 1 && isTag(dictionary.begin()->first)) {
      return json{{"$object", std::move(out)}};
    }
    return out;
  }
};

}  // namespace

// Compares pair by pair in order, so the same pairs in another order are not equal.
bool PlistKeyedDictionary::operator==(const PlistKeyedDictionary& other) const {
  return entries == other.entries;
}

std::optional<nlohmann::json> toJson(const PlistValue& value) {
  return std::visit(PlainJson{}, value.variant());
}

// Tags mean nothing here: {"$data": "AA=="} becomes a dictionary holding a string.
std::optional<PlistValue> fromJson(const nlohmann::json& json) { return fromJsonImpl(json, false); }

nlohmann::json toStoredJson(const PlistValue& value) {
  return std::visit(StoredJson{}, value.variant());
}

std::optional<PlistValue> fromStoredJson(const nlohmann::json& json) {
  return fromJsonImpl(json, true);
}

std::string formatPlistDate(PlistDate date) { return iso8601::formatMillis(date); }

std::optional<PlistDate> parsePlistDate(std::string_view text) {
  auto parsed = iso8601::parse(text);
  if (!parsed) return std::nullopt;
  // Rounds towards the past, also before 1970: half a millisecond before the epoch becomes -1 ms,
  // where a plain cast would give 0.
  return std::chrono::floor<std::chrono::milliseconds>(parsed->time);
}

}  // namespace lexora::platform
