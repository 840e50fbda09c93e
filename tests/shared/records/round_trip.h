// Shared checks of the record tests: a JSON object holding every key of a record class reads
// and writes back to the same text, and survives the store's value access; and a manual clock
// for the dates that records take from the current time.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dispatch/clock.h"
#include "shared/records/record.h"

namespace lexora::testing {

// Records read the current date from `clock` while this lives.
class ScopedRecordClock {
 public:
  explicit ScopedRecordClock(const platform::Clock& clock) : previous_(setRecordClock(&clock)) {}
  ~ScopedRecordClock() { setRecordClock(previous_); }
  ScopedRecordClock(const ScopedRecordClock&) = delete;
  ScopedRecordClock& operator=(const ScopedRecordClock&) = delete;

 private:
  const platform::Clock* previous_;
};

inline void expectRoundTrip(const std::string& className, const std::string& json) {
  SCOPED_TRACE(className);
  const auto* c = RecordRegistry::find(className);
  ASSERT_NE(c, nullptr);
  auto record = c->fromJson(Json::parse(json));
  EXPECT_EQ(c->toJson(*record), OrderedJson::parse(json));
  auto stored = c->make();
  c->assign(*stored, c->values(*record));
  EXPECT_TRUE(store::sameContent(*record, *stored));
}

}  // namespace lexora::testing
