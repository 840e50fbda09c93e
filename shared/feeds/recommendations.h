// Recommendations of content items (posts), the message threads under them, and when an
// author was last seen.
#pragma once

#include "shared/records/content.h"
#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

// One message in the thread under a recommendation. Equal by `id` within its class.
class PostMessage final : public ObjectRecord {
  LEX_REGISTERED_RECORD(PostMessage)
  std::int64_t id = -1;
  std::int64_t recommendation_id = -1;
  std::optional<std::string> text;
  std::optional<Date> created_date;
  std::optional<Date> edited_date;
  std::optional<Date> deleted_date;
  List<Like> likes;
  bool is_liked = false;
  Link<Author> author;

  // Transient, neither stored nor mapped.
  std::optional<std::int64_t> temporaryId;
  bool isEditing = false;
  bool isRecommendation = false;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(recommendation_id));
    m(LEX_P(text));
    m(LEX_P(created_date));
    m(LEX_P(edited_date));
    m(LEX_P(deleted_date));
    m(LEX_P(likes));
    m(LEX_P(is_liked));
    m(LEX_P(author));
  }
};

// When the author that `id` names was last seen. Equal by `id` within its class.
class AuthorLastSeen final : public ObjectRecord {
  LEX_REGISTERED_RECORD(AuthorLastSeen)
  std::int64_t id = -1;
  std::optional<Date> last_seen_date;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(last_seen_date));
  }
};

// One recommendation of a content item, owned by the record that holds it. Equal, and hashed,
// by `id` within its class.
class Recommendation final : public EmbeddedRecord {
  LEX_REGISTERED_RECORD(Recommendation)
  std::int64_t id = -1;
  std::int64_t content_id = -1;
  std::optional<std::string> blurb;
  std::optional<std::string> twitter_tweet_id;
  std::optional<std::string> twitter_url;
  std::optional<Date> recommended_date;
  Link<Author> recommender;
  std::optional<RecommendationType> recommendation_type;
  List<Like> likes;
  bool is_liked = false;
  List<PostMessage> messages;

  LEX_MAP(self, m) {
    m(LEX_P(id), Identifying);
    m(LEX_P(content_id));
    m(LEX_P(blurb));
    m(LEX_P(twitter_tweet_id));
    m(LEX_P(twitter_url));
    m(LEX_P(recommended_date));
    m(LEX_P(recommender));
    m(LEX_P(recommendation_type));
    m(LEX_P(likes));
    m(LEX_P(is_liked));
    m(LEX_P(messages));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(PostMessage)
LEX_EXTERN_RECORD(AuthorLastSeen)
LEX_EXTERN_RECORD(Recommendation)

}  // namespace lexora
