// A content item's summary as the service prepares it, and the content recommended to the
// reader from three sources.
#pragma once

#include "shared/records/content.h"
#include "shared/records/record.h"

namespace lexora {

enum class RawSummaryStatus : std::int64_t { inProgress = 0, complete = 1, failed = 2 };
LEX_ENUM(RawSummaryStatus, inProgress, complete, failed)

class ContentSummary final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ContentSummary)
  std::int64_t id = 0;
  RawSummaryStatus status = RawSummaryStatus::inProgress;  // never absent: bad values keep it
  std::optional<std::string> markdown;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(status));
    m(LEX_P(markdown));
  }
};

// Recommended content items, by where they come from: the queue, curation and followed profiles.
class ContentRecommendations final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ContentRecommendations)
  List<Content> queue_recommendations;
  List<Content> curation_recommendations;
  List<Content> follow_recommendations;

  LEX_MAP(self, m) {
    m(LEX_P(queue_recommendations));
    m(LEX_P(curation_recommendations));
    m(LEX_P(follow_recommendations));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(ContentSummary)
LEX_EXTERN_RECORD(ContentRecommendations)

}  // namespace lexora
