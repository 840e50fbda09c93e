// The reader's relation to one followed source (a writer or newsletter profile, or an RSS feed)
// with the reader's follow settings; the pages of sources that hold it (inbox sources, writer
// collections); and the reader's subscriptions to e-mail senders.
#pragma once

#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

class Subscription final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Subscription)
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

// The mapping of every page of sources: a single-row record whose fixed identifier an "id"
// string in the answer replaces.
template <class Self, class Map>
void mapSourcesPage(Self& self, Map& m) {
  m(LEX_P(id), PrimaryKey);
  m(LEX_P(sources));
  m(LEX_P(next));
  m(LEX_P(previous));
}

// One page of the reader's inbox sources.
class InboxSourcesFeed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(InboxSourcesFeed)
  std::string id = "inbox_source_feed";
  List<Subscription> sources;
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) { mapSourcesPage(self, m); }
};

// One page of the inbox's newsletter sources.
class InboxNewslettersSourcesFeed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(InboxNewslettersSourcesFeed)
  std::string id = "inbox_newsletters_sources_feed";
  List<Subscription> sources;
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) { mapSourcesPage(self, m); }
};

// A named group of writers with its sources. Its key starts at 0, not -1.
class WriterCollection final : public ObjectRecord {
  LEX_REGISTERED_RECORD(WriterCollection)
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> avatar_photo;
  std::optional<std::string> description_blurb;
  List<Subscription> sources;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(name));
    m(LEX_P(avatar_photo));
    m(LEX_P(description_blurb), JsonKey("description"));
    m(LEX_P(sources));
  }
};

// One page of writer collections; a single-row record like the pages of sources.
class WriterCollectionsFeed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(WriterCollectionsFeed)
  std::string id = "writer_collections_feed";
  List<WriterCollection> writer_collections;
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(writer_collections));
    m(LEX_P(next));
    m(LEX_P(previous));
  }
};

// One page of the sources of one writer collection.
class DetailedWritersInCollectionFeed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(DetailedWritersInCollectionFeed)
  std::string id = "detailed_writers_in_collection_feed";
  List<Subscription> sources;
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) { mapSourcesPage(self, m); }
};

// A sender of e-mail as the service knows it, with its author's and publisher's profiles.
class EmailSender final : public ObjectRecord {
  LEX_REGISTERED_RECORD(EmailSender)
  std::int64_t id = -1;
  std::optional<std::string> email_address;
  std::optional<std::string> name;
  Link<Author> author;
  Link<Author> publisher;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(email_address));
    m(LEX_P(name));
    m(LEX_P(author));
    m(LEX_P(publisher));
  }
};

// The reader's subscription to one e-mail sender. `email_sender_id` is read from its own key,
// never from the linked sender.
class EmailSenderSubscription final : public ObjectRecord {
  LEX_REGISTERED_RECORD(EmailSenderSubscription)
  std::int64_t id = -1;
  std::int64_t email_sender_id = -1;
  Link<EmailSender> email_sender;
  bool is_subscribed = false;
  std::optional<Date> subscribed_date;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(email_sender_id));
    m(LEX_P(email_sender));
    m(LEX_P(is_subscribed));
    m(LEX_P(subscribed_date));
  }
};

// One page of e-mail sender subscriptions. The cursors are mapped before the list.
class EmailSenderSubscriptionFeed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(EmailSenderSubscriptionFeed)
  List<EmailSenderSubscription> email_sender_subscriptions;
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) {
    m(LEX_P(email_sender_subscriptions), MappedBelow);
    m(LEX_P(next));
    m(LEX_P(previous));
    m(LEX_P(email_sender_subscriptions), SecondKey);
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(Subscription)
LEX_EXTERN_RECORD(InboxSourcesFeed)
LEX_EXTERN_RECORD(InboxNewslettersSourcesFeed)
LEX_EXTERN_RECORD(WriterCollection)
LEX_EXTERN_RECORD(WriterCollectionsFeed)
LEX_EXTERN_RECORD(DetailedWritersInCollectionFeed)
LEX_EXTERN_RECORD(EmailSender)
LEX_EXTERN_RECORD(EmailSenderSubscription)
LEX_EXTERN_RECORD(EmailSenderSubscriptionFeed)

}  // namespace lexora
