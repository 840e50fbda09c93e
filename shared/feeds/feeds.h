// Feed answers (a feed with its entries, author feeds and compact entries) and the home feed
// with its sections and entries.
#pragma once

#include "shared/feeds/recommendations.h"
#include "shared/records/content.h"
#include "shared/records/highlights.h"
#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

// One entry of a feed: a content item with its recommendations and the highlight groups of
// profiles on it. Equal by `id` within its class.
class FeedEntry final : public ObjectRecord {
  LEX_REGISTERED_RECORD(FeedEntry)
  std::string id;
  Link<Content> content;
  List<Recommendation> recommendations;
  List<AnnotationGroup> annotations;
  std::optional<bool> is_pinned;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(content));
    m(LEX_P(recommendations));
    m(LEX_P(annotations));
    m(LEX_P(is_pinned));
  }
};

// One item of an author's feed, reduced to its id and two dates. Equal by `id` within its class.
class CompactFeedEntry final : public ObjectRecord {
  LEX_REGISTERED_RECORD(CompactFeedEntry)
  std::int64_t id = -1;
  std::optional<Date> feed_dirty_date;
  std::optional<Date> publication_date;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(feed_dirty_date));
    m(LEX_P(publication_date), JsonKey("feed_date"));
  }
};

// One author's feed within a feed. Equal by `id` within its class.
class AuthorFeedEntry final : public ObjectRecord {
  LEX_REGISTERED_RECORD(AuthorFeedEntry)
  std::int64_t id = -1;
  Link<Author> author;
  std::optional<Date> last_post_date;
  std::optional<std::string> next;
  std::optional<std::string> previous;
  List<CompactFeedEntry> feed;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(author));
    m(LEX_P(last_post_date));
    m(LEX_P(next));
    m(LEX_P(previous));
    m(LEX_P(feed));
  }
};

// One feed answer. `raw_feedType` says which feed it holds, so the store keeps one per kind;
// whoever stores a feed sets it, JSON never does. The roundup date is never absent: without one
// of its own it is the time it was first read (after any mapping, the time of mapping).
class Feed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Feed)
  std::int64_t raw_feedType = 0;
  std::string id;
  List<FeedEntry> feed;
  std::optional<std::string> next;
  std::optional<std::string> previous;
  Link<Author> current_profile;
  List<AuthorFeedEntry> author_feeds;
  std::optional<std::int64_t> queue_count;
  std::optional<std::int64_t> archive_count;
  FirstReadDate roundup_date;

  LEX_MAP(self, m) {
    m(LEX_P(raw_feedType), PrimaryKey | Unmapped);
    m(LEX_P(id));
    m(LEX_P(feed));
    m(LEX_P(next));
    m(LEX_P(previous));
    m(LEX_P(current_profile));
    m(LEX_P(author_feeds));
    m(LEX_P(queue_count));
    m(LEX_P(archive_count));
    m(LEX_P(roundup_date));
  }
};

// One entry of a home section: a content item with an optional label.
class HomeEntry final : public ObjectRecord {
  LEX_REGISTERED_RECORD(HomeEntry)
  std::string id;
  Link<Content> content;
  std::optional<std::string> label;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(content));
    m(LEX_P(label));
  }
};

// One section of the home feed: how it is shown, what kind it is, its entries and the feed
// entry it comes from.
class HomeSection final : public ObjectRecord {
  LEX_REGISTERED_RECORD(HomeSection)
  enum class DisplayStyle : std::int64_t { largeCard = 1, mediumSquare = 2, fullWidth = 3 };
  LEX_NESTED_ENUM(HomeSection, DisplayStyle, largeCard, mediumSquare, fullWidth)
  enum class SectionType : std::int64_t {
    forYouRecommendation = 1,
    following = 2,
    continueReading = 3,
    topic = 4,
    moreLikeThis = 5,
  };
  LEX_NESTED_ENUM(HomeSection, SectionType, forYouRecommendation, following, continueReading, topic, moreLikeThis)

  std::string id;
  std::string title;
  std::string sectionDescription;
  DisplayStyle displayStyle = DisplayStyle::largeCard;
  SectionType sectionType = SectionType::forYouRecommendation;
  std::optional<std::int64_t> collection_id;
  List<HomeEntry> entries;
  Link<FeedEntry> source_item;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(title));
    m(LEX_P(sectionDescription), JsonKey("description"));
    m(LEX_P(displayStyle), JsonKey("display_style"));
    m(LEX_P(sectionType), JsonKey("section_type"));
    m(LEX_P(collection_id));
    m(LEX_P(entries));
    m(LEX_P(source_item));
  }
};

// The home feed: its sections in order.
class HomeFeed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(HomeFeed)
  std::string id;
  List<HomeSection> sections;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(sections));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(FeedEntry)
LEX_EXTERN_RECORD(CompactFeedEntry)
LEX_EXTERN_RECORD(AuthorFeedEntry)
LEX_EXTERN_RECORD(Feed)
LEX_EXTERN_RECORD(HomeEntry)
LEX_EXTERN_RECORD(HomeSection)
LEX_EXTERN_RECORD(HomeFeed)

}  // namespace lexora
