// Shared check of the record tests: a JSON object holding every key of a record class reads
// and writes back to the same text, and survives the store's value access.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "shared/records/record.h"

namespace lexora::testing {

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
