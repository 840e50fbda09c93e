// Media descriptions, transcripts and speech marks: renamed keys and the strings and times
// that are never absent.
#include <gtest/gtest.h>

#include "shared/records/media.h"

namespace lexora {
namespace {

// The text is read from "description", and the member's own name is not accepted as a key. Null or
// a number leaves the text already held, so on a fresh record the result is the empty string.
TEST(AVMediaData, DescriptionKey) {
  struct Case {
    const char* json;
    const char* description;
  };
  const Case cases[] = {
      {R"({"description": "d"})", "d"},
      {R"({"media_description": "d"})", "held"},
      {R"({"description": null})", "held"},
      {R"({"description": 5})", "held"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    AVMediaData media;
    // Starting from "held" shows whether the read assigned anything, which an empty start could
    // not show.
    media.media_description = "held";
    readInto(media, Json::parse(c.json));
    EXPECT_EQ(media.media_description, c.description);
  }
  EXPECT_EQ(fromJson<AVMediaData>(Json::parse(R"({"description": null})")).media_description, "");
}

// The same null gives an absent text on a chunk but an empty one on a word. The wrongly typed
// speaker does not stop the word from being added to the list.
TEST(Transcripts, WordTextIsNeverAbsent) {
  auto chunk = fromJson<TranscriptChunk>(Json::parse(R"({"text": null, "words": [{"text": null, "speaker": 3}]})"));
  EXPECT_FALSE(chunk.text);
  ASSERT_EQ(chunk.words.size(), 1U);
  EXPECT_EQ(chunk.words[0].text, "");
  EXPECT_EQ(toJson(chunk.words[0])["text"], "");

  TranscriptWord word;
  word.text = "held";
  word.speaker = "s";
  // Reading onto a filled word keeps both members, since neither null nor an array is a usable
  // string here.
  readInto(word, Json::parse(R"({"text": null, "speaker": ["x"]})"));
  EXPECT_EQ(word.text, "held");
  EXPECT_EQ(word.speaker, "s");

  TranscriptChapter chapter;
  chapter.title = "held";
  readInto(chapter, Json::parse(R"({"title": 1, "summary": "s"})"));
  EXPECT_EQ(chapter.title, "held");
  EXPECT_EQ(chapter.summary, "s");
}

// Integers and fractions are both taken. The quoted "1.5", null and true leave the earlier 9.0 in
// place.
TEST(Transcripts, TimesTakeNumbersOnly) {
  struct Case {
    const char* start;
    double expected;
  };
  const Case cases[] = {{"3", 3.0}, {"1.25", 1.25}, {"\"1.5\"", 9.0}, {"null", 9.0}, {"true", 9.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    TranscriptWord word;
    word.start = 9.0;
    readInto(word, Json::parse(std::string(R"({"start": )") + c.start + "}"));
    // Exact comparison works because 3.0, 1.25 and 9.0 have exact binary forms.
    EXPECT_EQ(word.start, c.expected);
  }
}

TEST(PodcastSource, LinksAreEmptyNeverAbsent) {
  auto media = fromJson<AVMediaData>(Json::parse(R"({"source": {"apple": null, "spotify": "s", "castro": 1}})"));
  ASSERT_TRUE(media.source);
  EXPECT_EQ(media.source->appleURL, "");
  EXPECT_EQ(media.source->castroURL, "");
  EXPECT_EQ(media.source->spotifyURL, "s");
  // Links that were null, mistyped or missing in the input are still written, as empty strings.
  EXPECT_EQ(toJson(*media.source).dump(), R"({"apple":"","castro":"","overcast":"","pocketcasts":"","spotify":"s"})");
}

TEST(AudioContentMark, IdChangesOnlyForAString) {
  AudioContentMark mark;
  mark.id = "held";
  readInto(mark, Json::parse(R"({"id": 12})"));
  EXPECT_EQ(mark.id, "held");
  readInto(mark, Json::parse(R"({"id": "m"})"));
  EXPECT_EQ(mark.id, "m");
}

// Converting the enumeration directly throws on a bad value, so a caller has to handle the
// exception.
TEST(RawTranscriptStatus, CodedForm) {
  EXPECT_EQ(Json(1).get<RawTranscriptStatus>(), RawTranscriptStatus::complete);
  EXPECT_EQ(Json(RawTranscriptStatus::failed), Json(2));
  // The float 1.0 is refused although it equals a valid code. The last number is 2^64 - 1, which
  // would turn into -1 if narrowed to a signed 64-bit integer.
  for (const char* coded : {"3", "-1", "\"1\"", "1.0", "null", "18446744073709551615"}) {
    SCOPED_TRACE(coded);
    EXPECT_THROW((void)Json::parse(coded).get<RawTranscriptStatus>(), Json::exception);
  }
}

}  // namespace
}  // namespace lexora
