// Profiles: writers, publishers, newsletters, feeds and the signed-in user, with their parts
// (handles, description links, import integrations, communities, linked Twitter account).
#pragma once

#include "shared/records/record.h"

namespace lexora {

enum class ProfileType : std::int64_t { user = 0, publisher = 1, newsletter = 2 };
LEX_ENUM(ProfileType, user, publisher, newsletter)

enum class EmailForwardType : std::int64_t { manualForwarding = 1, gmailSync = 2 };
LEX_ENUM(EmailForwardType, manualForwarding, gmailSync)

// Declared in this order on purpose; the raw values do not follow it.
enum class TTSVoice : std::int64_t { luna = 7, sirius = 4, nova = 6, orion = 5, polaris = 8, shuffle = 9 };
LEX_ENUM(TTSVoice, luna, sirius, nova, orion, polaris, shuffle)

// A handle the profile has claimed; lives only inside a profile's `handles`.
class Handle final : public EmbeddedRecord {
  LEX_REGISTERED_RECORD(Handle)
  std::optional<std::string> handle;
  std::optional<Date> created_date;
  bool is_available = false;
  bool is_valid = false;
  std::optional<std::string> error_code;

  LEX_MAP(self, m) {
    m(LEX_P(handle));  // read two-way, written to-JSON-only
    m(LEX_P(created_date));
    m(LEX_P(is_available));
    m(LEX_P(is_valid));
    m(LEX_P(error_code));
  }
};

// A link of a profile's description; lives only inside a profile's `description_links`.
class DescriptionLink final : public EmbeddedRecord {
  LEX_REGISTERED_RECORD(DescriptionLink)
  std::int64_t id = -1;  // an identifier, not a store key
  std::int64_t link_type = -1;
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::string compoundKey;  // persisted, never set or read here

  LEX_MAP(self, m) {
    m(LEX_P(id));
    m(LEX_P(link_type));
    m(LEX_P(title));
    m(LEX_P(url));
    m(LEX_P(compoundKey), Unmapped);
  }
};

// The state of one import integration; the holding property names the integration.
class ConnectedAccount final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ConnectedAccount)
  std::int64_t id = -1;
  bool ingest_complete = false;
  std::int64_t import_type = 0;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(ingest_complete));
    m(LEX_P(import_type));
  }
};

class Community final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Community)
  std::int64_t id = -1;
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  std::optional<std::string> text_color;
  std::optional<std::string> background_color;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(name));
    m(LEX_P(short_name));
    m(LEX_P(text_color));
    m(LEX_P(background_color));
  }
};

class TwitterAccount final : public ObjectRecord {
  LEX_REGISTERED_RECORD(TwitterAccount)
  std::int64_t id = -1;
  std::optional<std::string> twitter_user_name;
  std::optional<std::string> twitter_user_id;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(twitter_user_name));
    m(LEX_P(twitter_user_id));
  }
};

// First answer of an OAuth sign-in exchange.
class OAuthInit final : public ObjectRecord {
  LEX_REGISTERED_RECORD(OAuthInit)
  std::optional<std::string> oauth_url;
  std::optional<std::string> session_token;
  std::int64_t session_ttl_secs = -1;

  LEX_MAP(self, m) {
    m(LEX_P(oauth_url));
    m(LEX_P(session_token));
    m(LEX_P(session_ttl_secs));
  }
};

// Second answer of an OAuth sign-in exchange (the name's spelling is the stored type's).
class TwitterExhangeToken final : public ObjectRecord {
  LEX_REGISTERED_RECORD(TwitterExhangeToken)
  bool oauth_complete = false;
  std::int64_t account_id = -1;
  std::optional<std::string> api_key;

  LEX_MAP(self, m) {
    m(LEX_P(oauth_complete));
    m(LEX_P(account_id));
    m(LEX_P(api_key));
  }
};

