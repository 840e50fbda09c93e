// Configuration the service hands to its clients: what a new user is offered to pick from, and
// whether the client must be upgraded.
#pragma once

#include "shared/records/record.h"

namespace lexora {

// A topic offered to a new user.
class OnboardingTopic final : public ObjectRecord {
  LEX_REGISTERED_RECORD(OnboardingTopic)
  std::int64_t id = 0;
  std::string name;
  std::int64_t order = 0;  // place in the offered order

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(name));
    m(LEX_P(order));
  }
};

// A writer offered to a new user, with the ids of the topics it belongs to.
class OnboardingWriter final : public ObjectRecord {
  LEX_REGISTERED_RECORD(OnboardingWriter)
  std::int64_t id = 0;
  std::string avatarPhoto;
  std::string name;
  std::string firstName;
  std::string lastName;
  List<std::int64_t> topics;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(avatarPhoto), JsonKey("avatar_photo"));
    m(LEX_P(name));
    m(LEX_P(firstName), JsonKey("first_name"));
    m(LEX_P(lastName), JsonKey("last_name"));
    m(LEX_P(topics));
  }
};

class OnboardingConfig final : public ObjectRecord {
  LEX_REGISTERED_RECORD(OnboardingConfig)
  List<OnboardingTopic> topics;
  List<OnboardingWriter> writers;

  LEX_MAP(self, m) {
    m(LEX_P(topics));
    m(LEX_P(writers));
  }
};

// Whether the client must be upgraded, and the store page of the upgrade.
class ForceUpgrade final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ForceUpgrade)
  bool must_upgrade = false;
  std::optional<std::string> app_store_url;

  LEX_MAP(self, m) {
    m(LEX_P(must_upgrade));
    m(LEX_P(app_store_url), JsonKey("app_store_link"));
  }
};

class ClientConfig final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ClientConfig)
  Link<ForceUpgrade> force_upgrade;

  LEX_MAP(self, m) { m(LEX_P(force_upgrade)); }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(OnboardingTopic)
LEX_EXTERN_RECORD(OnboardingWriter)
LEX_EXTERN_RECORD(OnboardingConfig)
LEX_EXTERN_RECORD(ForceUpgrade)
LEX_EXTERN_RECORD(ClientConfig)

}  // namespace lexora
