/*
 * Instantiates the profile records' mapping templates in one place and adds each class to the
 * registry during static initialisation.
 */
#include "shared/records/profiles.h"

namespace lexora {

LEX_REGISTER(Handle)
LEX_REGISTER(DescriptionLink)
LEX_REGISTER(ConnectedAccount)
LEX_REGISTER(Community)
LEX_REGISTER(TwitterAccount)
LEX_REGISTER(OAuthInit)
LEX_REGISTER(TwitterExhangeToken)
LEX_REGISTER(Author)
LEX_REGISTER(RSSFeedProfile)
LEX_REGISTER(EmailForwardingAccount)
LEX_REGISTER(CurrentUser)

}  // namespace lexora
