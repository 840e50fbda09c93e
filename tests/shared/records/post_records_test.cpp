// Departures of the post, summary and recommendation records from the common rules.
#include <gtest/gtest.h>

#include "round_trip.h"

#include "shared/records/posts.h"
#include "shared/records/summaries.h"

namespace lexora {
namespace {

// Nested content items are written in their own record's form.
std::string contentJson(std::int64_t id) {
  // Building the text through toJson keeps the expected rows in step with whatever keys a Content
  // writes, so a new key there needs no edit here.
  Content c;
  c.id = id;
  c.title = "t" + std::to_string(id);
  return toJson(c).dump();
}

// The draft's id matches its content's id, 9, on purpose: reading the content overwrites the
// draft's id, so two different ids could not come back unchanged.
TEST(PostRecords, RoundTripOfEveryKey) {
  struct Row {
    const char* className;
    std::string json;
  };
  const Row rows[] = {
      {"Post", R"({"id":4,"content_id":9,"blurb":"worth it"})"},
      {"PostDraft", R"({"id":9,"text":"draft","content":)" + contentJson(9) + "}"},
      {"ContentSummary", R"({"id":9,"status":1,"markdown":"# Sum"})"},
      {"ContentRecommendations", R"({"queue_recommendations":[)" + contentJson(1) + "," + contentJson(2) +
                                     R"(],"curation_recommendations":[],"follow_recommendations":[)" +
                                     contentJson(3) + "]}"},
  };
  for (const auto& row : rows) testing::expectRoundTrip(row.className, row.json);
}

// When "content" is an object, its id replaces the draft's own, wherever the two keys stand. An
// empty object still counts as content and brings the default id -1, whereas a null id inside it
// brings 0. Null or a string is no content, so id 5 stays.
TEST(PostDraft, ReadContentDecidesTheId) {
  struct Case {
    const char* json;
    std::int64_t id;
    bool hasContent;
  };
  const Case cases[] = {
      {R"({"id": 5, "text": "x", "content": {"id": 9}})", 9, true},
      {R"({"content": {"id": 9}, "id": 5})", 9, true},  // statement order, not key order
      {R"({"id": 5, "text": "x"})", 5, false},
      {R"({"id": 5, "content": null})", 5, false},
      {R"({"id": 5, "content": "9"})", 5, false},
      {R"({"id": 5, "content": {}})", -1, true},
      {R"({"content": {"id": null}})", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto d = fromJson<PostDraft>(Json::parse(c.json));
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.content().has_value(), c.hasContent);
  }
}

// Setting an item copies its id to the draft, here 5 becomes -1. Clearing the item leaves the id
// as it was, so the draft does not go back to 5.
TEST(PostDraft, OnlyASetContentMovesTheId) {
  PostDraft d;
  d.id = 5;
  Content none;  // id -1
  d.setContent(none);
  EXPECT_EQ(d.id, -1);
  d.setContent(std::nullopt);
  EXPECT_EQ(d.id, -1);
  EXPECT_FALSE(d.content());

  // Reading onto a draft that has an item: an absent "content" leaves the item and the id read.
  d = fromJson<PostDraft>(Json::parse(R"({"content": {"id": 9}})"));
  // After this read the draft's id and its item's id differ, 5 against 9, so code must not assume
  // that they match.
  readInto(d, Json::parse(R"({"id": 5})"));
  EXPECT_EQ(d.id, 5);
  EXPECT_EQ(d.content()->id, 9);
  // With both keys present the content is applied last, so 3 wins over 5.
  readInto(d, Json::parse(R"({"id": 5, "content": {"id": 3}})"));
  EXPECT_EQ(d.id, 3);
}

// Equality needs the same id and the same class. The differing texts do not count, and a Post with
// id 5 is unequal to the draft in both directions.
TEST(PostRecords, EqualByIdWithinTheirOwnClass) {
  auto a = fromJson<PostDraft>(Json::parse(R"({"id": 5, "text": "a"})"));
  auto b = fromJson<PostDraft>(Json::parse(R"({"id": 5, "text": "b"})"));
  auto post = fromJson<Post>(Json::parse(R"({"id": 5, "blurb": "a"})"));
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_EQ(a.hashValue(), b.hashValue());
  EXPECT_FALSE(a.isEqual(&post));
  EXPECT_FALSE(post.isEqual(&a));
  b.id = 6;
  EXPECT_FALSE(a.isEqual(&b));
}

TEST(ContentSummary, StatusKeepsItsValueOnAnythingButACase) {
  struct Case {
    const char* status;
    RawSummaryStatus from;
    RawSummaryStatus expected;
  };
  using enum RawSummaryStatus;
  const Case cases[] = {
      {"2", inProgress, failed}, {"0", complete, inProgress}, {"5", inProgress, inProgress},
      {"-1", complete, complete}, {"null", complete, complete}, {R"("complete")", inProgress, inProgress},
      {"1.5", failed, failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ContentSummary s;
    // Each row sets its own starting value, so a status that was kept can be told from one that
    // fell back to the default.
    s.status = c.from;
    readInto(s, Json::parse(std::string(R"({"status": )") + c.status + "}"));
    EXPECT_EQ(s.status, c.expected);
  }
  // A new summary starts as inProgress with id 0, unlike a new Content, whose id is -1.
  EXPECT_EQ(ContentSummary().status, inProgress);
  EXPECT_EQ(ContentSummary().id, 0);
}

}  // namespace
}  // namespace lexora
