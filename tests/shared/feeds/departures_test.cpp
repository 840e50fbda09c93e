// Where the feed and social records depart from the common reading and writing rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/feeds/activity.h"
#include "shared/feeds/feeds.h"
#include "shared/feeds/recommendations.h"
#include "shared/feeds/social.h"
#include "shared/feeds/statistics.h"
#include "shared/feeds/subscriptions.h"
#include "shared/records/round_trip.h"

namespace lexora {
namespace {

using std::chrono::hours;

std::unique_ptr<Record> read(const std::string& className, const std::string& json) {
  const auto* c = RecordRegistry::find(className);
  EXPECT_NE(c, nullptr) << className;
  return c ? c->fromJson(Json::parse(json)) : nullptr;
}

OrderedJson written(const Record& record) {
  return static_cast<const RecordClass&>(record.objectClass()).toJson(record);
}

// The store's view of one persisted property.
store::Value property(const Record& record, std::string_view name) {
  const auto& c = record.objectClass();
  const auto& props = c.schema().properties;
  for (std::size_t i = 0; i < props.size(); ++i) {
    if (props[i].name == name) return std::move(c.values(record)[i]);
  }
  ADD_FAILURE() << "no property " << name;
  return std::monostate{};
}

std::string text(Date d) { return iso8601DateConverter().string(d); }

TEST(SingleRowRecords, FixedIdentifiers) {
  struct Case {
    const char* className;
    const char* json;
    const char* id;
    bool written;  // whether the id is written under "id"
  };
  const Case cases[] = {
      {"InboxSourcesFeed", "{}", "inbox_source_feed", true},
      {"InboxSourcesFeed", R"({"id": "abc"})", "abc", true},
      {"InboxSourcesFeed", R"({"id": 5})", "inbox_source_feed", true},
      {"InboxSourcesFeed", R"({"sources": [], "next": null, "id": null})", "inbox_source_feed", true},
      {"InboxNewslettersSourcesFeed", "{}", "inbox_newsletters_sources_feed", true},
      {"InboxNewslettersSourcesFeed", R"({"id": "abc"})", "abc", true},
      {"WriterCollectionsFeed", "{}", "writer_collections_feed", true},
      {"WriterCollectionsFeed", R"({"id": "abc"})", "abc", true},
      {"WriterCollectionsFeed", R"({"id": 7})", "writer_collections_feed", true},
      {"DetailedWritersInCollectionFeed", "{}", "detailed_writers_in_collection_feed", true},
      {"DetailedWritersInCollectionFeed", R"({"id": ["x"]})", "detailed_writers_in_collection_feed", true},
      {"YearWrapped", "{}", "year-wrapped", false},
      {"YearWrapped", R"({"id": "other"})", "year-wrapped", false},
      {"DailyReadingStats", R"({"id": "other"})", "daily_reading_stats", false},
      {"WeeklyReadingStats", R"({"id": "other", "streak_count": 2})", "weekly_reading_stats", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.className) + " " + c.json);
    auto record = read(c.className, c.json);
    const auto& schema = record->objectClass().schema();
    ASSERT_TRUE(schema.primaryKey());
    EXPECT_EQ(property(*record, schema.properties[*schema.primaryKey()].name), store::Value(std::string(c.id)));
    auto out = written(*record);
    EXPECT_EQ(out.contains("id"), c.written);
    if (c.written) {
      EXPECT_EQ(out["id"], c.id);
    }
  }
}

TEST(Feed, FeedTypeIsNeverMapped) {
  Feed feed;
  feed.raw_feedType = 3;
  readInto(feed, Json::parse(R"({"raw_feedType": 5, "id": "f"})"));
  EXPECT_EQ(feed.raw_feedType, 3);
  EXPECT_EQ(feed.id, "f");
  EXPECT_FALSE(toJson(feed).contains("raw_feedType"));
  EXPECT_EQ(fromJson<Feed>(Json::parse(R"({"raw_feedType": 5})")).raw_feedType, 0);
}

TEST(Feed, RoundupDateIsTheTimeOfMappingWithoutOneOfItsOwn) {
  platform::ManualClock clock;
  testing::ScopedRecordClock useClock(clock);
  const std::string now = text(currentDate());  // the time of mapping
  struct Case {
    const char* value;  // under "roundup_date"; nullptr for an absent key
    std::string date;
  };
  const Case cases[] = {
      {nullptr, now},
      {R"("2024-05-01T10:00:00Z")", "2024-05-01T10:00:00Z"},
      {R"("2024-05-01T10:00:00.750Z")", "2024-05-01T10:00:00Z"},
      {R"("2024-05-01T12:00:00+02:00")", "2024-05-01T10:00:00Z"},
      {R"("2024-05-01")", now},  // a calendar date alone gives no date
      {"null", now},
      {"1714557600", now},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "absent");
    auto json = c.value ? std::string(R"({"roundup_date": )") + c.value + "}" : std::string("{}");
    auto feed = fromJson<Feed>(Json::parse(json));
    clock.advance(hours(1));
    EXPECT_EQ(text(feed.roundup_date), c.date);
    EXPECT_EQ(toJson(feed)["roundup_date"], c.date);
    clock.setWallTime(platform::ManualClock::kDefaultWallTime);
  }
}

