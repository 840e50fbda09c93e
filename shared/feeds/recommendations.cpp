/*
 * Registers the recommendation records, the embedded one just like the object ones.
 */
#include "shared/feeds/recommendations.h"

namespace lexora {

LEX_REGISTER(PostMessage)
LEX_REGISTER(AuthorLastSeen)
LEX_REGISTER(Recommendation)

}  // namespace lexora
