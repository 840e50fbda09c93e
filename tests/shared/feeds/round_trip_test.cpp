// One fixture per family of feed and social records: a JSON object holding every key of each
// class reads and writes back to the same text and survives the store's value access.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shared/feeds/activity.h"
#include "shared/feeds/feeds.h"
#include "shared/feeds/recommendations.h"
#include "shared/feeds/search.h"
#include "shared/feeds/social.h"
#include "shared/feeds/statistics.h"
#include "shared/feeds/subscriptions.h"
#include "shared/records/round_trip.h"

namespace lexora {
namespace {

// Nested core records, written in their own records' form, stand in the fixtures as "@name".
const std::map<std::string, std::string>& nested() {
  // Built once, on the first call, by a lambda that runs when the static is initialised; later
  // calls reuse the same map. Each value is the text toJson gives for a small record, so a change
  // to how Author or Like is written reaches the fixtures without editing them.
  static const std::map<std::string, std::string> forms = [] {
    // The author is filled first because the like, the group and the subscription below each take
    // it as their profile, and assignment copies it as it is at that moment.
    Author author;
    author.id = 7;
    author.name = "Ada";
    Content content;
    content.id = 9;
    content.title = "Title";
    Like like;
    like.id = 4;
    like.author = author;
    like.created_date = iso8601DateConverter().date("2024-01-02T03:04:05Z");
    Annotation annotation;
    annotation.id = 11;
    annotation.text = "passage";
    AnnotationGroup group;
    group.id = "g";
    group.profile = author;
    // The vector keeps a copy, so the annotation's id and text must be set before this call.
    group.annotations.push_back(annotation);
    Subscription subscription;
    subscription.id = 3;
    subscription.profile = author;
    // The marks are stored without quotes; expand adds them when it searches.
    return std::map<std::string, std::string>{
        {"@author", toJson(author).dump()},         {"@content", toJson(content).dump()},
        {"@like", toJson(like).dump()},             {"@annotation", toJson(annotation).dump()},
        {"@group", toJson(group).dump()},           {"@subscription", toJson(subscription).dump()},
    };
  }();
  return forms;
}

// Replaces each mark that is a complete JSON string with the object it stands for: the string
// "@author" together with its quotes gives way to the author's object, so the result is still
// valid JSON. Including the quotes keeps a mark from matching inside a longer string. The forms
// come from toJson and hold no marks themselves, so the order in which the map is walked does not
// matter.
std::string expand(std::string text) {
  for (const auto& [mark, json] : nested()) {
    const std::string quoted = "\"" + mark + "\"";
    // The search resumes just past the inserted object, so the new text is not scanned again for
    // the same mark. If a mark is found at 10 and its object is 40 characters long, the next
    // search starts at 50.
    for (auto at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + json.size())) {
      text.replace(at, quoted.size(), json);
    }
  }
  return text;
}

// The text is a std::string, not a literal, because most rows are joined at run time from the
// constants below.
struct RoundTripRow {
  const char* className;
  std::string json;  // every key, in mapping order, as the record writes it
};

// Marks are expanded here, when a test runs, and not where the constants are defined. Building the
// constants therefore joins plain text only, and no record is written during static
// initialisation.
void expectRoundTrips(const std::vector<RoundTripRow>& rows) {
  for (const auto& row : rows) testing::expectRoundTrip(row.className, expand(row.json));
}

// These strings are initialised from top to bottom, so a fixture must stand below every other
// fixture it embeds. This one is used by kRecommendation; moved under it, it would still be empty
// when the two are joined.
const std::string kPostMessage =
    R"({"id":5,"recommendation_id":4,"text":"hi","created_date":"2024-01-02T03:04:05Z",)"
    R"("edited_date":"2024-01-03T00:00:00Z","deleted_date":"2024-01-04T00:00:00Z","likes":["@like"],)"
    R"("is_liked":true,"author":"@author"})";
// Holds a complete post message in its list, so a round trip of the recommendation also exercises
// the nested record's mapping. The text has no spaces between tokens because it is compared with
// what the record writes.
const std::string kRecommendation =
    R"({"id":4,"content_id":9,"blurb":"worth it","twitter_tweet_id":"t1","twitter_url":"https://t/1",)"
    R"("recommended_date":"2024-01-02T03:04:05Z","recommender":"@author","recommendation_type":2,)"
    R"("likes":["@like"],"is_liked":true,"messages":[)" + kPostMessage + "]}";
const std::string kCompactFeedEntry =
    R"({"id":3,"feed_dirty_date":"2024-01-02T03:04:05Z","feed_date":"2024-01-01T00:00:00Z"})";
const std::string kAuthorFeedEntry = R"({"id":2,"author":"@author","last_post_date":"2024-01-02T03:04:05Z",)"
                                     R"("next":"n","previous":"p","feed":[)" + kCompactFeedEntry + "]}";
// The pinned flag is false on purpose to be seen in the output: a false flag is written, not left
// out as an absent optional is.
const std::string kFeedEntry = R"({"id":"e1","content":"@content","recommendations":[)" + kRecommendation +
                               R"(],"annotations":["@group"],"is_pinned":false})";
const std::string kHomeEntry = R"({"id":"h1","content":"@content","label":"New"})";
// Nests the entry shape twice over, once as home entries in a list and once as a single feed entry
// under source_item, which itself carries a recommendation with its message.
const std::string kHomeSection = R"({"id":"s1","title":"T","description":"D","display_style":3,"section_type":5,)"
                                 R"("collection_id":12,"entries":[)" + kHomeEntry + R"(],"source_item":)" +
                                 kFeedEntry + "}";
// Much like kPostMessage, but here the author comes before the likes, while there it comes last.
// The order belongs to each record's mapping, so the two texts cannot be shared or sorted alike.
const std::string kActivityMessage =
    R"({"id":1,"recommendation_id":2,"text":"t","created_date":"2024-01-02T03:04:05Z",)"
    R"("edited_date":"2024-01-03T00:00:00Z","deleted_date":"2024-01-04T00:00:00Z","author":"@author",)"
    R"("likes":["@like"],"is_liked":true})";
const std::string kWelcome = R"({"url":"https://lexora.app/welcome"})";
// Fills every object slot at once. The two annotation lists differ in length, one group under
// object_post_content_annotations and two under object_content_annotations, so a mapping that
// crossed these keys would change the text and fail.
const std::string kActivityObjects =
    R"({"annotation":"@annotation","object_profile":"@author","object_post":)" + kRecommendation +
    R"(,"object_post_content":"@content","object_message":)" + kActivityMessage +
    R"(,"object_message_recommendation":)" + kRecommendation +
    R"(,"object_message_recommendation_content":"@content","object_content_list":{"title":"List",)"
    R"("contents":[)" + kFeedEntry + R"(]},"object_post_content_annotations":["@group"],)"
    R"("object_content_annotations":["@group","@group"],"object_annotation_content":"@content",)"
    R"("object_content":"@content","object_welcome":)" + kWelcome + "}";
const std::string kActivity = R"({"id":9,"created_date":"2024-01-02T03:04:05Z","seen":true,"action_type":17,)"
                              R"("actors":["@author"],"objects":[)" + kActivityObjects + "]}";
const std::string kActivityFeedEntry = R"({"id":"a1","activity":)" + kActivity + "}";
const std::string kWriterCollection =
    R"({"id":3,"name":"Essayists","avatar_photo":"https://a/p.png","description":"d","sources":["@subscription"]})";
const std::string kEmailSender =
    R"({"id":3,"email_address":"news@x.org","name":"News","author":"@author","publisher":"@author"})";
const std::string kEmailSenderSubscription = R"({"id":1,"email_sender_id":3,"email_sender":)" + kEmailSender +
                                             R"(,"is_subscribed":true,"subscribed_date":"2024-01-02T03:04:05Z"})";
const std::string kSample = R"({"id":4,"sample_friends_following":["@author","@author"],"total_friends_following":12})";
const std::string kBlock =
    R"({"id":1,"profile_id":7,"profile":"@author","is_blocked":true,"blocked_date":"2024-01-02T03:04:05Z"})";
const std::string kInvitationFeedEntry =
    R"({"id":2,"invitee":"@author","created_date":"2024-01-02T03:04:05Z","invitation_id":1})";
// The hash has a space at each end and the characters plus, slash and equals. It comes back
// unchanged only if nothing trims, escapes or normalises it.
const std::string kContactsMatchObject = R"({"phone_hash":" AbC+/9= ","profile":"@author"})";
// Serves both TopAuthor and TopPublisher, which are written with the same keys in the same order;
// a key added to just one of them needs a fixture of its own.
const std::string kTop = R"({"words_read":1200,"articles_read":3,"profile":"@author"})";
const std::string kWeekDay = R"({"goal_seconds":600,"seconds_read":30,"day_num":2})";

TEST(FeedRecordsRoundTrip, RecommendationsAndPostMessages) {
  expectRoundTrips({
      {"PostMessage", kPostMessage},
      {"AuthorLastSeen", R"({"id":7,"last_seen_date":"2024-01-02T03:04:05Z"})"},
      {"Recommendation", kRecommendation},
  });
}

// Goes from the innermost record to the outermost, so when a nested mapping breaks, the first
// failing row is the record at fault and the later ones follow from it. In the Feed row
// archive_count is 0, which must be written like any other number.
TEST(FeedRecordsRoundTrip, FeedsAndHomeFeed) {
  expectRoundTrips({
      {"CompactFeedEntry", kCompactFeedEntry},
      {"AuthorFeedEntry", kAuthorFeedEntry},
      {"FeedEntry", kFeedEntry},
      {"Feed", R"({"id":"f","feed":[)" + kFeedEntry + R"(],"next":"n","previous":"p","current_profile":"@author",)"
                   R"("author_feeds":[)" + kAuthorFeedEntry +
                   R"(],"queue_count":3,"archive_count":0,"roundup_date":"2024-01-02T03:04:05Z"})"},
      {"HomeEntry", kHomeEntry},
      {"HomeSection", kHomeSection},
      {"HomeFeed", R"({"id":"home","sections":[)" + kHomeSection + "]}"},
  });
}

// Each row wraps the one before it, from a message up to a page of the feed. One changed key in
// ActivityMessage therefore fails the rows above it too, and its text must be corrected in
// kActivityMessage alone.
TEST(FeedRecordsRoundTrip, Activity) {
  expectRoundTrips({
      {"ActivityMessage", kActivityMessage},
      {"WelcomeActivity", kWelcome},
      {"ActivityObjects", kActivityObjects},
      {"Activity", kActivity},
      {"ActivityFeedEntry", kActivityFeedEntry},
      {"ActivityFeed", R"({"id":"page","activities":[)" + kActivityFeedEntry + R"(],"next":"n","previous":"p"})"},
  });
}

TEST(FeedRecordsRoundTrip, Search) {
  expectRoundTrips({
      {"Search", R"({"profile_results":["@subscription"],"content_results":[)" + kFeedEntry +
                     R"(],"next":"n","previous":"p"})"},
  });
}

// Some pages here leave out next or previous, which shows that each cursor is dropped by itself
// when it has no value. An empty list behaves differently: "sources" stays in the text as an empty
// array.
TEST(FeedRecordsRoundTrip, SourcePagesWriterCollectionsAndEmailSenders) {
  expectRoundTrips({
      {"InboxSourcesFeed", R"({"id":"inbox_source_feed","sources":["@subscription"],"next":"n","previous":"p"})"},
      {"InboxNewslettersSourcesFeed", R"({"id":"other","sources":[],"next":"n"})"},
      {"WriterCollection", kWriterCollection},
      {"WriterCollectionsFeed", R"({"id":"writer_collections_feed","writer_collections":[)" + kWriterCollection +
                                    R"(],"next":"n","previous":"p"})"},
      {"DetailedWritersInCollectionFeed",
       R"({"id":"detailed_writers_in_collection_feed","sources":["@subscription"],"previous":"p"})"},
      {"EmailSender", kEmailSender},
      {"EmailSenderSubscription", kEmailSenderSubscription},
      {"EmailSenderSubscriptionFeed",
       R"({"next":"n","previous":"p","email_sender_subscriptions":[)" + kEmailSenderSubscription + "]}"},
  });
}

// Lists are given two equal elements in places, such as the samples and the contact matches, so a
// reader that dropped repeats or kept just the first would be caught. The zero in num_shared must
// be written as well.
TEST(FeedRecordsRoundTrip, Social) {
  expectRoundTrips({
      {"SampleFollowing", kSample},
      {"FriendsFollowing", R"({"social_proof":[)" + kSample + "," + kSample + "]}"},
      {"Inviter", R"({"inviter":"@author"})"},
      {"WaitlistResponse", R"({"success":true,"has_active_account":false,"already_on_waitlist":true})"},
      {"Block", kBlock},
      {"BlockFeed", R"({"blocks":[)" + kBlock + R"(],"count":1,"next":"n","previous":"p"})"},
      {"Feedback", R"({"id":12})"},
      {"Invitation", R"({"id":1,"created_date":"2024-01-02T03:04:05Z","invitation_type":3,"invite_code":"C0DE",)"
                     R"("invite_url":"https://lexora.app/i/C0DE","max_uses":5,"num_shared":0,"num_claimed":2})"},
      {"InvitationFeedEntry", kInvitationFeedEntry},
      {"InvitationFeed",
       R"({"id":"credits","invitation_credits":[)" + kInvitationFeedEntry + R"(],"next":"n","previous":"p"})"},
      {"ContactsMatchObject", kContactsMatchObject},
      {"ContactsMatch", R"({"contact_matches":[)" + kContactsMatchObject + "," + kContactsMatchObject + "]}"},
  });
}

// The fractions 37.5, 0.25 and 87.5 have exact binary forms, so they print the same digits after
// reading. A value such as 0.1 could come back with different digits if the member were held in
// single precision.
TEST(FeedRecordsRoundTrip, Statistics) {
  expectRoundTrips({
      {"TopAuthor", kTop},
      {"TopPublisher", kTop},
      {"YearWrapped", R"({"words_read":1,"authors_read":2,"articles_read":3,"diversity_perc":37.5,)"
                      R"("publishers_read":4,"top_reader_perc":0.25,"books_read_equiv":5,"top_authors":[)" +
                          kTop + R"(],"top_publishers":[)" + kTop + "]}"},
      {"DailyReadingStats", R"({"goal_seconds":600,"seconds_read":900,"streak_count":4})"},
      {"WeekDayReadingStats", kWeekDay},
      {"WeeklyReadingStats", R"({"seconds_read_this_week":1,"seconds_read_last_week":2,"streak_count":3,)"
                             R"("daily_stats":[)" + kWeekDay + "," + kWeekDay + R"(],"percentile":87.5})"},
  });
}

}  // namespace
}  // namespace lexora
