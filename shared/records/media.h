// The audio and video side of a content item: where its media is fetched from, its speakers,
// transcript, chapters and podcast links, and the speech marks that tie spoken audio to text.
#pragma once

#include "shared/records/record.h"

namespace lexora {

enum class RawTranscriptStatus : std::int64_t { inProgress = 0, complete = 1, failed = 2 };
LEX_ENUM(RawTranscriptStatus, inProgress, complete, failed)

// The coded form is the raw integer. Decoding anything but 0, 1 or 2 throws Json::exception
// (type_error for a value that is not an integer, out_of_range for one that names no case).
void to_json(Json& j, RawTranscriptStatus status);
void from_json(const Json& j, RawTranscriptStatus& status);

// ---------------------------------------------------------------------------------------------
// Transcripts. Times are positions in the medium as the service sends them.

// One word of a passage; unlike the passage, its text and speaker are never absent.
class TranscriptWord final : public ObjectRecord {
  LEX_REGISTERED_RECORD(TranscriptWord)
  double start = 0;
  double end = 0;
  std::string text;
  std::string speaker;

  LEX_MAP(self, m) {
    m(LEX_P(start));
    m(LEX_P(end));
    m(LEX_P(text));
    m(LEX_P(speaker));
  }
};

// One passage of the transcript, with its words in service order.
class TranscriptChunk final : public ObjectRecord {
  LEX_REGISTERED_RECORD(TranscriptChunk)
  double start = 0;
  double end = 0;
  std::optional<std::string> text;
  std::optional<std::string> speaker;
  List<TranscriptWord> words;

  LEX_MAP(self, m) {
    m(LEX_P(start));
    m(LEX_P(end));
    m(LEX_P(text));
    m(LEX_P(speaker));
    m(LEX_P(words));
  }
};

class TranscriptChapter final : public ObjectRecord {
  LEX_REGISTERED_RECORD(TranscriptChapter)
  std::string title;
  double start = 0;
  double end = 0;
  std::string summary;

  LEX_MAP(self, m) {
    m(LEX_P(title));
    m(LEX_P(start));
    m(LEX_P(end));
    m(LEX_P(summary));
  }
};

// ---------------------------------------------------------------------------------------------
// Media description.

class AudioURLConfig final : public ObjectRecord {
  LEX_REGISTERED_RECORD(AudioURLConfig)
  std::optional<std::string> url;

  LEX_MAP(self, m) { m(LEX_P(url)); }
};

class AudioConfig final : public ObjectRecord {
  LEX_REGISTERED_RECORD(AudioConfig)
  std::optional<std::string> type;  // kind of configuration, as the service names it
  Link<AudioURLConfig> config;

  LEX_MAP(self, m) {
    m(LEX_P(type));
    m(LEX_P(config));
  }
};

// A video held on YouTube; `id` is its identifier there, not a store key.
class YoutubeConfig final : public ObjectRecord {
  LEX_REGISTERED_RECORD(YoutubeConfig)
  std::optional<std::string> id;
  std::optional<std::string> url;

  LEX_MAP(self, m) {
    m(LEX_P(id));
    m(LEX_P(url));
  }
};

class VideoConfig final : public ObjectRecord {
  LEX_REGISTERED_RECORD(VideoConfig)
  std::optional<std::string> type;
  Link<YoutubeConfig> config;

  LEX_MAP(self, m) {
    m(LEX_P(type));
    m(LEX_P(config));
  }
};

class Speaker final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Speaker)
  std::optional<std::string> key;
  std::optional<std::string> name;

  LEX_MAP(self, m) {
    m(LEX_P(key));
    m(LEX_P(name));
  }
};

// The item's link in each of five podcast apps, under the app's name; never absent.
class PodcastSource final : public ObjectRecord {
  LEX_REGISTERED_RECORD(PodcastSource)
  std::string appleURL;
  std::string castroURL;
  std::string overcastURL;
  std::string pocketcastsURL;
  std::string spotifyURL;

  LEX_MAP(self, m) {
    m(LEX_P(appleURL), JsonKey("apple"));
    m(LEX_P(castroURL), JsonKey("castro"));
    m(LEX_P(overcastURL), JsonKey("overcast"));
    m(LEX_P(pocketcastsURL), JsonKey("pocketcasts"));
    m(LEX_P(spotifyURL), JsonKey("spotify"));
  }
};

// The media description of one content item.
class AVMediaData final : public ObjectRecord {
  LEX_REGISTERED_RECORD(AVMediaData)
  std::int64_t version = 0;
  Link<AudioConfig> audio;
  Link<VideoConfig> video;
  List<Speaker> speakers;
  List<TranscriptChunk> transcript;
  std::int64_t duration = 0;
  std::string media_description;
  std::optional<RawTranscriptStatus> transcript_status;
  std::optional<std::string> image;
  Link<PodcastSource> source;
  List<TranscriptChapter> chapters;

  LEX_MAP(self, m) {
    m(LEX_P(version));
    m(LEX_P(audio));
    m(LEX_P(video));
    m(LEX_P(speakers));
    m(LEX_P(transcript));
    m(LEX_P(duration));
    m(LEX_P(media_description), JsonKey("description"));
    m(LEX_P(transcript_status));
    m(LEX_P(image));
    m(LEX_P(source));
    m(LEX_P(chapters));
  }
};

// ---------------------------------------------------------------------------------------------
// Speech marks: held by no other record.

// One word placed in time and in the text. Its key is a string.
class AudioContentMark final : public ObjectRecord {
  LEX_REGISTERED_RECORD(AudioContentMark)
  std::string id;
  std::int64_t time = -1;
  std::int64_t word_pos = -1;
  std::int64_t char_start = -1;
  std::int64_t char_end = -1;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(time));
    m(LEX_P(word_pos));
    m(LEX_P(char_start));
    m(LEX_P(char_end));
  }
};

// One set of speech marks; equal by `id`.
class AudioContentMarks final : public ObjectRecord {
  LEX_REGISTERED_RECORD(AudioContentMarks)
  std::int64_t id = -1;
  std::optional<std::string> first_word;
  std::optional<std::string> last_word;
  List<AudioContentMark> speech_marks;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(first_word));
    m(LEX_P(last_word));
    m(LEX_P(speech_marks));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(TranscriptWord)
LEX_EXTERN_RECORD(TranscriptChunk)
LEX_EXTERN_RECORD(TranscriptChapter)
LEX_EXTERN_RECORD(AudioURLConfig)
LEX_EXTERN_RECORD(AudioConfig)
LEX_EXTERN_RECORD(YoutubeConfig)
LEX_EXTERN_RECORD(VideoConfig)
LEX_EXTERN_RECORD(Speaker)
LEX_EXTERN_RECORD(PodcastSource)
LEX_EXTERN_RECORD(AVMediaData)
LEX_EXTERN_RECORD(AudioContentMark)
LEX_EXTERN_RECORD(AudioContentMarks)

}  // namespace lexora
