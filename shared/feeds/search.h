// One page of search results: the matching profiles, as followed-source records, and the
// matching content, as feed entries.
#pragma once

#include "shared/feeds/feeds.h"
#include "shared/feeds/subscriptions.h"
#include "shared/records/record.h"

namespace lexora {

class Search final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Search)
  List<Subscription> profile_results;
  List<FeedEntry> content_results;
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) {
    m(LEX_P(profile_results));
    m(LEX_P(content_results));
    m(LEX_P(next));
    m(LEX_P(previous));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(Search)

}  // namespace lexora