// A profile of a writer, publisher, newsletter or user. Equal by `id` to any record of its own
// class or a derived one (so an Author may equal a feed profile, never the other way round).
class Author : public ObjectRecord {
  LEX_REGISTERED_RECORD(Author)
  std::int64_t id = -1;
  std::int64_t account_id = -1;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> name;
  std::optional<std::string> any_name;
  std::optional<std::string> url;
  std::optional<std::string> email;
  bool is_primary = false;
  bool is_managed = false;
  std::optional<std::string> avatar_photo;
  std::optional<std::string> domain;
  std::optional<std::string> domain_photo;
  std::optional<std::string> twitter_url;
  std::optional<std::string> twitter_user_name;
  std::optional<std::string> description_text;
  List<DescriptionLink> description_links;
  bool has_profile_card = false;
  // Our choice for the profile's one further stored property, kept and written back unchanged.
  std::optional<std::string> profile_card_url;
  bool push_enabled = false;
  Link<TwitterAccount> twitter_account;
  bool signup_complete = false;
  std::optional<std::string> phone_number;
  bool was_verified = false;
  bool has_imported_contacts = false;
  bool is_staff = false;
  std::int64_t follow_count = -1;
  std::int64_t follower_count = -1;
  std::optional<std::string> location;
  List<Handle> handles;
  std::optional<std::string> invite_page_url;
  std::optional<std::string> public_profile_url;
  List<Community> communities;
  std::optional<std::string> primary_publisher;
  std::optional<ProfileType> profile_type;
  Link<ConnectedAccount> readwise_account;
  Link<ConnectedAccount> notion_account;
  Link<ConnectedAccount> google_account;
  Link<ConnectedAccount> pocket_account;
  Link<ConnectedAccount> instapaper_account;
  Link<ConnectedAccount> kindle_account;
  std::optional<std::string> personal_url;
  std::optional<std::string> cta_url;
  std::optional<std::string> cta_title;
  std::optional<std::string> cta_emoji;
  bool article_tutorial_seen = false;
  bool has_connected_extension = false;
  bool isRSS = false;  // true for feed profiles
  std::optional<std::string> kindle_handle;
  std::optional<std::string> gradient_start;
  std::optional<std::string> gradient_end;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);  // read two-way, written to-JSON-only
    m(LEX_P(account_id));
    m(LEX_P(first_name));
    m(LEX_P(last_name));
    m(LEX_P(name));
    m(LEX_P(any_name));
    m(LEX_P(url));
    m(LEX_P(email));
    m(LEX_P(description_text), JsonKey("description"));
    m(LEX_P(is_primary));
    m(LEX_P(is_managed));
    m(LEX_P(avatar_photo));
    m(LEX_P(domain));
    m(LEX_P(domain_photo));
    m(LEX_P(twitter_url));
    m(LEX_P(twitter_user_name));
    m(LEX_P(description_links));
    m(LEX_P(has_profile_card));
    m(LEX_P(profile_card_url));
    m(LEX_P(push_enabled));
    m(LEX_P(twitter_account));
    m(LEX_P(signup_complete));
    m(LEX_P(phone_number));
    m(LEX_P(was_verified));
    m(LEX_P(has_imported_contacts));
    m(LEX_P(is_staff));
    m(LEX_P(follow_count));
    m(LEX_P(follower_count));
    m(LEX_P(location));
    m(LEX_P(handles));
    m(LEX_P(invite_page_url));
    m(LEX_P(public_profile_url));
    m(LEX_P(communities));
    m(LEX_P(primary_publisher));
    m(LEX_P(profile_type));
    m(LEX_P(readwise_account));
    m(LEX_P(notion_account));
    m(LEX_P(google_account));
    m(LEX_P(pocket_account));
    m(LEX_P(instapaper_account));
    m(LEX_P(kindle_account));
    m(LEX_P(personal_url));
    m(LEX_P(cta_url));
    m(LEX_P(cta_title));
    m(LEX_P(cta_emoji));
    m(LEX_P(article_tutorial_seen));
    m(LEX_P(has_connected_extension));
    m(LEX_P(isRSS), Unmapped);
    m(LEX_P(kindle_handle));
    m(LEX_P(gradient_start));
    m(LEX_P(gradient_end));
  }
};

