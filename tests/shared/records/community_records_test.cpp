// Departures of the subscription and community-member records from the common rules.
#include <gtest/gtest.h>

#include "round_trip.h"

#include "shared/feeds/subscriptions.h"
#include "shared/records/community.h"

namespace lexora {
namespace {

// Nested profiles are written in their own records' form.
std::string authorJson(std::int64_t id) {
  // Only the id is set, so the text shows the author's other members at their defaults, in
  // whatever form the record writes them. Tests use it both as input and as the expected output.
  Author a;
  a.id = id;
  return toJson(a).dump();
}

std::string feedJson(std::int64_t id) {
  RSSFeedProfile f;
  f.id = id;
  f.avatar_photo = "https://feed/p.png";
  return toJson(f).dump();
}

TEST(CommunityRecords, RoundTripOfEveryKey) {
  // The subscription's own id is 3 and its profile's is 7, so a reader that preferred the
  // profile's id would write 7 and fail. The boost of -2 checks that a negative number is kept.
  const std::string subscription =
      R"({"id":3,"profile_id":7,"profile":)" + authorJson(7) + R"(,"rss_feed_id":8,"rss_feed":)" + feedJson(8) +
      R"(,"is_subscribed":true,"is_favorited":false,"wants_notifications":true,"is_paid_subscriber":true,)"
      R"("subscribed_date":"2024-01-02T03:04:05Z","stats":{"last_post_date":"2024-02-01T00:00:00Z",)"
      R"("last_lexora_published_date":"2024-02-02T00:00:00Z"},"pocket_item_count":12,"instapaper_item_count":0,)"
      R"("email_forwarding_accounts":[{"id":1,"email_address":"a@x","forward_type":2}],"signal_boost_value":-2})";
  struct Row {
    const char* className;
    std::string json;
  };
  // The same subscription is checked alone and then as a list element; if only the second row
  // fails, the trouble is in the page's mapping.
  const Row rows[] = {
      {"Subscription", subscription},
      {"CommunityMembers", R"({"members":[)" + subscription + R"(],"count":40,"next":"n","previous":"p"})"},
  };
  for (const auto& row : rows) testing::expectRoundTrip(row.className, row.json);
}

// The fallback is decided after "id" has been read, by comparing the member with -1. It does not
// ask whether the key was there, so an explicit -1 is replaced by the profile's 7 while an
// unusable "id" gives 0 and blocks the fallback.
TEST(Subscription, IdFallsBackToTheProfilesOnlyWhileMinusOne) {
  struct Case {
    const char* json;
    std::int64_t id;
  };
  // The last four rows vary the profile. A null id in it reads as 0 and is passed on; a profile
  // without an id, or one that is no object, leaves -1.
  const Case cases[] = {
      {"{}", -1},
      {R"({"profile": {"id": 7}})", 7},
      {R"({"id": 5, "profile": {"id": 7}})", 5},
      {R"({"id": -1, "profile": {"id": 7}})", 7},
      {R"({"id": null, "profile": {"id": 7}})", 0},  // null sets 0, which is not -1
      {R"({"id": "5", "profile": {"id": 7}})", 0},
      {R"({"profile": {"id": null}})", 0},
      {R"({"profile": {"name": "n"}})", -1},
      {R"({"profile": null})", -1},
      {R"({"profile": 7})", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(fromJson<Subscription>(Json::parse(c.json)).id, c.id);
  }
  auto s = fromJson<Subscription>(Json::parse(R"({"profile": {"id": 7}})"));
  ASSERT_TRUE(s.profile);
  EXPECT_EQ(s.profile->id, 7);
}

TEST(Subscription, WritesTheFallbackKeyToo) {
  Subscription s;
  // Without a profile, -1 goes under "id" and under "profile.id".
  EXPECT_EQ(toJson(s)["profile"].dump(), R"({"id":-1})");

  // The fallback works on reading only: the member stays -1 and is written so, although the
  // profile says 7. The full profile now takes the place of the small object that held just the
  // id.
  s.profile.emplace().id = 7;
  auto written = toJson(s);
  EXPECT_EQ(written["id"], -1);
  EXPECT_EQ(written["profile"], OrderedJson::parse(authorJson(7)));
  // Read back, the profile's id fills the missing one.
  EXPECT_EQ(fromJson<Subscription>(Json(written)).id, 7);
}

TEST(Subscription, StatsDatesComeFromTheNestedObject) {
  struct Case {
    const char* json;
    const char* lastPost;  // "-" for none
  };
  // In the first row the quarter second is gone from the output, as dates are written to whole
  // seconds. The second row has the date at the top level, where it is not looked for.
  const Case cases[] = {
      {R"({"stats": {"last_post_date": "2024-02-01T10:00:00.250Z"}})", "2024-02-01T10:00:00Z"},
      {R"({"last_post_date": "2024-02-01T10:00:00Z"})", "-"},
      {R"({"stats": {}})", "-"},
      {R"({"stats": null})", "-"},
      {R"({"stats": {"last_post_date": "yesterday"}})", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto s = fromJson<Subscription>(Json::parse(c.json));
    auto written = toJson(s);
    // With neither date held, the writer leaves "stats" out altogether, so its presence is tested
    // before anything inside it is looked up.
    EXPECT_EQ(written.contains("stats") ? written["stats"]["last_post_date"].get<std::string>() : "-", c.lastPost);
    EXPECT_FALSE(s.last_lexora_published_date);
  }
}

TEST(Subscription, FeedIsReadAsAFeedProfile) {
  // The nested object goes through the feed profile's own mapping: "photo_url" lands in
  // avatar_photo, and is_managed ends up true even though the JSON says false.
  auto s = fromJson<Subscription>(Json::parse(R"({"rss_feed": {"id": 2, "photo_url": "p", "is_managed": false}})"));
  ASSERT_TRUE(s.rss_feed);
  EXPECT_TRUE(s.rss_feed->isRSS);
  EXPECT_TRUE(s.rss_feed->is_managed);
  EXPECT_EQ(s.rss_feed->avatar_photo, "p");
  EXPECT_EQ(s.id, -1);  // only the profile's id is a fallback
}

TEST(CommunityMembers, CountAndMembers) {
  struct Case {
    const char* json;
    std::int64_t count;
    std::size_t members;
  };
  // One element that is no object costs the whole list: the last row has a good member beside the
  // number 2, yet none is kept. A null count becomes 0, while a missing one stays -1.
  const Case cases[] = {
      {"{}", -1, 0},
      {R"({"count": null})", 0, 0},
      {R"({"members": [{"profile": {"id": 4}}, {"id": 2}], "count": 2})", 2, 2},
      {R"({"members": [{"id": 1}, 2]})", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto page = fromJson<CommunityMembers>(Json::parse(c.json));
    EXPECT_EQ(page.count, c.count);
    EXPECT_EQ(page.members.size(), c.members);
  }
  auto page = fromJson<CommunityMembers>(Json::parse(R"({"members": [{"profile": {"id": 4}}]})"));
  EXPECT_EQ(page.members.at(0).id, 4);  // each member is read by its own mapping
}

}  // namespace
}  // namespace lexora
