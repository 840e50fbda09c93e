/*
 * Checks the conversions between property-list values and JSON, and the text form of dates. Plain
 * JSON through fromJson and toJson refuses what it cannot express, while the stored form wraps
 * such values in one-key "$" dictionaries and must give back each listed value exactly. The stored
 * cases go through dumped text, so a difference that exists only in memory cannot hide a loss.
 * Kinds matter as much as numbers here: a bool, an integer and a double must not turn into one
 * another.
 */
#include "platform/defaults/plist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "plist_print.h"

namespace lexora::platform {
namespace {
using nlohmann::json;
using namespace std::chrono;

// Adds a time of day to a UTC midnight; with the default of zero it gives the midnight itself.
PlistDate at(sys_days day, milliseconds time = milliseconds{0}) { return PlistDate{day} + time; }

TEST(PlistJson, PlainSubsetConvertsBothWays) {
  const json plain = json::parse(R"({
    "account_id": 42, "is_new_account": false, "ratio": 1.5, "whole": 2.0,
    "access_token": "t", "tags": ["a", 1, true, {"x": []}], "current_profile": {"id": 7}
  })");
  auto value = fromJson(plain);
  ASSERT_TRUE(value);
  const auto* dictionary = value->get<PlistDictionary>();
  ASSERT_NE(dictionary, nullptr);
  EXPECT_TRUE(dictionary->at("is_new_account").is<bool>());
  EXPECT_TRUE(dictionary->at("account_id").is<std::int64_t>());
  // This kind check is what notices 2.0 turning into the integer 2, since nlohmann::json compares
  // the two as equal and the whole-document comparison below would still pass.
  EXPECT_TRUE(dictionary->at("whole").is<double>());
  EXPECT_EQ(toJson(*value), plain);
}

TEST(PlistJson, WhatPlainJsonCannotHold) {
  EXPECT_FALSE(toJson(PlistData{{1, 2}}));
  EXPECT_FALSE(toJson(at(sys_days{2024y / 5 / 1})));
  EXPECT_FALSE(toJson(PlistKeyedDictionary{{{PlistValue(1), PlistValue("one")}}}));
  EXPECT_FALSE(toJson(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(toJson(PlistDictionary{{"deep", PlistArray{PlistData{}}}})) << "inside too";

  // A null has no property-list counterpart, and one found inside an object or array makes the
  // whole conversion fail instead of being dropped.
  EXPECT_FALSE(fromJson(json(nullptr)));
  EXPECT_FALSE(fromJson(json::parse(R"({"api_key": null})")));
  EXPECT_FALSE(fromJson(json::parse(R"([1, null])")));

  // The JSON number is unsigned here, yet it must equal the signed 5.
  EXPECT_EQ(fromJson(json(std::uint64_t{5})), PlistValue(5));
}

TEST(PlistJson, EverySixtyFourBitIntegerRoundTripsExactly) {
  // The second and third texts sit on either side of the signed limit: 9223372036854775807 is the
  // largest int64, and one more needs the unsigned kind.
  const std::string texts[] = {"18446744073709551615", "9223372036854775808", "9223372036854775807",
                               "-9223372036854775808", "0"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const json parsed = json::parse(text);
    auto value = fromJson(parsed);
    ASSERT_TRUE(value);
    // A double carries 53 significant bits, so 18446744073709551615 would come back rounded to
    // 18446744073709551616.
    EXPECT_FALSE(value->is<double>());
    EXPECT_EQ(toJson(*value)->dump(), text);
    auto stored = fromStoredJson(json::parse(toStoredJson(*value).dump()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, *value);
    EXPECT_EQ(toStoredJson(*stored).dump(), text);
  }
  // One form per integer: an unsigned value in the signed range is the signed one.
  EXPECT_EQ(PlistValue(std::uint64_t{7}), PlistValue(7));
  EXPECT_TRUE(PlistValue(std::numeric_limits<std::uint64_t>::max()).is<std::uint64_t>());
}

TEST(PlistStoredJson, RoundTripsEveryKind) {
  // Keys of three kinds, including true next to 1, which must remain two separate keys.
  PlistKeyedDictionary keyed{{{PlistValue(1), PlistValue("one")},
                              {PlistValue("two"), PlistValue(2)},
                              {PlistValue(true), PlistData{{0xff}}}}};
  struct Case {
    const char* what;
    PlistValue value;
  };
  const Case cases[] = {
      {"true", true},
      {"false", false},
      {"one", 1},
      {"zero", 0},
      {"int64 min", std::numeric_limits<std::int64_t>::min()},
      {"double", 2.5},
      {"whole double", 3.0},
      {"infinity", -std::numeric_limits<double>::infinity()},
      {"string", "héllo\n\"quoted\""},
      {"empty string", ""},
      {"data", PlistData{{0, 1, 2, 0xfe, 0xff}}},
      {"empty data", PlistData{}},
      {"data of one byte", PlistData{{'a'}}},
      {"data of two bytes", PlistData{{'a', 'b'}}},
      {"date", at(sys_days{2024y / 5 / 1}, 12h + 3min + 4s + 567ms)},
      {"date before 1970", at(sys_days{1969y / 12 / 31}, 23h + 59min + 59s + 1ms)},
      {"array", PlistArray{1, "a", PlistData{{9}}, PlistArray{}}},
      {"dictionary", PlistDictionary{{"a", 1}, {"b", PlistDictionary{{"c", false}}}}},
      {"empty dictionary", PlistDictionary{}},
      {"non-string keys", keyed},
      {"plain dictionary keyed $data", PlistDictionary{{"$data", "not bytes"}}},
      {"plain dictionary keyed $object", PlistDictionary{{"$object", PlistDictionary{}}}},
      {"$data beside another key", PlistDictionary{{"$data", 1}, {"b", 2}}},
      {"nested tag-like dictionary", PlistArray{PlistDictionary{{"$date", "x"}}}},
  };
  for (const Case& c : cases) {
    const json stored = toStoredJson(c.value);
    // Through text, as the file holds it.
    auto back = fromStoredJson(json::parse(stored.dump()));
    ASSERT_TRUE(back) << c.what << ": " << stored.dump();
    // For the dictionaries whose own key looks like a tag, equality shows that they were not read
    // back as bytes, dates or a wrapper.
    EXPECT_EQ(*back, c.value) << c.what << ": " << stored.dump();
  }
  EXPECT_NE(PlistValue(true), PlistValue(1));
  EXPECT_TRUE(toStoredJson(true).is_boolean());

  // NaN is unequal to itself, so it cannot sit in the table above and is checked by kind and
  // isnan.
  auto nan = fromStoredJson(toStoredJson(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(nan && nan->is<double>());
  EXPECT_TRUE(std::isnan(*nan->get<double>()));
}

TEST(PlistStoredJson, TaggedForms) {
  // The bytes 0x68 0x69 split into the six-bit groups 26, 6 and 36, which are a, G and k in
  // base64, and one "=" pads the last group.
  EXPECT_EQ(toStoredJson(PlistData{{'h', 'i'}}), json::parse(R"({"$data": "aGk="})"));
  EXPECT_EQ(toStoredJson(at(sys_days{2024y / 5 / 1}, 12h)),
            json::parse(R"({"$date": "2024-05-01T12:00:00.000Z"})"));
  EXPECT_EQ(toStoredJson(PlistKeyedDictionary{{{PlistValue(1), PlistValue("x")}}}),
            json::parse(R"({"$dict": [[1, "x"]]})"));
  // A user's dictionary with "$data" as its sole key is wrapped in "$object", otherwise a reader
  // would take it for bytes.
  EXPECT_EQ(toStoredJson(PlistDictionary{{"$data", "x"}}),
            json::parse(R"({"$object": {"$data": "x"}})"));

  // Each entry has a known tag with an unusable content: a single base64 character holds only 6
  // bits, for instance, and the pair [1] has no value.
  for (const char* malformed :
       {R"({"$data": "a"})", R"({"$data": "!!!!"})", R"({"$data": 5})", R"({"$date": "yesterday"})",
        R"({"$dict": [[1]]})", R"({"$real": "big"})", R"({"$object": 1})"}) {
    EXPECT_FALSE(fromStoredJson(json::parse(malformed))) << malformed;
  }
  // Any other "$" key is an ordinary dictionary.
  EXPECT_EQ(fromStoredJson(json::parse(R"({"$other": 1})")),
            PlistValue(PlistDictionary{{"$other", 1}}));
}

TEST(PlistDate, ParsesIsoForms) {
  const PlistDate noon = at(sys_days{2024y / 5 / 1}, 12h);
  struct Case {
    const char* text;
    std::optional<PlistDate> date;
  };
  // Offsets are taken off to reach UTC: 14:30 at +02:30 and 10:00 at -02:00 are both 12:00. Digits
  // past the milliseconds are cut, so .123456 gives 123 ms. A missing zone, an empty fraction, an
  // impossible day or trailing text yields no date.
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", noon},
      {"2024-05-01T12:00:00.000Z", noon},
      {"2024-05-01T12:00:00.5Z", noon + 500ms},
      {"2024-05-01T12:00:00.123456Z", noon + 123ms},
      {"2024-05-01T14:30:00+02:30", noon},
      {"2024-05-01T10:00:00-02:00", noon},
      {"2024-02-30T12:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T12:00:00", std::nullopt},
      {"2024-05-01T12:00:00.Z", std::nullopt},
      {"2024-05-01T12:00:00Zjunk", std::nullopt},
      {"2024-05-01", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parsePlistDate(c.text), c.date) << c.text;
  // Output has three fraction digits, so 7 ms is padded to .007.
  EXPECT_EQ(formatPlistDate(noon + 7ms), "2024-05-01T12:00:00.007Z");
}

}  // namespace
}  // namespace lexora::platform
