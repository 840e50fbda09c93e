// Departures of the library, tag and save-answer records from the common rules.
#include <gtest/gtest.h>

#include "shared/records/library.h"
#include "shared/records/store_dictionary.h"

namespace lexora {
namespace {

// An unknown code (7, -1), a string and null all leave the optional state empty, shown as "-", and
// none of them makes the read fail. Codes 0 and 2 come back as the same numbers.
TEST(LibraryState, ReadingAndWriting) {
  // The first element names std::pair so that the list has a type, and the bare braces after it
  // convert to that type.
  for (auto [json, expected] : {std::pair{"2", "2"}, {"0", "0"}, {"7", "-"}, {"-1", "-"}, {"\"archived\"", "-"},
                                {"null", "-"}}) {
    SCOPED_TRACE(json);
    auto e = fromJson<LibraryEntry>(Json::parse(std::string(R"({"library_state": )") + json + "}"));
    EXPECT_EQ(e.library_state ? std::to_string(rawValue(*e.library_state)) : "-", expected);
  }
  LibraryEntry e;
  e.library_state = LibraryState::deleted;
  EXPECT_EQ(toJson(e)["library_state"], 3);
}

// Equality and hash rest on content_id. An absent content_id reads as -1, so two records without
// one are equal even though b also has an id and a favourite flag.
TEST(LibraryEntry, EqualByContentIdAlone) {
  auto a = fromJson<LibraryEntry>(Json::object());
  auto b = fromJson<LibraryEntry>(Json::parse(R"({"id": 5, "is_favorited": true})"));
  EXPECT_EQ(a.content_id, -1);
  EXPECT_TRUE(a.isEqual(&b));
  b.content_id = 4;
  EXPECT_FALSE(a.isEqual(&b));
  a.content_id = 4;
  a.queue_order = 9;
  EXPECT_TRUE(a.isEqual(&b));
  // The hash must leave out queue_order, which is 9 on a alone, because equal records have to hash
  // alike.
  EXPECT_EQ(a.hashValue(), b.hashValue());
}

// A JSON object yields a highlight even when it has no identifier, which then reads as empty. A
// string or an array yields no highlight, and "-" keeps that case apart from the empty identifier.
TEST(LibraryEntry, SharedHighlightUnderItsOwnKey) {
  struct Case {
    const char* swhighlight;
    const char* identifier;  // "-" for no highlight
  };
  const Case cases[] = {{R"("text")", "-"}, {"[]", "-"}, {R"({"blob": "b"})", ""}, {R"({"identifier": "h"})", "h"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swhighlight);
    auto e = fromJson<LibraryEntry>(Json::parse(std::string(R"({"swhighlight": )") + c.swhighlight + "}"));
    EXPECT_EQ(e.sharedHighlight ? e.sharedHighlight->identifier : "-", c.identifier);
  }
  LibraryEntry e;
  e.sharedHighlight.emplace().identifier = "h";
  EXPECT_EQ(toJson(e)["swhighlight"].dump(), R"({"identifier":"h"})");
  EXPECT_FALSE(toJson(e).contains("sharedHighlight"));
}

// A null name and a numeric name both read as absent, and two absent names compare equal. An
// absent name differs from "x" whichever side asks.
TEST(Tag, EqualByNameEvenWithoutOne) {
  auto a = fromJson<Tag>(Json::parse(R"({"name": "x", "created_date": "2024-01-01T00:00:00Z"})"));
  auto b = fromJson<Tag>(Json::parse(R"({"name": "x"})"));
  auto unnamed1 = fromJson<Tag>(Json::parse(R"({"name": null})"));
  auto unnamed2 = fromJson<Tag>(Json::parse(R"({"name": 5})"));
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_EQ(a.hashValue(), b.hashValue());
  EXPECT_FALSE(unnamed1.name);
  EXPECT_TRUE(unnamed1.isEqual(&unnamed2));
  EXPECT_FALSE(unnamed1.isEqual(&a));
  EXPECT_FALSE(a.isEqual(&unnamed1));
}

// The fraction .123 is accepted on reading but lost on writing, so such a date does not round-trip
// exactly.
TEST(Tag, FractionalDatesAreReadAndWrittenWithout) {
  auto t = fromJson<Tag>(Json::parse(R"({"name": "x", "last_used_date": "2024-01-01T10:00:00.123Z"})"));
  EXPECT_EQ(toJson(t).dump(), R"({"name":"x","last_used_date":"2024-01-01T10:00:00Z"})");
}

// A missing id becomes 0, while a missing content_id stays absent. The string "34" is not
// converted to a number.
TEST(UserSaveRequest, Defaults) {
  struct Case {
    const char* json;
    std::int64_t id;
    std::optional<std::int64_t> contentId;
  };
  const Case cases[] = {
      {"{}", 0, std::nullopt},
      {R"({"id": 12, "content_id": 34})", 12, 34},
      {R"({"content_id": null})", 0, std::nullopt},
      {R"({"content_id": "34"})", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = fromJson<UserSaveRequest>(Json::parse(c.json));
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.content_id, c.contentId);
  }
}

TEST(StoreDictionary, MapsKeyAndValue) {
  static_assert(BaseStoreDictionary<StoreDictionary<std::string, Tag>>);
  using Dict = StoreDictionary<std::string, Tag>;
  auto d = fromJson<Dict>(Json::parse(R"({"key": "k", "value": {"name": "t"}})"));
  EXPECT_EQ(d.key, "k");
  ASSERT_TRUE(d.value);
  EXPECT_EQ(d.value->name, "t");
  EXPECT_EQ(toJson(Dict{}).dump(), "{}");
  // The template is not found in the registry under its bare name, so a lookup there gives a null
  // pointer.
  EXPECT_EQ(RecordRegistry::find("StoreDictionary"), nullptr);
}

}  // namespace
}  // namespace lexora
