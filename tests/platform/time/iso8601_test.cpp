/*
 * Checks reading and writing ISO 8601 times with microsecond precision. Reading runs a table of
 * texts against two sets of rules, and writing covers the seconds, milliseconds and basic forms.
 * Both directions compare with times assembled from calendar fields, so the parser and the
 * formatter are not used to check each other.
 */
#include "platform/time/iso8601.h"

#include <gtest/gtest.h>

namespace lexora::platform::iso8601 {
namespace {

using namespace std::chrono;

// Adds the fields up as UTC. Nothing is validated, so callers must pass a real date.
Micros at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// An absent time means the text must be refused; hasFraction is then not compared.
struct ParseCase {
  const char* text;
  ReadRules rules;
  std::optional<Micros> time;
  bool hasFraction;
};

TEST(Iso8601, ReadsWhatTheRulesAllow) {
  const ReadRules loose{};
  // Despite its name this set also accepts more: an offset without a colon. What it limits is the
  // fraction, to nine digits, where the default cuts ten digits down to microseconds.
  const ReadRules strict{.zoneWithoutColon = true, .maxFractionDigits = 9};
  const ParseCase cases[] = {
      {"2024-05-01T10:20:30Z", loose, at(2024, 5, 1, 10, 20, 30), false},
      {"2024-05-01T10:20:30.25Z", loose, at(2024, 5, 1, 10, 20, 30, 250000), true},
      {"2024-05-01T10:20:30.1234567891Z", loose, at(2024, 5, 1, 10, 20, 30, 123456), true},
      {"2024-05-01T10:20:30.1234567891Z", strict, std::nullopt, true},
      {"2024-05-01T10:20:30.123456789Z", strict, at(2024, 5, 1, 10, 20, 30, 123456), true},
      {"2024-05-01T10:20:30+02:00", loose, at(2024, 5, 1, 8, 20, 30), false},
      {"2024-05-01T10:20:30-0130", loose, std::nullopt, false},
      {"2024-05-01T10:20:30-0130", strict, at(2024, 5, 1, 11, 50, 30), false},
      {"2024-02-30T10:20:30Z", loose, std::nullopt, false},
      {"2024-05-01T24:00:00Z", loose, std::nullopt, false},
      {"2024-05-01T10:20:30", loose, std::nullopt, false},
      {"2024-05-01T10:20:30.Z", loose, std::nullopt, false},
      {"2024-05-01T10:20:30Z ", loose, std::nullopt, false},
      {"2024-05-01T10:20:30+24:00", strict, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse(c.text, c.rules);
    // Fatal, so that both sides are known to hold a time, or both to lack one, before they are
    // read.
    ASSERT_EQ(parsed.has_value(), c.time.has_value());
    if (!parsed) continue;
    // Offsets are taken off to reach UTC: 10:20:30 at -0130 is 11:50:30.
    EXPECT_EQ(parsed->time, *c.time);
    EXPECT_EQ(parsed->hasFraction, c.hasFraction);
  }
}

TEST(Iso8601, WritesUtcInEachForm) {
  // Surplus digits are cut, not rounded: .999999 becomes .999, and the second stays 58. The year
  // is padded to four digits.
  const Micros time = at(987, 12, 31, 23, 59, 58, 999999);
  EXPECT_EQ(formatSeconds(time), "0987-12-31T23:59:58Z");
  EXPECT_EQ(formatMillis(time), "0987-12-31T23:59:58.999Z");
  EXPECT_EQ(formatBasic(time), "09871231T235958Z");
  // This is 999500 microseconds before the epoch. Cutting towards zero would give 59.001, so the
  // formatter has to round down to reach 59.000.
  const Micros beforeEpoch = at(1969, 12, 31, 23, 59, 59, 500);
  EXPECT_EQ(formatMillis(beforeEpoch), "1969-12-31T23:59:59.000Z");
}

// The clock's limits are written as the nearest years that can be written.
TEST(Iso8601, WritesTheClocksLimits) {
  // The microsecond count reaches far beyond the years std::chrono can hold, -32767 to 32767, so
  // the result is clamped to the first or last moment of that range.
  EXPECT_EQ(formatSeconds(Micros::min()), "-32767-01-01T00:00:00Z");
  EXPECT_EQ(formatMillis(Micros::max()), "32767-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace lexora::platform::iso8601
