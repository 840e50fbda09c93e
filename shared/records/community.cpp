/*
 * Registers the member page record, compiled here once for every includer.
 */
#include "shared/records/community.h"

namespace lexora {

LEX_REGISTER(CommunityMembers)

}  // namespace lexora
