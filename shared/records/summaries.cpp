/*
 * Registers the summary and recommendations record classes that the header declares.
 */
#include "shared/records/summaries.h"

namespace lexora {

LEX_REGISTER(ContentSummary)
LEX_REGISTER(ContentRecommendations)

}  // namespace lexora
