/*
 * Turns small payload values into request JSON and hashes, and maps enum values to and from their
 * raw strings. Each raw string table serves both directions through two lookup templates, so one
 * row defines a case for encoding and decoding alike. The hash functions visit the same fields
 * that the equality operators compare, which keeps the values usable as keys of hashed containers.
 */
#include "shared/service/core/parameters.h"

#include <array>
#include <utility>

#include "shared/service/core/hashing.h"

namespace lexora {

LEX_REGISTER(RequestUpload)

namespace {

// Scans the table for an exact, case-sensitive match: "home" is found, while "Home" gives none.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
  for (const auto& [e, text] : table) {
    if (text == raw) return e;
  }
  return std::nullopt;
}

// The inverse of fromRaw. A value without a row gives an empty view, so a new enum case needs a
// row in its table; the returned views refer to string literals and stay valid.
template <class E, std::size_t N>
std::string_view toRaw(const std::array<std::pair<E, std::string_view>, N>& table, E e) {
  for (const auto& [c, text] : table) {
    if (c == e) return text;
  }
  return {};
}

constexpr std::array<std::pair<ContentImpressionSource, std::string_view>, 3> kSources{{
    {ContentImpressionSource::inbox, "inbox"},
    {ContentImpressionSource::staff_picks, "staff_picks"},
    {ContentImpressionSource::home, "home"},
}};

constexpr std::array<std::pair<ContentImpression::CodingKey, std::string_view>, 4> kImpressionKeys{{
    {ContentImpression::CodingKey::contentID, "content_id"},
    {ContentImpression::CodingKey::impressionDate, "impression_date"},
    {ContentImpression::CodingKey::source, "source"},
    {ContentImpression::CodingKey::homeSection, "section"},
}};

// These are texts, not JSON booleans: isFollowing gives the string "true".
constexpr std::array<std::pair<SourceFollowingQuery, std::string_view>, 3> kFollowingQueries{{
    {SourceFollowingQuery::isFollowing, "true"},
    {SourceFollowingQuery::notFollowing, "false"},
    {SourceFollowingQuery::any, "any"},
}};

}  // namespace

bool ContentSaveDetails::operator==(const ContentSaveDetails& other) const {
  // Pointer equality settles two absent highlights and two copies that share one object. Only when
  // both are set and differ as pointers does isEqual decide; one set and one absent are unequal.
  bool sameHighlight = sharedHighlight == other.sharedHighlight ||
                       (sharedHighlight && other.sharedHighlight && sharedHighlight->isEqual(other.sharedHighlight.get()));
  return libraryState == other.libraryState && isFavorited == other.isFavorited && tags == other.tags &&
         note == other.note && sameHighlight;
}

std::size_t hashValue(const ContentSaveDetails& details) {
  Hasher h;
  // The marker goes in before the value so that an absent field still contributes to the hash.
  // Fields must be added in a fixed order, and a field added to operator== belongs here too.
  h.add(details.libraryState ? 1 : 0);
  if (details.libraryState) h.addValue(rawValue(*details.libraryState));
  h.addOptional(details.isFavorited);
  h.add(details.tags ? 1 : 0);
  if (details.tags) h.addList(*details.tags);
  h.addOptional(details.note);
  h.add(details.sharedHighlight ? 1 : 0);
  if (details.sharedHighlight) h.add(details.sharedHighlight->hashValue());
  return h.value();
}

// With only a note "a" set, leftOut adds just "note", while sentAsNull adds five keys, four of
// them null. An existing key of the same name is overwritten, but under leftOut an absent field
// leaves such a key untouched.
void addSaveDetails(OrderedJson& parameters, const ContentSaveDetails& details, AbsentFields absent) {
  auto put = [&](const char* key, std::optional<OrderedJson> value) {
    if (value) {
      parameters[key] = std::move(*value);
    } else if (absent == AbsentFields::sentAsNull) {
      parameters[key] = nullptr;
    }
  };
  // Each field is wrapped as optional JSON so that put alone decides what absence means. The order
  // of these calls is the order in which new keys appear.
  put("library_state", details.libraryState ? std::optional<OrderedJson>(rawValue(*details.libraryState)) : std::nullopt);
  put("is_favorited", details.isFavorited ? std::optional<OrderedJson>(*details.isFavorited) : std::nullopt);
  put("tags", details.tags ? std::optional<OrderedJson>(*details.tags) : std::nullopt);
  put("note", details.note ? std::optional<OrderedJson>(*details.note) : std::nullopt);
  put("swhighlight", details.sharedHighlight ? std::optional<OrderedJson>(toJson(*details.sharedHighlight)) : std::nullopt);
}

std::string_view rawValue(ContentImpressionSource source) { return toRaw(kSources, source); }

std::optional<ContentImpressionSource> contentImpressionSourceFromRaw(std::string_view raw) {
  return fromRaw(kSources, raw);
}

std::string_view ContentImpression::rawValue(CodingKey key) { return toRaw(kImpressionKeys, key); }

std::optional<ContentImpression::CodingKey> ContentImpression::codingKeyFromRaw(std::string_view raw) {
  return fromRaw(kImpressionKeys, raw);
}

std::size_t hashValue(const ContentImpression& impression) {
  Hasher h;
  h.addValue(impression.contentID);
  h.addValue(impression.impressionDate);
  h.addValue(std::string(rawValue(impression.source)));
  h.addOptional(impression.homeSection);
  return h.value();
}

OrderedJson toJson(const ContentImpression& impression) {
  using Key = ContentImpression::CodingKey;
  // Key strings come from kImpressionKeys, so the written JSON and codingKeyFromRaw cannot drift
  // apart.
  auto key = [](Key k) { return std::string(ContentImpression::rawValue(k)); };
  OrderedJson out = OrderedJson::object();
  out[key(Key::contentID)] = impression.contentID;
  out[key(Key::impressionDate)] = impression.impressionDate;
  out[key(Key::source)] = std::string(rawValue(impression.source));
  // An absent section is written as an explicit null instead of dropping the key.
  out[key(Key::homeSection)] = impression.homeSection ? OrderedJson(*impression.homeSection) : OrderedJson(nullptr);
  return out;
}

std::string_view rawValue(SourceFollowingQuery query) { return toRaw(kFollowingQueries, query); }

std::optional<SourceFollowingQuery> sourceFollowingQueryFromRaw(std::string_view raw) {
  return fromRaw(kFollowingQueries, raw);
}

}  // namespace lexora
