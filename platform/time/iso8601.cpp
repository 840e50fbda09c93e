/*
 * Reads and writes date-times as text, with microsecond time points in between. The parser moves
 * one cursor from left to right and checks field ranges only once the whole text has been
 * consumed, then shifts the local time to UTC. Going the other way, the formatters take their
 * calendar parts from utcFields, so they share its clamping and its rounding down.
 */
#include "platform/time/iso8601.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace lexora::platform::iso8601 {
namespace {

using namespace std::chrono;

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, int n, int& out) {
  if (pos + static_cast<std::size_t>(n) > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // The cursor and the output change only after all digits have passed, so a failed read leaves
  // both as they were.
  pos += static_cast<std::size_t>(n);
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<Parsed> parse(std::string_view s, ReadRules rules) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, d) || !expect(s, pos, 'T') || !digits(s, pos, 2, h) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, mi) || !expect(s, pos, ':') || !digits(s, pos, 2, sec)) {
    return std::nullopt;
  }
  Parsed parsed;
  microseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    parsed.hasFraction = true;
    ++pos;
    std::size_t start = pos;
    std::int64_t micros = 0;
    // Microseconds that the next digit is worth: ".25" adds 2 × 100000 and 5 × 10000, giving
    // 250000. After six digits the scale reaches 0, so later digits are consumed but add nothing.
    int scale = 100000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) micros += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // The limit counts every digit written, including those past the sixth that were dropped.
    if (rules.maxFractionDigits != 0 && pos - start > rules.maxFractionDigits) return std::nullopt;
    fraction = microseconds{micros};
  }
  int offsetMinutes = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(s, pos, 2, oh)) return std::nullopt;
    bool colon = pos < s.size() && s[pos] == ':';
    if (colon) {
      ++pos;
    } else if (!rules.zoneWithoutColon) {
      return std::nullopt;
    }
    if (!digits(s, pos, 2, om) || oh > 23 || om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-01:30" is -90.
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second written as 60 is refused, as is hour 24.
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Rejects days the month does not have, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  // Local time is ahead of UTC by the offset, so the offset is subtracted: 10:20:30+02:00 becomes
  // 08:20:30 UTC. Working on a time point lets the result cross into another day or year.
  auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offsetMinutes};
  parsed.time = time_point_cast<microseconds>(t) + fraction;
  return parsed;
}

UtcFields utcFields(Micros time) {
  // Years beyond +-32767 are written as their nearest; flooring near the clock's limits overflows.
  static constexpr sys_days kFirst{year{-32767} / January / 1};
  static constexpr sys_days kLast{year{32767} / December / 31};
  // The upper bound is the last microsecond of the final day, so that day stays usable in full.
  time = std::clamp(time, time_point_cast<microseconds>(kFirst),
                    time_point_cast<microseconds>(kLast + days{1}) - microseconds{1});
  // Flooring, unlike truncation, keeps the parts non-negative before 1970: one microsecond before
  // the epoch gives 1969-12-31 23:59:59 with 999 milliseconds.
  const auto secs = floor<seconds>(time);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{secs - day};
  UtcFields f;
  f.year = static_cast<int>(ymd.year());
  f.month = static_cast<unsigned>(ymd.month());
  f.day = static_cast<unsigned>(ymd.day());
  f.hours = static_cast<int>(tod.hours().count());
  f.minutes = static_cast<int>(tod.minutes().count());
  f.seconds = static_cast<int>(tod.seconds().count());
  f.millis = static_cast<int>(floor<milliseconds>(time - secs).count());
  return f;
}

std::string formatMillis(Micros time) {
  const auto f = utcFields(time);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", f.year, f.month, f.day, f.hours,
                f.minutes, f.seconds, f.millis);
  return buf;
}

std::string formatSeconds(Micros time) {
  std::string text = formatMillis(time);
  // Counting from the end keeps this right when the year takes more than four characters.
  text.erase(text.size() - 5, 4);  // ".mmm" before the Z
  return text;
}

std::string formatBasic(Micros time) {
  const auto f = utcFields(time);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", f.year, f.month, f.day, f.hours, f.minutes,
                f.seconds);
  return buf;
}

}  // namespace lexora::platform::iso8601
