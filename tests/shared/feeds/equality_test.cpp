// Equality of the feed and social records: the class first, then the one key property; records
// without equality of their own are equal only to themselves. Equal records hash alike.
#include <gtest/gtest.h>

#include <string>

#include "shared/feeds/activity.h"
#include "shared/feeds/feeds.h"
#include "shared/feeds/recommendations.h"
#include "shared/feeds/social.h"
#include "shared/feeds/subscriptions.h"
#include "shared/records/round_trip.h"

namespace lexora {
namespace {

std::unique_ptr<Record> read(const char* className, const char* json) {
  const auto* c = RecordRegistry::find(className);
  EXPECT_NE(c, nullptr) << className;
  return c->fromJson(Json::parse(json));
}

TEST(FeedRecordEquality, ClassThenKey) {
  struct Case {
    const char* aClass;
    const char* a;
    const char* bClass;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      // Equal by `id` within the class.
      {"FeedEntry", R"({"id": "e", "content": {"id": 1}})", "FeedEntry", R"({"id": "e", "content": {"id": 2}})", true},
      {"FeedEntry", R"({"id": "e"})", "FeedEntry", R"({"id": "E"})", false},
      {"FeedEntry", R"({"id": "e"})", "HomeEntry", R"({"id": "e"})", false},
      {"AuthorFeedEntry", R"({"id": 1, "next": "a"})", "AuthorFeedEntry", R"({"id": 1})", true},
      {"CompactFeedEntry", "{}", "CompactFeedEntry", "{}", true},
      {"CompactFeedEntry", R"({"id": 1})", "CompactFeedEntry", R"({"id": 2})", false},
      {"ActivityFeedEntry", R"({"id": "a", "activity": {}})", "ActivityFeedEntry", R"({"id": "a"})", true},
      {"Activity", R"({"id": 3, "seen": true})", "Activity", R"({"id": 3})", true},
      {"Activity", R"({"id": 3})", "ActivityMessage", R"({"id": 3})", false},
      {"ActivityMessage", R"({"id": 3, "text": "a"})", "ActivityMessage", R"({"id": 3, "text": "b"})", true},
      {"Recommendation", R"({"id": 4, "blurb": "a"})", "Recommendation", R"({"id": 4, "blurb": "b"})", true},
      {"Recommendation", R"({"id": 4})", "PostMessage", R"({"id": 4})", false},
      {"PostMessage", R"({"id": 4, "text": "a"})", "PostMessage", R"({"id": 4, "text": "b"})", true},
      {"PostMessage", R"({"id": 4})", "AuthorLastSeen", R"({"id": 4})", false},
      {"AuthorLastSeen", R"({"id": 4})", "AuthorLastSeen", R"({"id": 4, "last_seen_date": "2024-01-01T00:00:00Z"})",
       true},
      {"Feedback", R"({"id": 12})", "Feedback", R"({"id": 12.5})", true},
      {"Feedback", R"({"id": 12})", "Invitation", R"({"id": 12})", false},
      {"Invitation", R"({"id": 1, "invite_code": "A"})", "Invitation", R"({"id": 1, "invite_code": "B"})", true},
      {"Invitation", R"({"id": 1})", "InvitationFeedEntry", R"({"id": 1})", false},
      // By `profile_id`, never `id`.
      {"Block", R"({"id": 1, "profile_id": 7})", "Block", R"({"id": 2, "profile_id": 7})", true},
      {"Block", R"({"id": 1, "profile_id": 7})", "Block", R"({"id": 1, "profile_id": 8})", false},
      // By the optional `url`: two absent URLs are equal.
      {"WelcomeActivity", "{}", "WelcomeActivity", "{}", true},
      {"WelcomeActivity", "{}", "WelcomeActivity", R"({"url": "u"})", false},
      {"WelcomeActivity", R"({"url": "u"})", "WelcomeActivity", R"({"url": "u"})", true},
      {"WelcomeActivity", R"({"url": "u"})", "WelcomeActivity", R"({"url": "v"})", false},
      // By the profile's `id`; without a profile, only to itself.
      {"Inviter", R"({"inviter": {"id": 5, "name": "a"}})", "Inviter", R"({"inviter": {"id": 5, "name": "b"}})", true},
      {"Inviter", R"({"inviter": {"id": 5}})", "Inviter", R"({"inviter": {"id": 6}})", false},
      {"Inviter", "{}", "Inviter", "{}", false},
      {"Inviter", R"({"inviter": {"id": -1}})", "Inviter", "{}", false},
      {"Inviter", "{}", "Inviter", R"({"inviter": {"id": -1}})", false},
      {"Inviter", R"({"inviter": {"id": 5}})", "Author", R"({"id": 5})", false},
      // No equality of their own: distinct objects with equal contents are unequal.
      {"ActivityObjects", "{}", "ActivityObjects", "{}", false},
      {"InvitationFeedEntry", R"({"id": 1})", "InvitationFeedEntry", R"({"id": 1})", false},
      {"Feed", R"({"id": "f"})", "Feed", R"({"id": "f"})", false},
      {"HomeEntry", R"({"id": "h"})", "HomeEntry", R"({"id": "h"})", false},
      {"SampleFollowing", R"({"id": 1})", "SampleFollowing", R"({"id": 1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aClass) + c.a + " vs " + c.bClass + c.b);
    auto a = read(c.aClass, c.a);
    auto b = read(c.bClass, c.b);
    EXPECT_EQ(a->isEqual(b.get()), c.equal);
    EXPECT_EQ(b->isEqual(a.get()), c.equal);
    if (c.equal) {
      EXPECT_EQ(a->hashValue(), b->hashValue());
    }
  }
}

TEST(FeedRecordEquality, EveryRecordEqualsItselfAndNothingMissing) {
  for (const auto* c : RecordRegistry::all()) {
    SCOPED_TRACE(c->schema().name);
    auto record = c->fromJson(Json::object());
    const auto* r = static_cast<const Record*>(record.get());
    EXPECT_TRUE(r->isEqual(r));
    EXPECT_FALSE(r->isEqual(nullptr));
    // A second record read from the same JSON is another object; where the class compares by
    // value it is equal, and equal records hash alike.
    auto twin = c->fromJson(Json::object());
    const auto* t = static_cast<const Record*>(twin.get());
    EXPECT_EQ(t->isEqual(r), r->isEqual(t));
    if (r->isEqual(t)) {
      EXPECT_EQ(r->hashValue(), t->hashValue());
    }
  }
}

TEST(FeedRecordEquality, InviterHashFollowsTheProfileNotTheStoredKey) {
  auto a = fromJson<Inviter>(Json::parse(R"({"inviter": {"id": 5}})"));
  auto b = fromJson<Inviter>(Json::parse(R"({"inviter": {"id": 6}})"));
  b.profile->id = 5;  // changed after reading: the key still says 6
  EXPECT_EQ(b.inviter_id, 6);
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_EQ(a.hashValue(), b.hashValue());
}

}  // namespace
}  // namespace lexora
