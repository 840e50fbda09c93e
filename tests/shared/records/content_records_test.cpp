// Content items and the records they hold: every record's full written form, then their
// departures from the common rules (library key paths, renamed keys, odd defaults, equality).
#include <gtest/gtest.h>

#include "round_trip.h"

#include <string>

#include "shared/records/content.h"

namespace lexora {
namespace {

// Stands for a whole profile object in the fixtures below.
std::string expand(std::string text) {
  // The ids and the name are arbitrary but must be set before toJson is called below. The rate of
  // 1.5 is exact in a float, so it is written and read back with the same digits.
  Author author;
  author.id = 7;
  author.name = "Ada";
  RSSFeedProfile feed;
  feed.id = 8;
  feed.entries_per_day = 1.5F;
  // Here the marks already include their quotes, so find matches the complete JSON string and the
  // replacement leaves no stray quotes around the object.
  for (auto [mark, json] : {std::pair{std::string("\"@author\""), toJson(author).dump()},
                            {std::string("\"@feed\""), toJson(feed).dump()}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + json.size())) {
      text.replace(at, mark.size(), json);
    }
  }
  return text;
}

// Used both as text to parse and as the text expected back, so it must stay in the exact form the
// converter writes: whole seconds and a final Z.
constexpr const char* kD1 = "2024-01-02T03:04:05Z";

// Plain literals suffice because nested objects are spelled out in place or given as marks, which
// are expanded when the test runs.
struct RoundTrip {
  const char* recordClass;
  const char* json;  // every key, in mapping order, as the record writes it
};

// The media row also holds every media and transcript part; the marks row holds a mark.
const RoundTrip kRoundTrips[] = {
    {"PdfContent", R"({"id":3,"file_url":"https://x/a.pdf"})"},
    {"AudioContent",
     R"({"id":3,"intro_audio_content":"https://x/i.mp3","intro_audio_length":12,"audio_url":"https://x/a.mp3",)"
     R"("audio_length":340})"},
    {"History",
     R"({"id":1,"content_id":2,"last_viewed_date":"2024-01-02T03:04:05Z","feed_dirty_date":"2024-01-03T00:00:00Z",)"
     R"("last_annotated_date":"2024-01-04T00:00:00Z","last_read_percentage":0.25,"max_read_percentage":0.5,)"
     R"("last_audio_percentage":0.125,"max_audio_percentage":1.0})"},
    {"ArticleNote",
     R"({"id":1,"content_id":2,"note":"n","created_date":"2024-01-02T03:04:05Z",)"
     R"("modified_date":"2024-01-03T00:00:00Z"})"},
    {"Like", R"({"id":1,"author":"@author","created_date":"2024-01-02T03:04:05Z"})"},
    {"Article",
     R"({"id":1,"url":"https://x/a","title":"T","authors":["A","B"],"publisher":"@author",)"
     R"("publication_date":"2024-01-02T03:04:05Z","word_count":900,"markdown":"# T","reading_time_minutes":4})"},
    {"Annotation",
     R"({"id":1,"content_id":2,"note":"n","text":"t","before_text":"b","after_text":"a","word_start":3,)"
     R"("word_end":4,"created_date":"2024-01-02T03:04:05Z","is_liked":true,"scope":2,"char_start":5,"char_end":6})"},
    {"AnnotationGroup",
     R"({"id":"g","profile":"@author","annotations":[{"id":1,"content_id":2,"word_start":-1,"word_end":-1,)"
     R"("is_liked":false,"char_start":-1,"char_end":-1}]})"},
    {"AVMediaData",
     R"({"version":2,"audio":{"type":"url","config":{"url":"https://x/a.mp3"}},)"
     R"("video":{"type":"youtube","config":{"id":"v1","url":"https://y/v1"}},"speakers":[{"key":"s1","name":"Ann"}],)"
     R"("transcript":[{"start":0.5,"end":2.25,"text":"Hi there","speaker":"s1",)"
     R"("words":[{"start":0.5,"end":1.0,"text":"Hi","speaker":"s1"}]}],"duration":3600,"description":"d",)"
     R"("transcript_status":1,"image":"https://x/i.png","source":{"apple":"a","castro":"c","overcast":"o",)"
     R"("pocketcasts":"p","spotify":"s"},"chapters":[{"title":"One","start":0.0,"end":60.5,"summary":"s"}]})"},
    {"AudioContentMarks",
     R"({"id":4,"first_word":"Hi","last_word":"there","speech_marks":[{"id":"m1","time":120,"word_pos":0,)"
     R"("char_start":0,"char_end":2}]})"},
    {"Content",
     R"({"id":9,"content_type":7,"pdf_content":{"id":1},"audio_content":{"id":2,"intro_audio_length":0,)"
     R"("audio_length":5},"author":"@author","publisher":"@author","publication_date":"2024-01-01T00:00:00Z",)"
     R"("feed_date":"2024-01-02T00:00:00Z","feed_dirty_date":"2024-01-03T00:00:00Z",)"
     R"("discover_feed_date":"2024-01-04T00:00:00Z","url":"https://x/c","title":"T","sub_title":"S",)"
     R"("excerpt":"E","photo_url":"https://x/p.png","photo_thumbnail_url":"https://x/t.png",)"
     R"("in_discover_feed":true,"is_staff_pick":true,"is_twitter_thread":true,"has_blank_article":true,)"
     R"("article":{"id":3,"authors":[],"word_count":-1,"reading_time_minutes":-1},)"
     R"("history":{"id":-1,"content_id":9,"last_read_percentage":0.5,"max_read_percentage":0.0,)"
     R"("last_audio_percentage":0.0,"max_audio_percentage":0.0},)"
     R"("library":{"content_id":9,"id":4,"library_state":2,"modified_date":"2024-01-05T00:00:00Z"},)"
     R"("my_annotations":[{"id":1,"content_id":9,"word_start":-1,"word_end":-1,"is_liked":false,"char_start":-1,)"
     R"("char_end":-1}],"social_annotations":[{"id":"g","annotations":[]}],"tags":[{"name":"t"}],)"
     R"("rss_feed":"@feed","my_note":{"id":5,"content_id":9,"note":"n"},"prefetch_candidate":true,)"
     R"("share_url":"https://x/s","newsletter_profile":"@author","av_media_data":{"version":0,"speakers":[],)"
     R"("transcript":[],"duration":0,"description":"","chapters":[]},"blurb":"b","photo_primary_color":"#fff",)"
     R"("similarity_score":0.75,"social_proof":"p"})"},
};

TEST(ContentRecords, EveryKeyRoundTripsThroughJsonAndTheStore) {
  for (const auto& row : kRoundTrips) testing::expectRoundTrip(row.recordClass, expand(row.json));
}

TEST(Content, LibraryMembersAreReadIntoTheEntryAndTheContent) {
  // One "library" object feeds two places: the library entry and the content's own library_state
  // and library_modified_date. The raw state 2 must arrive in both as archived, and both dates
  // must be the same instant.
  auto c = fromJson<Content>(
      Json::parse(R"({"library": {"content_id": 1, "library_state": 2, "modified_date": "2024-01-02T03:04:05Z"}})"));
  ASSERT_TRUE(c.library);
  EXPECT_EQ(c.library->library_state, LibraryState::archived);
  EXPECT_EQ(c.library_state, LibraryState::archived);
  EXPECT_EQ(c.library->modified_date, c.library_modified_date);
  EXPECT_EQ(iso8601DateConverter().string(c.library_modified_date.value()), kD1);

  // The two flags tell whether a value held before reading is still there afterwards.
  struct Case {
    const char* json;
    bool keepsDate;
    bool keepsState;
  };
  // Each inner key is judged separately. A missing key, or a "library" that is no object, leaves
  // the held value alone; a key that is present but unusable clears it. In the last row 9 names no
  // state, so the state is cleared, while the date, which has no key, is kept.
  const Case cases[] = {
      {R"({})", true, true},
      {R"({"library": null})", true, true},
      {R"({"library": "text"})", true, true},
      {R"({"library": {}})", true, true},
      {R"({"library": {"modified_date": null, "library_state": null}})", false, false},
      {R"({"library": {"modified_date": "yesterday", "library_state": "2"}})", false, false},
      {R"({"library": {"library_state": 9}})", true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.json);
    // Both members are filled before reading because in a new Content they would be without a
    // value, and "left alone" could not be told from "cleared".
    Content held;
    held.library_modified_date = iso8601DateConverter().date(kD1);
    held.library_state = LibraryState::saved;
    // readInto updates the record it is given, whereas fromJson returns a new one, so only this
    // call can show what happens to earlier values.
    readInto(held, Json::parse(k.json));
    EXPECT_EQ(held.library_modified_date.has_value(), k.keepsDate);
    EXPECT_EQ(held.library_state.has_value(), k.keepsState);
  }
}

TEST(Content, LibraryMembersAreWrittenOverTheEntry) {
  // The entry is written first and the content's own members are laid over it where they have a
  // value. The date of 2020 gives way to the content's 2024 date; the content has no state, so the
  // entry's saved, raw value 1, stands.
  Content c;
  c.library.emplace().content_id = 1;
  c.library->modified_date = iso8601DateConverter().date("2020-01-01T00:00:00Z");
  c.library->library_state = LibraryState::saved;
  c.library_modified_date = iso8601DateConverter().date(kD1);
  EXPECT_EQ(toJson(c)["library"].dump(),
            R"({"content_id":1,"id":-1,"library_state":1,"modified_date":"2024-01-02T03:04:05Z"})");

  // Without an entry, "library" is still written from the content's own two members. The date now
  // comes before the state, whereas above each key kept the place the entry had given it. The
  // comparison is on text, so this order matters.
  c.library.reset();
  c.library_state = LibraryState::deleted;
  EXPECT_EQ(toJson(c)["library"].dump(), R"({"modified_date":"2024-01-02T03:04:05Z","library_state":3})");

  // With no entry and neither member set there is nothing to write, and the key disappears instead
  // of becoming an empty object.
  c.library_modified_date.reset();
  c.library_state.reset();
  EXPECT_FALSE(toJson(c).contains("library"));
}

TEST(Content, RenamedKeysAndUnmappedMembers) {
  // The keys used here are the C++ member names, which the mapping does not know: the round trip
  // above uses "rss_feed" and "av_media_data" for the first two. None of them may set anything.
  auto c = fromJson<Content>(Json::parse(R"({"rssFeedProfile": {"id": 1}, "avMediaData": {"version": 1},)"
                                         R"( "plainText": "p", "draft_note": "d", "sourceIsPush": true})"));
  EXPECT_FALSE(c.rssFeedProfile);
  EXPECT_FALSE(c.avMediaData);
  EXPECT_FALSE(c.plainText);
  EXPECT_FALSE(c.draft_note);
  EXPECT_FALSE(c.sourceIsPush);

  // Set directly this time, to test the writing side. The result must equal that of an untouched
  // Content, which also proves that the unknown keys read above changed no mapped member.
  c.plainText = "p";
  c.draft_note = "d";
  c.sourceIsPush = true;
  c.fetchingTried = true;
  EXPECT_EQ(toJson(c), toJson(Content{}));
}

// A present key of an optional enumeration either names a case or leaves no value, whatever
// the record held before.
TEST(ContentRecords, EnumerationsByRawValue) {
  struct Case {
    const char* recordClass;
    const char* key;
    const char* value;
    const char* written;  // the raw value written back, "-" for none
  };
  // The rows probe both edges of each enumeration. For content_type 0 and 8 are refused, while
  // transcript_status begins at 0, so there 0 is a real case and -1 is the first value outside. A
  // fraction is refused too: 5.5 does not become 5, unlike the plain integers tested below.
  const Case cases[] = {
      {"Content", "content_type", "5", "5"},   {"Content", "content_type", "0", "-"},
      {"Content", "content_type", "8", "-"},   {"Content", "content_type", "\"5\"", "-"},
      {"Content", "content_type", "5.5", "-"}, {"Annotation", "scope", "2", "2"},
      {"Annotation", "scope", "1", "1"},       {"Annotation", "scope", "0", "-"},
      {"Annotation", "scope", "3", "-"},       {"Annotation", "scope", "\"open\"", "-"},
      {"AVMediaData", "transcript_status", "0", "0"},
      {"AVMediaData", "transcript_status", "2", "2"},
      {"AVMediaData", "transcript_status", "3", "-"},
      {"AVMediaData", "transcript_status", "-1", "-"},
      {"AVMediaData", "transcript_status", "null", "-"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.recordClass) + "." + k.key + "=" + k.value);
    const auto* c = RecordRegistry::find(k.recordClass);
    ASSERT_NE(c, nullptr);
    // Held a case before (1 names one in each enumeration).
    auto record = c->fromJson(Json::parse(std::string("{\"") + k.key + "\": 1}"));
    auto once = c->toJson(*record);
    // Stops the test if the starting value did not take, since a "-" further down would then prove
    // nothing about the value under test.
    ASSERT_EQ(once[k.key], 1);
    // The full written record is used as input with just one key replaced, so a difference in the
    // result comes from that key. Going through text also turns the writer's ordered JSON into the
    // type the reader takes.
    auto json = Json::parse(once.dump());
    json[k.key] = Json::parse(k.value);
    auto written = c->toJson(*c->fromJson(json));
    EXPECT_EQ(written.contains(k.key) ? written[k.key].dump() : "-", k.written);
  }
  // The same conversion called directly: 2 names a case, and the neighbours 0 and 3 give no value
  // instead of an invalid enumerator.
  EXPECT_EQ(enumFromRaw<RecommendationType>(2), RecommendationType::twitter);
  EXPECT_FALSE(enumFromRaw<RecommendationType>(0));
  EXPECT_FALSE(enumFromRaw<RecommendationType>(3));
  // Only the two ends of the list are pinned, so adding a content type before article or after
  // podcast fails here, and so does reordering those ends.
  EXPECT_EQ(allCases<ContentType>().front(), ContentType::article);
  EXPECT_EQ(allCases<ContentType>().back(), ContentType::podcast);
}

// Integers that default to -1 keep it only while their key is absent.
TEST(ContentRecords, MinusOneDefaultsAndTheIntegerRule) {
  struct Case {
    const char* recordClass;
    const char* key;
  };
  // Keys from several classes are taken because the default of -1 is set by each member, while the
  // conversion of a present value should be the same for them all.
  const Case cases[] = {{"History", "content_id"},          {"Article", "word_count"},
                        {"Article", "reading_time_minutes"}, {"Annotation", "char_end"},
                        {"ArticleNote", "content_id"},       {"AudioContentMark", "time"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.recordClass) + "." + k.key);
    const auto* c = RecordRegistry::find(k.recordClass);
    ASSERT_NE(c, nullptr);
    // Takes JSON source text, so a string value must bring its own quotes. It reads an object with
    // just this key, writes the record and returns the value found there. The plain auto return
    // type copies that value; a reference would point into the temporary object that toJson
    // returned.
    auto with = [&](const char* value) {
      return c->toJson(*c->fromJson(Json::parse(std::string("{\"") + k.key + "\": " + value + "}")))[k.key];
    };
    // With no key the default survives and is written as -1, so a reader can tell "not given" from
    // the 0 that an unusable value yields.
    EXPECT_EQ(c->toJson(*c->fromJson(Json::object()))[k.key], -1);
    EXPECT_EQ(with("null"), 0);
    EXPECT_EQ(with("\"12\""), 0);
    // A fraction is cut off toward zero, not rounded: 12.9 gives 12, not 13.
    EXPECT_EQ(with("12.9"), 12);
    // 1e19 is above the largest signed 64-bit integer, about 9.22e18. It gives 0 rather than a
    // clamped or wrapped number.
    EXPECT_EQ(with("1e19"), 0);
  }
}

TEST(ContentRecords, Equality) {
  struct Case {
    const char* recordClass;
    const char* a;
    const char* b;
    bool equal;
  };
  // The equal pairs differ in another member wherever possible, so they pass only if the id alone
  // decides. The last three rows are records compared by identity: the same contents in two
  // objects do not make them equal.
  const Case cases[] = {
      {"Content", R"({"id": 5, "title": "a"})", R"({"id": 5, "title": "b"})", true},
      {"Content", R"({"id": 5})", R"({"id": 6})", false},
      {"Article", R"({"id": 5, "title": "a"})", R"({"id": 5, "title": "b"})", true},
      {"Article", R"({"id": 5})", R"({"id": 6})", false},
      {"ArticleNote", R"({"id": 5, "note": "a"})", R"({"id": 5, "note": "b"})", true},
      {"Annotation", R"({"id": 5, "text": "a"})", R"({"id": 5, "text": "b"})", true},
      {"AudioContentMarks", R"({"id": 5, "first_word": "a"})", R"({"id": 5})", true},
      {"Like", R"({"id": 5})", R"({"id": 5})", false},
      {"History", R"({"content_id": 5})", R"({"content_id": 5})", false},
      {"AudioContentMark", R"({"id": "m"})", R"({"id": "m"})", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.recordClass) + " " + k.a + " " + k.b);
    const auto* c = RecordRegistry::find(k.recordClass);
    ASSERT_NE(c, nullptr);
    auto a = c->fromJson(Json::parse(k.a));
    auto b = c->fromJson(Json::parse(k.b));
    // Asked in both directions because equality must be symmetric, even where the two objects
    // reach their own isEqual.
    EXPECT_EQ(a->isEqual(b.get()), k.equal);
    EXPECT_EQ(b->isEqual(a.get()), k.equal);
    EXPECT_TRUE(a->isEqual(a.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    // Hashes are compared for equal pairs alone; unequal records may share a hash without breaking
    // a rule.
    if (k.equal) {
      EXPECT_EQ(a->hashValue(), b->hashValue());
    }
  }

  // Never equal to a record of another class with the same identifier.
  Content content;
  // All three records get the id 5, so the class is the only thing that can tell them apart. An
  // isEqual that compared ids without checking the class would fail here.
  content.id = 5;
  ArticleNote note;
  note.id = 5;
  Article article;
  article.id = 5;
  EXPECT_FALSE(content.isEqual(&note));
  EXPECT_FALSE(note.isEqual(&content));
  EXPECT_FALSE(article.isEqual(&content));
}

TEST(Annotation, DraftIsStoredButNeverInJson) {
  // Values are placed in the record before reading, so the test can tell a member the reader skips
  // from one it overwrites. The draft must survive its key, while scope, which is mapped, loses
  // open because 3 names no case.
  Annotation a;
  a.draft = "kept";
  a.scope = AnnotationScope::open;
  readInto(a, Json::parse(R"({"draft": "from json", "scope": 3})"));
  EXPECT_EQ(a.draft, "kept");
  EXPECT_FALSE(a.scope);
  EXPECT_FALSE(toJson(a).contains("draft"));
  // The schema still lists the field by name even though no JSON text carries it, which is how a
  // member can be stored without being exchanged.
  EXPECT_EQ(Annotation::recordClass().schema().find("draft")->jsonKey, "");
}

TEST(AnnotationGroup, UnusableIdAndAnnotations) {
  // A number given as the id is not turned into text, so 12 does not become "12". Annotations must
  // be an array of objects: a lone object is not wrapped into a list, and the 2 beside a good
  // annotation empties the whole list.
  for (const char* json : {R"({})", R"({"id": 12, "annotations": {"id": 1}})",
                           R"({"id": null, "annotations": [{"id": 1}, 2]})"}) {
    SCOPED_TRACE(json);
    auto g = fromJson<AnnotationGroup>(Json::parse(json));
    EXPECT_EQ(g.id, "");
    EXPECT_TRUE(g.annotations.empty());
  }
}

}  // namespace
}  // namespace lexora
