// Arbitrary JSON as any registered record class: the first byte picks the class, the rest is the
// JSON it is read from. The record is written back, read again, and its store values copied.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/json/json_text.h"
#include "platform/objectstore/object.h"
#include "shared/records/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lexora;
  static const auto classes = RecordRegistry::all();
  if (size == 0 || classes.empty()) return 0;
  const RecordClass& cls = *classes[data[0] % classes.size()];
  const Json json = platform::parseJson(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!json.is_object()) return 0;

  auto record = cls.fromJson(json);
  FUZZ_CHECK(record);
  const std::string written = cls.toJson(*record).dump(-1, ' ', false, Json::error_handler_t::replace);
  const Json reread = platform::parseJson(written);
  FUZZ_CHECK(reread.is_object());
  auto again = cls.fromJson(reread);
  // Writing what was read back once more gives the same text: the written form is stable.
  const std::string second = cls.toJson(*again).dump(-1, ' ', false, Json::error_handler_t::replace);
  auto third = cls.fromJson(platform::parseJson(second));
  FUZZ_CHECK(cls.toJson(*third).dump(-1, ' ', false, Json::error_handler_t::replace) == second);

  // The store's value access: a copy made from the values holds the same values.
  auto copy = cls.make();
  cls.assign(*copy, cls.values(*record));
  FUZZ_CHECK(platform::store::sameContent(*record, *copy));
  return 0;
}
