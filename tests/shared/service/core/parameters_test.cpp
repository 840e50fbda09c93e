// Request parameter types: raw values, the impression's JSON form, save details equality and
// the request-upload answer.
#include "shared/service/core/parameters.h"

#include <gtest/gtest.h>

namespace lexora {
namespace {

// An absent section is written as null, unlike the absent path in the upload answer below.
// Comparing the dumped text also fixes the order of the keys.
TEST(ContentImpression, AlwaysWritesItsSection) {
  ContentImpression shown{12, "2024-05-01T10:00:00Z", ContentImpressionSource::staff_picks, std::nullopt};
  EXPECT_EQ(toJson(shown).dump(),
            R"({"content_id":12,"impression_date":"2024-05-01T10:00:00Z","source":"staff_picks","section":null})");
  shown.homeSection = "top";
  EXPECT_EQ(toJson(shown)["section"], "top");

  ContentImpression same = shown;
  EXPECT_EQ(same, shown);
  EXPECT_EQ(hashValue(same), hashValue(shown));
  // Clearing this one optional makes the two differ, so an absent section is not equal to a given
  // one.
  same.homeSection.reset();
  EXPECT_NE(same, shown);
}

// Raw texts match whole and with their exact case. For the coding keys the raw text is the JSON
// name, so "section" finds homeSection and the member's own name finds nothing.
TEST(RawValues, OnlyExactTextsName) {
  EXPECT_EQ(contentImpressionSourceFromRaw("staff_picks"), ContentImpressionSource::staff_picks);
  for (const char* wrong : {"Inbox", "staff-picks", "STAFF_PICKS", ""}) {
    EXPECT_FALSE(contentImpressionSourceFromRaw(wrong)) << wrong;
  }
  EXPECT_EQ(ContentImpression::codingKeyFromRaw("section"), ContentImpression::CodingKey::homeSection);
  EXPECT_FALSE(ContentImpression::codingKeyFromRaw("homeSection"));
  EXPECT_EQ(ContentImpression::rawValue(ContentImpression::CodingKey::contentID), "content_id");

  EXPECT_EQ(sourceFollowingQueryFromRaw("any"), SourceFollowingQuery::any);
  EXPECT_EQ(rawValue(SourceFollowingQuery::isFollowing), "true");
  EXPECT_EQ(rawValue(SourceFollowingQuery::notFollowing), "false");
  EXPECT_FALSE(sourceFollowingQueryFromRaw("True"));

  // The ratings run from 1 to 3; 0 and 4 are the nearest values outside and must give no rating
  // instead of an invalid enum value.
  EXPECT_FALSE(enumFromRaw<HomeEntryRating>(0));
  EXPECT_FALSE(enumFromRaw<HomeEntryRating>(4));
  EXPECT_EQ(enumFromRaw<HomeEntryRating>(3), HomeEntryRating::superlike);
  EXPECT_EQ(rawValue(HomeEntryRating::dislike), 1);
}

TEST(ContentSaveDetails, EqualityFollowsEveryField) {
  auto h = std::make_shared<SharedHighlight>();
  h->identifier = "h";
  ContentSaveDetails base{LibraryState::saved, false, std::vector<std::string>{"a", "b"}, "n", h};
  // The copy holds the same highlight pointer, which keeps it equal although highlights are
  // compared as objects.
  ContentSaveDetails copy = base;
  EXPECT_EQ(copy, base);
  EXPECT_EQ(hashValue(copy), hashValue(base));

  // Each variant starts from the base and changes one field, so an inequality can come from that
  // field alone.
  auto reordered = base;
  reordered.tags = std::vector<std::string>{"b", "a"};
  auto noTags = base;
  noTags.tags.reset();
  auto emptyTags = base;
  emptyTags.tags = std::vector<std::string>{};
  auto noHighlight = base;
  noHighlight.sharedHighlight.reset();
  auto otherFlag = base;
  otherFlag.isFavorited.reset();
  for (const auto* other : {&reordered, &noTags, &emptyTags, &noHighlight, &otherFlag}) EXPECT_NE(*other, base);
  // No tags and an empty list must stay apart, because an update sends null for one and [] for the
  // other.
  EXPECT_NE(noTags, emptyTags);
}

// The same details are written under both policies. A save uses the first form, where absent
// fields do not appear, and an update the second, where they are null.
TEST(SaveDetails, ParametersLeaveOutOrNullAbsentFields) {
  ContentSaveDetails details;
  details.note = "n";
  // Starts as an empty object, because a default-constructed value would be JSON null.
  OrderedJson dropped = OrderedJson::object();
  addSaveDetails(dropped, details, AbsentFields::leftOut);
  EXPECT_EQ(dropped.dump(), R"({"note":"n"})");
  OrderedJson nulls = OrderedJson::object();
  addSaveDetails(nulls, details, AbsentFields::sentAsNull);
  EXPECT_EQ(nulls.dump(), R"({"library_state":null,"is_favorited":null,"tags":null,"note":"n","swhighlight":null})");
}

// The unknown key is ignored on reading and so does not come back on writing. The missing path is
// read as absent and left out again.
TEST(RequestUpload, ReadsAndWritesOnlyWhatItHolds) {
  auto upload = fromJson<RequestUpload>(Json::parse(R"({"url":"https://up.example/x","other":1})"));
  EXPECT_EQ(upload.url, "https://up.example/x");
  EXPECT_FALSE(upload.path);
  EXPECT_EQ(toJson(upload).dump(), R"({"url":"https://up.example/x"})");
}

}  // namespace
}  // namespace lexora
