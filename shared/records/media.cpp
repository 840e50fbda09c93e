/*
 * Codes a transcript status as its raw integer, throwing on input that names no case, and
 * registers the media records.
 */
#include "shared/records/media.h"

#include <string>

namespace lexora {

void to_json(Json& j, RawTranscriptStatus status) { j = rawValue(status); }

void from_json(const Json& j, RawTranscriptStatus& status) {
  if (!j.is_number_integer()) {
    throw Json::type_error::create(302, "transcript status must be an integer, not " + std::string(j.type_name()), &j);
  }
  auto raw = detail::integerPart(j);
  auto e = raw ? enumFromRaw<RawTranscriptStatus>(*raw) : std::nullopt;
  // An integer without a raw value and one that names no case, such as 3, both end here.
  if (!e) throw Json::out_of_range::create(401, "no transcript status has the raw value " + j.dump(), &j);
  // Assigned last, so a throw leaves the caller's status unchanged.
  status = *e;
}

LEX_REGISTER(TranscriptWord)
LEX_REGISTER(TranscriptChunk)
LEX_REGISTER(TranscriptChapter)
LEX_REGISTER(AudioURLConfig)
LEX_REGISTER(AudioConfig)
LEX_REGISTER(YoutubeConfig)
LEX_REGISTER(VideoConfig)
LEX_REGISTER(Speaker)
LEX_REGISTER(PodcastSource)
LEX_REGISTER(AVMediaData)
LEX_REGISTER(AudioContentMark)
LEX_REGISTER(AudioContentMarks)

}  // namespace lexora
