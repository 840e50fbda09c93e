// One page of a community's member list, in the service's paged form.
#pragma once

#include "shared/feeds/subscriptions.h"
#include "shared/records/record.h"

namespace lexora {

class CommunityMembers final : public ObjectRecord {
  LEX_REGISTERED_RECORD(CommunityMembers)
  List<Subscription> members;
  std::int64_t count = -1;  // total number of members
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) {
    m(LEX_P(members));
    m(LEX_P(count));
    m(LEX_P(next));
    m(LEX_P(previous));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(CommunityMembers)

}  // namespace lexora
