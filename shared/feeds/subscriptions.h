// The reader's relation to one followed source: a writer or newsletter profile, or an RSS feed,
// with the reader's follow settings.
#pragma once

#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

class Subscription final : public ObjectRecord {
  LEX_RECORD(Subscription)
  std::int64_t id = -1;
  std::optional<std::int64_t> profile_id;
  Link<Author> profile;
  std::optional<std::int64_t> rss_feed_id;
  Link<RSSFeedProfile> rss_feed;
  bool is_subscribed = false;
  bool is_favorited = false;
  bool wants_notifications = false;
  bool is_paid_subscriber = false;
  std::optional<Date> subscribed_date;
  std::optional<Date> last_post_date;
  std::optional<Date> last_lexora_published_date;
  std::optional<std::int64_t> pocket_item_count;
  std::optional<std::int64_t> instapaper_item_count;
  List<EmailForwardingAccount> email_forwarding_accounts;
  std::optional<std::int64_t> signal_boost_value;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    // Without an id of its own the subscription takes its profile's. The test runs both ways:
    // written out, a record still at -1 also writes {"id": -1} under "profile" (replaced by the
    // profile's own object when it has one).
    if (self.id == -1) m("id", self.id, JsonKey("profile.id") | SecondKey);
    m(LEX_P(profile_id));
    m(LEX_P(profile));
    m(LEX_P(rss_feed_id));
    m(LEX_P(rss_feed));
    m(LEX_P(is_subscribed));
    m(LEX_P(is_favorited));
    m(LEX_P(wants_notifications));
    m(LEX_P(is_paid_subscriber));
    m(LEX_P(subscribed_date));
    m(LEX_P(last_post_date), JsonKey("stats.last_post_date"));
    m(LEX_P(last_lexora_published_date), JsonKey("stats.last_lexora_published_date"));
    m(LEX_P(pocket_item_count));
    m(LEX_P(instapaper_item_count));
    m(LEX_P(email_forwarding_accounts));
    m(LEX_P(signal_boost_value));
  }
};

}  // namespace lexora