// The profile of an RSS feed: always managed and marked as a feed, from creation and after
// every read, so what it writes says what it holds.
class RSSFeedProfile final : public Author {
  LEX_REGISTERED_RECORD_DERIVED(RSSFeedProfile, Author)
  RSSFeedProfile() {
    is_managed = true;
    isRSS = true;
  }
  float entries_per_day = 0;

  LEX_MAP(self, m) {
    Author::map(self, m);
    if constexpr (LexMap::kReading) {
      self.is_managed = true;
      self.isRSS = true;
    }
    m("avatar_photo", self.avatar_photo, JsonKey("photo_url") | SecondKey);
    m(LEX_P(entries_per_day));
  }
};

// A newsletter forwarding address of the user.
class EmailForwardingAccount final : public ObjectRecord {
  LEX_REGISTERED_RECORD(EmailForwardingAccount)
  std::int64_t id = -1;
  std::optional<std::string> email_address;
  std::optional<EmailForwardType> forward_type;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(email_address));
    m(LEX_P(forward_type));
  }
};

// The signed-in user's profile: Author's properties, then the account's own. The ten further
// properties that only the containing app uses are our choice of names and kinds; they are
// kept, stored and written back unchanged.
class CurrentUser final : public Author {
  LEX_REGISTERED_RECORD_DERIVED(CurrentUser, Author)
  std::optional<Date> signup_complete_date;
  std::optional<Date> date_joined;             // further
  bool is_email_verified = false;              // further
  std::optional<std::string> timezone;         // further
  std::optional<std::string> locale;           // further
  std::optional<std::string> uuid;
  std::optional<std::string> auth_provider;    // further
  bool has_password = false;                   // further
  bool is_premium = false;                     // further
  std::optional<Date> premium_expiry_date;     // further
  List<EmailForwardingAccount> email_forwarding_accounts;
  std::optional<std::string> email_forwarding_address_subs;
  std::optional<std::string> email_forwarding_address_save;
  bool email_forwarding_enabled = false;       // further
  std::optional<std::int64_t> default_highlight_scope;  // further
  bool has_saved_from_web_extension = false;
  std::optional<TTSVoice> tts_voice;
  std::optional<std::string> reading_goal;
  std::optional<std::string> referral_token;

  LEX_MAP(self, m) {
    Author::map(self, m);
    m(LEX_P(signup_complete_date));
    m(LEX_P(date_joined));
    m(LEX_P(is_email_verified));
    m(LEX_P(timezone));
    m(LEX_P(locale));
    m(LEX_P(uuid));
    m(LEX_P(auth_provider));
    m(LEX_P(has_password));
    m(LEX_P(is_premium));
    m(LEX_P(premium_expiry_date));
    m(LEX_P(email_forwarding_accounts));
    m(LEX_P(email_forwarding_address_subs));
    m(LEX_P(email_forwarding_address_save));
    m(LEX_P(email_forwarding_enabled));
    m(LEX_P(default_highlight_scope));
    m(LEX_P(has_saved_from_web_extension));
    m(LEX_P(tts_voice));
    m(LEX_P(reading_goal));
    m(LEX_P(referral_token));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(Handle)
LEX_EXTERN_RECORD(DescriptionLink)
LEX_EXTERN_RECORD(ConnectedAccount)
LEX_EXTERN_RECORD(Community)
LEX_EXTERN_RECORD(TwitterAccount)
LEX_EXTERN_RECORD(OAuthInit)
LEX_EXTERN_RECORD(TwitterExhangeToken)
LEX_EXTERN_RECORD(Author)
LEX_EXTERN_RECORD(RSSFeedProfile)
LEX_EXTERN_RECORD(EmailForwardingAccount)
LEX_EXTERN_RECORD(CurrentUser)

}  // namespace lexora
