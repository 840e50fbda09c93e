// Small value types that endpoint values carry as payload, and the answer shape of the two
// request-upload endpoints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/records/library.h"
#include "shared/records/record.h"

namespace lexora {

// ContentSaveDetails holds the optional edits sent with a save, or the editable state that a
// save update replaces. Equal when all five fields are equal: an absent value equals only an
// absent one, tags compare in order, and the shared highlight by record object equality (the
// same object, for a shared highlight). The highlight is held by reference, so copies of one
// value stay equal.
struct ContentSaveDetails {
  std::optional<LibraryState> libraryState;
  std::optional<bool> isFavorited;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> note;
  std::shared_ptr<const SharedHighlight> sharedHighlight;

  bool operator==(const ContentSaveDetails& other) const;
};

// Presence marker and value of each field in order; the highlight by its record hash.
std::size_t hashValue(const ContentSaveDetails& details);

// How absent fields of the details appear in a request's parameters.
enum class AbsentFields { leftOut, sentAsNull };

// Adds the details' keys to `parameters`: "library_state" (raw value), "is_favorited", "tags",
// "note" and "swhighlight" (the highlight's JSON object).
void addSaveDetails(OrderedJson& parameters, const ContentSaveDetails& details, AbsentFields absent);

enum class ContentImpressionSource { inbox, staff_picks, home };
std::string_view rawValue(ContentImpressionSource source);
// Exactly "inbox", "staff_picks" or "home"; anything else gives none.
std::optional<ContentImpressionSource> contentImpressionSourceFromRaw(std::string_view raw);

// One item having been shown to the user. Only ever encoded, never read.
struct ContentImpression {
  // The coding keys and their raw strings.
  enum class CodingKey { contentID, impressionDate, source, homeSection };
  static std::string_view rawValue(CodingKey key);
  // Exactly one of the four raw strings; anything else gives none.
  static std::optional<CodingKey> codingKeyFromRaw(std::string_view raw);

  std::int64_t contentID = 0;
  std::string impressionDate;  // formatted by the caller
  ContentImpressionSource source = ContentImpressionSource::inbox;
  std::optional<std::string> homeSection;

  bool operator==(const ContentImpression&) const = default;
};

std::size_t hashValue(const ContentImpression& impression);

// {"content_id": n, "impression_date": "...", "source": "...", "section": "..." or null}: the
// key "section" is always written.
OrderedJson toJson(const ContentImpression& impression);

// Whether a source list shows followed sources; raw values are the texts "true" and "false".
enum class SourceFollowingQuery { isFollowing, notFollowing, any };
std::string_view rawValue(SourceFollowingQuery query);
std::optional<SourceFollowingQuery> sourceFollowingQueryFromRaw(std::string_view raw);

// A rating of a home entry or collection; raw values 1 to 3.
enum class HomeEntryRating : std::int64_t { dislike = 1, like = 2, superlike = 3 };
LEX_ENUM(HomeEntryRating, dislike, like, superlike)

// The answer of the request-upload endpoints: where to upload.
class RequestUpload final : public ObjectRecord {
  LEX_REGISTERED_RECORD(RequestUpload)
  std::optional<std::string> url;
  std::optional<std::string> path;

  LEX_MAP(self, m) {
    m(LEX_P(url));
    m(LEX_P(path));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(RequestUpload)

}  // namespace lexora

template <>
struct std::hash<lexora::ContentSaveDetails> {
  std::size_t operator()(const lexora::ContentSaveDetails& d) const { return lexora::hashValue(d); }
};

template <>
struct std::hash<lexora::ContentImpression> {
  std::size_t operator()(const lexora::ContentImpression& i) const { return lexora::hashValue(i); }
};
