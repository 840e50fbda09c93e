/*
 * Registers the social records; those without a primary key, such as SampleFollowing and
 * Invitation, are registered like the rest.
 */
#include "shared/feeds/social.h"

namespace lexora {

LEX_REGISTER(SampleFollowing)
LEX_REGISTER(FriendsFollowing)
LEX_REGISTER(Inviter)
LEX_REGISTER(WaitlistResponse)
LEX_REGISTER(Block)
LEX_REGISTER(BlockFeed)
LEX_REGISTER(Feedback)
LEX_REGISTER(Invitation)
LEX_REGISTER(InvitationFeedEntry)
LEX_REGISTER(InvitationFeed)
LEX_REGISTER(ContactsMatchObject)
LEX_REGISTER(ContactsMatch)

}  // namespace lexora
