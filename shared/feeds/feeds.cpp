/*
 * Registers the feed and home records that the header declares with LEX_EXTERN_RECORD.
 */
#include "shared/feeds/feeds.h"

namespace lexora {

LEX_REGISTER(FeedEntry)
LEX_REGISTER(CompactFeedEntry)
LEX_REGISTER(AuthorFeedEntry)
LEX_REGISTER(Feed)
LEX_REGISTER(HomeEntry)
LEX_REGISTER(HomeSection)
LEX_REGISTER(HomeFeed)

}  // namespace lexora