TEST(Feed, RoundupDateIsTakenWhenFirstRead) {
  platform::ManualClock clock;
  testing::ScopedRecordClock useClock(clock);
  const Date made = currentDate();

  Feed feed;  // made now, read an hour later
  clock.advance(hours(1));
  EXPECT_EQ(feed.roundup_date.get(), made + hours(1));
  clock.advance(hours(1));
  EXPECT_EQ(feed.roundup_date.get(), made + hours(1));  // kept once taken

  // Mapping reads it first, so a record just made takes the time of mapping...
  Feed mapped;
  clock.advance(hours(1));
  readInto(mapped, Json::parse("{}"));
  clock.advance(hours(1));
  EXPECT_EQ(mapped.roundup_date.get(), made + hours(3));
  // ...and a value that gives no date leaves the one it holds.
  readInto(mapped, Json::parse(R"({"roundup_date": "soon"})"));
  EXPECT_EQ(mapped.roundup_date.get(), made + hours(3));

  // Written out before any reading, it writes the time of writing.
  Feed unread;
  clock.advance(hours(1));
  EXPECT_EQ(toJson(unread)["roundup_date"], text(made + hours(5)));
}

TEST(Inviter, KeyFollowsTheProfile) {
  struct Case {
    const char* json;
    std::int64_t key;
    bool hasProfile;
  };
  const Case cases[] = {
      {R"({"inviter": {"id": 42}})", 42, true},
      {R"({"inviter": {"id": 42.9, "name": "n"}})", 42, true},
      {R"({"inviter": {}})", -1, true},
      {R"({"inviter": {"id": null}})", 0, true},
      {"{}", -1, false},
      {R"({"inviter": null})", -1, false},
      {R"({"inviter": "42"})", -1, false},
      {R"({"inviter_id": 5, "profile": {"id": 6}})", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto inviter = fromJson<Inviter>(Json::parse(c.json));
    EXPECT_EQ(inviter.inviter_id, c.key);
    EXPECT_EQ(inviter.profile.has_value(), c.hasProfile);
    // Only the profile is written, under "inviter".
    auto out = toJson(inviter);
    EXPECT_EQ(out.size(), c.hasProfile ? 1U : 0U);
    EXPECT_EQ(out.contains("inviter"), c.hasProfile);
  }

  // Every reading pass sets the key again; an absent "inviter" leaves both.
  auto inviter = fromJson<Inviter>(Json::parse(R"({"inviter": {"id": 42}})"));
  readInto(inviter, Json::parse("{}"));
  EXPECT_EQ(inviter.inviter_id, 42);
  readInto(inviter, Json::parse(R"({"inviter": {"id": 43}})"));
  EXPECT_EQ(inviter.inviter_id, 43);
  readInto(inviter, Json::parse(R"({"inviter": null})"));
  EXPECT_EQ(inviter.inviter_id, -1);

  // The store keeps the key that the profile gives, even one changed after reading.
  inviter = fromJson<Inviter>(Json::parse(R"({"inviter": {"id": 42}})"));
  inviter.profile->id = 44;
  EXPECT_EQ(property(inviter, "inviter_id"), store::Value(std::int64_t{44}));
  Inviter stored;
  Inviter::recordClass().assign(stored, Inviter::recordClass().values(inviter));
  EXPECT_EQ(stored.inviter_id, 44);
}

TEST(Block, KeyComesFromProfileIdOnly) {
  struct Case {
    const char* json;
    std::int64_t profileId;
  };
  const Case cases[] = {
      {R"({"profile_id": 7, "profile": {"id": 9}})", 7},
      {R"({"profile": {"id": 9}})", -1},
      {R"({"id": 9})", -1},
      {R"({"profile_id": null, "profile": {"id": 9}})", 0},
      {R"({"profile_id": "7"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto block = fromJson<Block>(Json::parse(c.json));
    EXPECT_EQ(block.profile_id, c.profileId);
    EXPECT_EQ(toJson(block)["profile_id"], c.profileId);
  }
}

// Integers whose default is not 0, read under the integer rule.
TEST(FeedRecords, IntegersThatStartAtMinusOne) {
  struct Row {
    const char* className;
    const char* key;
    std::int64_t start;
  };
  const Row rows[] = {
      {"SampleFollowing", "total_friends_following", -1},
      {"BlockFeed", "count", -1},
      {"Invitation", "max_uses", -1},
      {"Invitation", "num_shared", -1},
      {"Invitation", "num_claimed", -1},
      {"ActivityMessage", "recommendation_id", -1},
      {"PostMessage", "recommendation_id", -1},
      {"InvitationFeedEntry", "invitation_id", -1},
      {"EmailSenderSubscription", "email_sender_id", -1},
      {"WriterCollection", "id", 0},  // a key declared without an initial value
  };
  struct Input {
    const char* value;  // nullptr: the key is absent
    std::int64_t expected;  // kStart: the row's default
  };
  constexpr std::int64_t kStart = 1'000'000;
  const Input inputs[] = {{nullptr, kStart}, {"null", 0}, {R"("5")", 0}, {"5.9", 5}, {"-3", -3}, {"{}", 0}};
  for (const auto& row : rows) {
    for (const auto& in : inputs) {
      SCOPED_TRACE(std::string(row.className) + "." + row.key + " = " + (in.value ? in.value : "absent"));
      auto json = in.value ? std::string("{\"") + row.key + "\": " + in.value + "}" : std::string("{}");
      auto record = read(row.className, json);
      EXPECT_EQ(written(*record)[row.key], in.expected == kStart ? row.start : in.expected);
    }
  }
}

// Reads `second` onto a record read from `first`.
template <class T>
OrderedJson readTwice(const std::string& first, const std::string& second) {
  auto record = fromJson<T>(Json::parse(first));
  readInto(record, Json::parse(second));
  return toJson(record);
}

TEST(FeedRecords, OptionalAndNonOptionalEnumerations) {
  struct Row {
    const char* key;
    OrderedJson (*readTwice)(const std::string&, const std::string&);
    std::int64_t aCase;  // a raw value that names a case
    bool optional;
  };
  const Row rows[] = {
      {"display_style", &readTwice<HomeSection>, 3, false},
      {"section_type", &readTwice<HomeSection>, 5, false},
      {"action_type", &readTwice<Activity>, 17, true},
      {"invitation_type", &readTwice<Invitation>, 3, true},
      {"recommendation_type", &readTwice<Recommendation>, 1, true},
  };
  // None of these names a case of the enumerations above.
  const char* const unknown[] = {"0", "-1", "15", "16", "99", R"("3")", "null", "2.5", "true", "{}"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    auto json = [&](const std::string& value) { return std::string("{\"") + row.key + "\": " + value + "}"; };
    const std::string start = json("2");
    EXPECT_EQ(row.readTwice(start, json(std::to_string(row.aCase)))[row.key], row.aCase);
    EXPECT_EQ(row.readTwice(start, "{}")[row.key], 2);  // an absent key changes nothing
    for (const char* value : unknown) {
      SCOPED_TRACE(value);
      auto out = row.readTwice(start, json(value));
      if (row.optional) {
        EXPECT_FALSE(out.contains(row.key));
      } else {
        EXPECT_EQ(out[row.key], 2);
      }
    }
  }
}

// A stored raw value that names no case: an optional enumeration reads it as none, a
// non-optional one keeps its value.
TEST(FeedRecords, StoredEnumerationsThatNameNoCase) {
  struct Row {
    const char* className;
    const char* key;
    bool optional;
  };
  const Row rows[] = {
      {"HomeSection", "display_style", false},
      {"HomeSection", "section_type", false},
      {"Activity", "action_type", true},
      {"Invitation", "invitation_type", true},
      {"Recommendation", "recommendation_type", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    auto record = read(row.className, std::string("{\"") + row.key + "\": 2}");
    const auto& c = record->objectClass();
    auto values = c.values(*record);
    const auto& props = c.schema().properties;
    auto at = std::find_if(props.begin(), props.end(), [&](const auto& p) { return p.jsonKey == row.key; });
    ASSERT_NE(at, props.end());
    values[static_cast<std::size_t>(at - props.begin())] = std::int64_t{16};
    c.assign(*record, std::move(values));
    auto out = written(*record);
    if (row.optional) {
      EXPECT_FALSE(out.contains(row.key));
    } else {
      EXPECT_EQ(out[row.key], 2);
    }
  }
}

TEST(FeedRecords, DottedKeysBothWays) {
  struct Case {
    const char* className;
    const char* json;
    const char* key;      // the top-level key written
    const char* written;  // its written value; nullptr when left out
  };
  const Case cases[] = {
      {"ActivityObjects", R"({"object_content_list": {"title": "T", "contents": [{"id": "e"}]}})",
       "object_content_list", R"({"title":"T","contents":[{"id":"e","recommendations":[],"annotations":[]}]})"},
      {"ActivityObjects", R"({"object_content_list": {"title": 5, "contents": {}}})", "object_content_list",
       R"({"contents":[]})"},
      {"ActivityObjects", R"({"object_content_list.title": "T"})", "object_content_list", R"({"contents":[]})"},
      {"ActivityObjects", R"({"object_content_list": null, "object_message_content_list_title": "T"})",
       "object_content_list", R"({"contents":[]})"},
      {"Subscription",
       R"({"id": 1, "stats": {"last_post_date": "2024-02-01T00:00:00Z", "last_lexora_published_date": )"
       R"("2024-02-02T10:00:00.5Z"}})",
       "stats", R"({"last_post_date":"2024-02-01T00:00:00Z","last_lexora_published_date":"2024-02-02T10:00:00Z"})"},
      {"Subscription", R"({"id": 1, "stats": {"last_lexora_published_date": "2024-02-02T10:00:00Z"}})", "stats",
       R"({"last_lexora_published_date":"2024-02-02T10:00:00Z"})"},
      {"Subscription", R"({"id": 1, "stats.last_post_date": "2024-02-01T00:00:00Z", "last_post_date": )"
       R"("2024-02-01T00:00:00Z"})", "stats", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto out = written(*read(c.className, c.json));
    if (c.written) {
      EXPECT_EQ(out[c.key], OrderedJson::parse(c.written));
    } else {
      EXPECT_FALSE(out.contains(c.key));
    }
  }
  auto objects = fromJson<ActivityObjects>(Json::parse(R"({"object_content_list": {"title": "T", "contents": [{}]}})"));
  EXPECT_EQ(objects.object_message_content_list_title, "T");
  EXPECT_EQ(objects.object_message_content_list_contents.size(), 1U);
}

// Properties whose names differ from their keys: the key fills the property, a key spelled like
// the property is ignored, and writing uses the key.
TEST(FeedRecords, PropertiesNamedApartFromTheirKeys) {
  struct Row {
    const char* className;
    const char* property;
    const char* key;
  };
  const Row rows[] = {
      {"HomeSection", "sectionDescription", "description"},
      {"WriterCollection", "description_blurb", "description"},
      {"CompactFeedEntry", "publication_date", "feed_date"},
      {"WeeklyReadingStats", "days_on_streak", "streak_count"},
      {"DailyReadingStats", "streakCount", "streak_count"},
      {"DailyReadingStats", "goalSeconds", "goal_seconds"},
      {"DailyReadingStats", "readSeconds", "seconds_read"},
      {"WeekDayReadingStats", "dayIndex", "day_num"},
      {"WeekDayReadingStats", "goalSeconds", "goal_seconds"},
      {"WeekDayReadingStats", "readSeconds", "seconds_read"},
      {"YearWrapped", "wordsRead", "words_read"},
      {"YearWrapped", "authorsRead", "authors_read"},
      {"YearWrapped", "articlesRead", "articles_read"},
      {"YearWrapped", "diversityPerc", "diversity_perc"},
      {"YearWrapped", "publishersRead", "publishers_read"},
      {"YearWrapped", "topReaderPerc", "top_reader_perc"},
      {"YearWrapped", "booksReadEquiv", "books_read_equiv"},
      {"TopAuthor", "wordsRead", "words_read"},
      {"TopAuthor", "articlesRead", "articles_read"},
      {"TopPublisher", "wordsRead", "words_read"},
      {"TopPublisher", "articlesRead", "articles_read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.className) + "." + row.property);
    const auto* c = RecordRegistry::find(row.className);
    const auto* p = c->schema().find(row.property);
    ASSERT_NE(p, nullptr);
    // A value of the property's kind, as JSON and as the store sees it.
    std::string json;
    store::Value value;
    switch (p->type) {
      case store::PropertyType::Int:
        json = "37";
        value = std::int64_t{37};
        break;
      case store::PropertyType::Double:
        json = "37.5";
        value = 37.5;
        break;
      case store::PropertyType::String:
        json = R"("words")";
        value = std::string("words");
        break;
      case store::PropertyType::Date:
        json = R"("2024-01-02T03:04:05Z")";
        value = *iso8601DateConverter().date("2024-01-02T03:04:05Z");
        break;
      default: FAIL() << "no sample value for this kind";
    }
    auto viaKey = read(row.className, std::string("{\"") + row.key + "\": " + json + "}");
    EXPECT_TRUE(property(*viaKey, row.property) == value);
    EXPECT_EQ(written(*viaKey)[row.key], OrderedJson::parse(json));
    EXPECT_FALSE(written(*viaKey).contains(row.property));

    auto viaName = read(row.className, std::string("{\"") + row.property + "\": " + json + "}");
    EXPECT_TRUE(store::sameContent(*viaName, *c->make()));
  }
}

// Declaration order (the store's) and mapping order (the JSON's) differ in two records.
TEST(FeedRecords, MappingOrderApartFromDeclarationOrder) {
  struct Case {
    const char* className;
    const char* json;
    std::vector<std::string> properties;  // in declaration order
    std::vector<std::string> keys;        // in mapping order
  };
  const Case cases[] = {
      {"WeekDayReadingStats", R"({"day_num": 3, "goal_seconds": 600, "seconds_read": 30})",
       {"dayIndex", "goalSeconds", "readSeconds"}, {"goal_seconds", "seconds_read", "day_num"}},
      {"EmailSenderSubscriptionFeed", R"({"email_sender_subscriptions": [], "previous": "p", "next": "n"})",
       {"email_sender_subscriptions", "next", "previous"}, {"next", "previous", "email_sender_subscriptions"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    auto record = read(c.className, c.json);
    std::vector<std::string> properties;
    for (const auto& p : record->objectClass().schema().properties) properties.push_back(p.name);
    EXPECT_EQ(properties, c.properties);
    std::vector<std::string> keys;
    const auto out = written(*record);
    for (const auto& [key, value] : out.items()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
  }
  auto day = fromJson<WeekDayReadingStats>(Json::parse(R"({"day_num": 3, "goal_seconds": 600})"));
  EXPECT_EQ(day.dayIndex, 3);
  EXPECT_EQ(fromJson<WeekDayReadingStats>(Json::parse(R"({"goal_seconds": 600})")).dayIndex, 0);
}

TEST(PostMessage, TransientMembersAreNeverStoredOrMapped) {
  PostMessage message;
  message.id = 5;
  message.temporaryId = 3;
  message.isEditing = true;
  message.isRecommendation = true;

  for (const char* name : {"temporaryId", "isEditing", "isRecommendation"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PostMessage::recordClass().schema().find(name), nullptr);
    EXPECT_FALSE(toJson(message).contains(name));
  }
  auto read = fromJson<PostMessage>(Json::parse(R"({"temporaryId": 3, "isEditing": true, "isRecommendation": true})"));
  EXPECT_FALSE(read.temporaryId);
  EXPECT_FALSE(read.isEditing);
  EXPECT_FALSE(read.isRecommendation);
  // Through JSON or the store a message comes back with its transient members at their defaults.
  auto viaJson = fromJson<PostMessage>(Json(toJson(message)));
  EXPECT_FALSE(viaJson.isEditing);
  PostMessage viaStore;
  PostMessage::recordClass().assign(viaStore, PostMessage::recordClass().values(message));
  EXPECT_EQ(viaStore.id, 5);
  EXPECT_FALSE(viaStore.temporaryId);
  EXPECT_FALSE(viaStore.isEditing);
  EXPECT_FALSE(viaStore.isRecommendation);
}

TEST(ContactsMatchObject, PhoneHashIsKeptAsItComes) {
  struct Case {
    const char* value;
    bool kept;  // else absent
  };
  const Case cases[] = {
      {R"(" AbC+/9= ")", true}, {R"("ABCDEF")", true}, {R"("")", true}, {R"("\u00e9\n")", true},
      {"42", false},            {"null", false},       {"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto match = fromJson<ContactsMatchObject>(Json::parse(std::string(R"({"phone_hash": )") + c.value + "}"));
    if (!c.kept) {
      EXPECT_FALSE(match.phone_hash);
      EXPECT_FALSE(toJson(match).contains("phone_hash"));
      continue;
    }
    const auto asItCame = Json::parse(c.value).get<std::string>();
    EXPECT_EQ(match.phone_hash, asItCame);
    EXPECT_EQ(toJson(match)["phone_hash"], asItCame);
  }
}

TEST(EmailSenderSubscription, SubscribedDateGoesThroughTheDateTransform) {
  struct Case {
    const char* value;
    const char* date;  // nullptr: absent
  };
  const Case cases[] = {
      {R"("2024-01-02T03:04:05Z")", "2024-01-02T03:04:05Z"},
      {R"("2024-01-02T03:04:05.250Z")", "2024-01-02T03:04:05Z"},
      {R"("2024-01-02")", nullptr},
      {"1704164645", nullptr},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto s = fromJson<EmailSenderSubscription>(Json::parse(std::string(R"({"subscribed_date": )") + c.value + "}"));
    auto out = toJson(s);
    if (c.date) {
      ASSERT_TRUE(s.subscribed_date);
      EXPECT_EQ(text(*s.subscribed_date), c.date);
      EXPECT_EQ(out["subscribed_date"], c.date);
    } else {
      EXPECT_FALSE(s.subscribed_date);
      EXPECT_FALSE(out.contains("subscribed_date"));
    }
  }
  // An answer without the key leaves the date it holds.
  auto s = fromJson<EmailSenderSubscription>(Json::parse(R"({"subscribed_date": "2024-01-02T03:04:05Z"})"));
  readInto(s, Json::parse(R"({"is_subscribed": true})"));
  EXPECT_EQ(text(*s.subscribed_date), "2024-01-02T03:04:05Z");
}

}  // namespace
}  // namespace lexora
