// Departures of the profile records from the common rules.
#include <gtest/gtest.h>

#include "shared/records/profiles.h"

namespace lexora {
namespace {

// The member's name and its key differ: "description" is read and written, while a
// "description_text" key in the input is ignored and does not appear in the output.
TEST(Author, DescriptionIsMappedUnderItsOwnKey) {
  auto a = fromJson<Author>(Json::parse(R"({"description": "d", "description_text": "ignored"})"));
  EXPECT_EQ(a.description_text, "d");
  auto j = toJson(a);
  EXPECT_EQ(j["description"], "d");
  EXPECT_FALSE(j.contains("description_text"));
  // Mapped right after "email", out of declaration order.
  a.email = "e@x";
  std::vector<std::string> keys;
  // The written object needs a name of its own, because items() only refers to it and a temporary
  // would be gone while the loop runs.
  auto written = toJson(a);
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  auto email = std::find(keys.begin(), keys.end(), "email");
  // This must stop the test on failure, since the next line steps past the iterator and reads
  // through it.
  ASSERT_NE(email, keys.end());
  EXPECT_EQ(*(email + 1), "description");
}

// The flag lives in memory only. Input cannot turn it on, and a record that has it set loses it
// when written and read back.
TEST(Author, IsRSSIsNeverReadNorWritten) {
  auto a = fromJson<Author>(Json::parse(R"({"isRSS": true})"));
  EXPECT_FALSE(a.isRSS);
  a.isRSS = true;
  EXPECT_FALSE(toJson(a).contains("isRSS"));
}

// Codes 0, 1 and 2 name a type. Other numbers, a quoted "1" and null leave the type absent instead
// of falling back to user.
TEST(Author, ProfileTypeTable) {
  for (auto [json, expected] : {std::pair{"1", "publisher"}, {"0", "user"}, {"2", "newsletter"}, {"5", "-"},
                                {"-1", "-"}, {"3", "-"}, {"\"1\"", "-"}, {"null", "-"}}) {
    SCOPED_TRACE(json);
    auto a = fromJson<Author>(Json::parse(std::string(R"({"profile_type": )") + json + "}"));
    // The absent case must be tested first, because the later branches dereference the optional.
    // The last branch reports any remaining value as "user".
    const char* got = !a.profile_type                              ? "-"
                      : *a.profile_type == ProfileType::publisher  ? "publisher"
                      : *a.profile_type == ProfileType::newsletter ? "newsletter"
                                                                   : "user";
    EXPECT_STREQ(got, expected);
  }
}

// The text lists its keys in the order in which the record writes them, and it holds the false
// flags too, since those are written as well. A key missing here but written by toJson would fail
// the comparison.
TEST(Author, NestedAccountsAndListsRoundTrip) {
  const char* text = R"({"id":3,"account_id":4,"first_name":"Ada","description":"about","is_primary":true,)"
                     R"("is_managed":false,"description_links":[{"id":1,"link_type":2,"title":"t"}],)"
                     R"("has_profile_card":true,"profile_card_url":"https://card","push_enabled":false,)"
                     R"("twitter_account":{"id":9,"twitter_user_name":"ada"},"signup_complete":true,)"
                     R"("was_verified":false,"has_imported_contacts":false,"is_staff":false,"follow_count":10,)"
                     R"("follower_count":20,"handles":[{"handle":"ada","created_date":"2024-01-02T03:04:05Z",)"
                     R"("is_available":true,"is_valid":true}],"communities":[{"id":5,"name":"c"}],)"
                     R"("profile_type":2,"readwise_account":{"id":1,"ingest_complete":true,"import_type":3},)"
                     R"("kindle_account":{"id":2,"ingest_complete":false,"import_type":0},)"
                     R"("article_tutorial_seen":false,"has_connected_extension":true,"gradient_end":"#fff"})";
  auto a = fromJson<Author>(Json::parse(text));
  // Comparing ordered JSON checks the order of keys as well as their values, so moving a mapping
  // in the record breaks this line.
  EXPECT_EQ(toJson(a), OrderedJson::parse(text));
  EXPECT_EQ(a.communities.at(0).name, "c");
  EXPECT_TRUE(a.readwise_account->ingest_complete);
  // An account that is not in the input stays absent and adds no key to the output.
  EXPECT_FALSE(a.google_account);
}

// Both flags are set on construction, and reading "is_managed": false does not clear the first, so
// a feed stays managed whatever the input says.
TEST(RSSFeedProfile, IsAlwaysManagedAndMarkedAsFeed) {
  RSSFeedProfile fresh;
  EXPECT_TRUE(fresh.is_managed);
  EXPECT_TRUE(fresh.isRSS);
  auto feed = fromJson<RSSFeedProfile>(Json::parse(R"({"id": 1, "is_managed": false, "entries_per_day": 2.5})"));
  EXPECT_TRUE(feed.is_managed);
  EXPECT_TRUE(feed.isRSS);
  EXPECT_FLOAT_EQ(feed.entries_per_day, 2.5F);
  // What it writes says what it holds.
  EXPECT_EQ(toJson(feed)["is_managed"], true);
}

// Two keys feed one avatar, and "photo_url" is applied second. It therefore wins over
// "avatar_photo" when both are given, and a null there clears the avatar just read. Only when the
// key is missing does "a" survive.
TEST(RSSFeedProfile, PhotoUrlIsReadAfterTheAvatar) {
  struct Case {
    const char* json;
    const char* avatar;
  };
  const Case cases[] = {
      {R"({"avatar_photo": "a", "photo_url": "p"})", "p"},
      {R"({"avatar_photo": "a", "photo_url": null})", "-"},
      {R"({"avatar_photo": "a"})", "a"},
      {R"({"photo_url": "p"})", "p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto feed = fromJson<RSSFeedProfile>(Json::parse(c.json));
    EXPECT_EQ(feed.avatar_photo.value_or("-"), c.avatar);
  }
  // Writing puts the single avatar under both keys, so reading the result back gives the same
  // avatar.
  RSSFeedProfile feed;
  feed.avatar_photo = "a";
  auto j = toJson(feed);
  EXPECT_EQ(j["avatar_photo"], "a");
  EXPECT_EQ(j["photo_url"], "a");
}

// Equality goes by id and ignores the name. It is not symmetric: an Author accepts a feed with the
// same id, but the feed refuses a plain Author, so the side that asks matters. Unrelated classes
// with the same id are unequal both ways, and a null pointer gives false.
TEST(Equality, ByIdentifierAndOneSidedAcrossDerivedClasses) {
  Author a;
  a.id = 1;
  a.name = "x";
  Author b;
  b.id = 1;
  b.name = "y";
  RSSFeedProfile feed;
  feed.id = 1;
  Community community;
  community.id = 1;
  Community other;
  other.id = 1;
  other.name = "n";

  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_TRUE(a.isEqual(&feed));
  EXPECT_FALSE(feed.isEqual(&a));
  EXPECT_FALSE(a.isEqual(nullptr));
  EXPECT_TRUE(community.isEqual(&other));
  EXPECT_FALSE(community.isEqual(&a));
  EXPECT_FALSE(a.isEqual(&community));
  EXPECT_EQ(a.hashValue(), b.hashValue());
  b.id = 2;
  EXPECT_FALSE(a.isEqual(&b));

  // Records without equality are equal only to themselves.
  TwitterAccount t1;
  TwitterAccount t2;
  // The two accounts hold the same default contents, so only identity can make the first check
  // true and the second false.
  EXPECT_TRUE(t1.isEqual(&t1));
  EXPECT_FALSE(t1.isEqual(&t2));
}

// The compound key takes no part in JSON, neither read nor written. For link_type, null and a
// missing key differ: null gives 0, while a missing key leaves the default -1.
TEST(ProfileParts, Departures) {
  auto link = fromJson<DescriptionLink>(Json::parse(R"({"compoundKey": "k", "link_type": null})"));
  EXPECT_EQ(link.compoundKey, "");
  EXPECT_EQ(link.link_type, 0);
  link.compoundKey = "set";
  EXPECT_FALSE(toJson(link).contains("compoundKey"));
  EXPECT_EQ(fromJson<DescriptionLink>(Json::object()).link_type, -1);

  // A numeric user id is not converted; the member stays absent.
  auto twitter = fromJson<TwitterAccount>(Json::parse(R"({"twitter_user_id": 12345})"));
  EXPECT_FALSE(twitter.twitter_user_id);

  EXPECT_EQ(enumFromRaw<ProfileType>(2), ProfileType::newsletter);
  EXPECT_FALSE(enumFromRaw<ProfileType>(3));
  EXPECT_FALSE(enumFromRaw<ProfileType>(-1));
}

// The list of cases keeps declaration order, with luna first, while comparing two voices uses
// their raw values. Sorting therefore moves luna to fourth place, behind sirius, orion and nova.
TEST(Enumerations, CasesInDeclarationOrderOrderedByRawValue) {
  auto cases = allCases<TTSVoice>();
  EXPECT_EQ(cases.front(), TTSVoice::luna);
  // The cases are copied so that sorting leaves the list given by allCases alone.
  std::vector<TTSVoice> sorted(cases.begin(), cases.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<TTSVoice>{TTSVoice::sirius, TTSVoice::orion, TTSVoice::nova, TTSVoice::luna,
                                           TTSVoice::polaris, TTSVoice::shuffle}));
  // Raw values may have gaps: 0, 3 and 10 belong to no voice, so the lookup must return empty and
  // not the nearest case.
  for (std::int64_t raw : {0, 3, 10}) EXPECT_FALSE(enumFromRaw<TTSVoice>(raw)) << raw;
  EXPECT_EQ(enumFromRaw<EmailForwardType>(2), EmailForwardType::gmailSync);
  EXPECT_FALSE(enumFromRaw<EmailForwardType>(0));
  EXPECT_FALSE(enumFromRaw<EmailForwardType>(3));
}

// The keys of the base class and those of the user share one flat object. The input already holds
// the empty lists and the -1 counts, because the expected output is this same text with two values
// changed.
TEST(CurrentUser, ReadsAuthorThenItsOwnAndWritesEverythingBack) {
  const char* text = R"({"id":8,"account_id":2,"uuid":"U-1","is_primary":false,"is_managed":false,)"
                     R"("description_links":[],"has_profile_card":false,"push_enabled":true,"signup_complete":true,)"
                     R"("was_verified":false,"has_imported_contacts":false,"is_staff":false,"follow_count":-1,)"
                     R"("follower_count":-1,"handles":[],"communities":[],"article_tutorial_seen":true,)"
                     R"("has_connected_extension":false,"signup_complete_date":"2024-01-02T03:04:05.678Z",)"
                     R"("date_joined":"2023-01-01T00:00:00Z","is_email_verified":true,"timezone":"Europe/Paris",)"
                     R"("locale":"fr","auth_provider":"apple","has_password":false,"is_premium":true,)"
                     R"("premium_expiry_date":"2025-01-01T00:00:00Z","email_forwarding_accounts":[)"
                     R"({"id":1,"email_address":"a@x","forward_type":1},{"id":2,"forward_type":2}],)"
                     R"("email_forwarding_address_subs":"s@x","email_forwarding_enabled":true,)"
                     R"("default_highlight_scope":2,"has_saved_from_web_extension":"yes","tts_voice":4,)"
                     R"("reading_goal":"10","referral_token":"r"})";
  auto user = fromJson<CurrentUser>(Json::parse(text));
  EXPECT_EQ(user.uuid, "U-1");
  EXPECT_TRUE(user.push_enabled);
  EXPECT_EQ(user.tts_voice, TTSVoice::sirius);
  // The size is asserted first so that indexing the second account below stays within the list.
  ASSERT_EQ(user.email_forwarding_accounts.size(), 2U);
  EXPECT_EQ(user.email_forwarding_accounts[1].forward_type, EmailForwardType::gmailSync);
  // The string "yes" is not taken as a boolean, so the flag keeps false.
  EXPECT_FALSE(user.has_saved_from_web_extension);

  auto written = toJson(user);
  // Written back: the fraction of a second is dropped, the string flag stays false, and the
  // statement order puts Author's keys before the user's own.
  auto expected = OrderedJson::parse(text);
  expected["signup_complete_date"] = "2024-01-02T03:04:05Z";
  expected["has_saved_from_web_extension"] = false;
  // Converting both sides to Json drops the key order, so this compares contents only. Order is
  // checked just for the first key, on the next line.
  EXPECT_EQ(Json(written), Json(expected));
  EXPECT_EQ(written.begin().key(), "id");

  // With only the base class's keys present, the user's own list is empty and the voice is absent;
  // the read does not fail.
  auto authorOnly = fromJson<CurrentUser>(Json::parse(R"({"id": 3, "name": "n"})"));
  EXPECT_EQ(authorOnly.name, "n");
  EXPECT_TRUE(authorOnly.email_forwarding_accounts.empty());
  EXPECT_FALSE(authorOnly.tts_voice);
}

}  // namespace
}  // namespace lexora
