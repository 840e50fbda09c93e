// The social records: samples of friends following an item, inviters and waitlist answers,
// blocks, feedback entries, invitations with their credits, and contacts matched to profiles.
#pragma once

#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

// A sample of the friends following the item that `id` names, and their total. `id` is no key:
// several samples may share one.
class SampleFollowing final : public ObjectRecord {
  LEX_REGISTERED_RECORD(SampleFollowing)
  std::int64_t id = -1;
  List<Author> sample_friends_following;
  std::int64_t total_friends_following = -1;

  LEX_MAP(self, m) {
    m(LEX_P(id));
    m(LEX_P(sample_friends_following));
    m(LEX_P(total_friends_following));
  }
};

class FriendsFollowing final : public ObjectRecord {
  LEX_REGISTERED_RECORD(FriendsFollowing)
  List<SampleFollowing> social_proof;

  LEX_MAP(self, m) { m(LEX_P(social_proof)); }
};

// The profile of an inviter, keyed by that profile's id: `inviter_id` follows the profile after
// every reading pass and is stored as the profile says. Equal, and hashed, by the profile's id
// within its class; an inviter without a profile is equal only to itself.
class Inviter final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Inviter)
  std::int64_t inviter_id = -1;
  Link<Author> profile;

  LEX_MAP(self, m) {
    m.derived(LEX_P(inviter_id), [&self] { return self.profile ? self.profile->id : std::int64_t{-1}; }, PrimaryKey);
    m(LEX_P(profile), JsonKey("inviter") | Identifying);
  }
};

// The answer to a waitlist request.
class WaitlistResponse final : public ObjectRecord {
  LEX_REGISTERED_RECORD(WaitlistResponse)
  bool success = false;
  bool has_active_account = false;
  bool already_on_waitlist = false;

  LEX_MAP(self, m) {
    m(LEX_P(success));
    m(LEX_P(has_active_account));
    m(LEX_P(already_on_waitlist));
  }
};

// The block state of one profile, keyed by `profile_id` (read from its own key, never from the
// nested profile). Equal by `profile_id` within its class.
class Block final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Block)
  std::int64_t id = -1;
  std::int64_t profile_id = -1;
  Link<Author> profile;
  bool is_blocked = false;
  std::optional<Date> blocked_date;

  LEX_MAP(self, m) {
    m(LEX_P(id));
    m(LEX_P(profile_id), PrimaryKey | Identifying);
    m(LEX_P(profile));
    m(LEX_P(is_blocked));
    m(LEX_P(blocked_date));
  }
};

// One page of blocks. `count` starts at -1.
class BlockFeed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(BlockFeed)
  List<Block> blocks;
  std::int64_t count = -1;
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) {
    m(LEX_P(blocks));
    m(LEX_P(count));
    m(LEX_P(next));
    m(LEX_P(previous));
  }
};

// One feedback entry, reduced to its id. Equal by `id` within its class.
class Feedback final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Feedback)
  std::int64_t id = -1;

  LEX_MAP(self, m) { m(LEX_P(id), PrimaryKey | Identifying); }
};

enum class InvitationType : std::int64_t { sms = 1, link = 2, vipLink = 3 };
LEX_ENUM(InvitationType, sms, link, vipLink)

// One invitation with its usage counts, which start at -1. No key in the store; equal, and
// hashed, by `id` within its class.
class Invitation final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Invitation)
  std::int64_t id = -1;
  std::optional<Date> created_date;
  std::optional<InvitationType> invitation_type;
  std::optional<std::string> invite_code;
  std::optional<std::string> invite_url;
  std::int64_t max_uses = -1;
  std::int64_t num_shared = -1;
  std::int64_t num_claimed = -1;

  LEX_MAP(self, m) {
    m(LEX_P(id), Identifying);
    m(LEX_P(created_date));
    m(LEX_P(invitation_type));
    m(LEX_P(invite_code));
    m(LEX_P(invite_url));
    m(LEX_P(max_uses));
    m(LEX_P(num_shared));
    m(LEX_P(num_claimed));
  }
};

// One invitation credit: the invited profile, when, and through which invitation.
class InvitationFeedEntry final : public ObjectRecord {
  LEX_REGISTERED_RECORD(InvitationFeedEntry)
  std::int64_t id = -1;
  Link<Author> invitee;
  std::optional<Date> created_date;
  std::int64_t invitation_id = -1;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(invitee));
    m(LEX_P(created_date));
    m(LEX_P(invitation_id));
  }
};

// One page of invitation credits.
class InvitationFeed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(InvitationFeed)
  std::string id;
  List<InvitationFeedEntry> invitation_credits;
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(invitation_credits));
    m(LEX_P(next));
    m(LEX_P(previous));
  }
};

// One contact matched to a profile; the phone hash is opaque and kept exactly as it came.
class ContactsMatchObject final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ContactsMatchObject)
  std::optional<std::string> phone_hash;
  Link<Author> profile;

  LEX_MAP(self, m) {
    m(LEX_P(phone_hash));
    m(LEX_P(profile));
  }
};

// The matches of one answer, in its order, neither merged nor deduplicated.
class ContactsMatch final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ContactsMatch)
  List<ContactsMatchObject> contact_matches;

  LEX_MAP(self, m) { m(LEX_P(contact_matches)); }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(SampleFollowing)
LEX_EXTERN_RECORD(FriendsFollowing)
LEX_EXTERN_RECORD(Inviter)
LEX_EXTERN_RECORD(WaitlistResponse)
LEX_EXTERN_RECORD(Block)
LEX_EXTERN_RECORD(BlockFeed)
LEX_EXTERN_RECORD(Feedback)
LEX_EXTERN_RECORD(Invitation)
LEX_EXTERN_RECORD(InvitationFeedEntry)
LEX_EXTERN_RECORD(InvitationFeed)
LEX_EXTERN_RECORD(ContactsMatchObject)
LEX_EXTERN_RECORD(ContactsMatch)

}  // namespace lexora
