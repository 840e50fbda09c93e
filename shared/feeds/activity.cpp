/*
 * Registers the activity feed's records, one line for each LEX_EXTERN_RECORD in the header.
 */
#include "shared/feeds/activity.h"

namespace lexora {

LEX_REGISTER(ActivityMessage)
LEX_REGISTER(WelcomeActivity)
LEX_REGISTER(ActivityObjects)
LEX_REGISTER(Activity)
LEX_REGISTER(ActivityFeedEntry)
LEX_REGISTER(ActivityFeed)

}  // namespace lexora
