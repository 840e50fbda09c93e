/*
 * Registers the statistics records; TopPublisher has its own line although it maps through
 * TopAuthor.
 */
#include "shared/feeds/statistics.h"

namespace lexora {

LEX_REGISTER(TopAuthor)
LEX_REGISTER(TopPublisher)
LEX_REGISTER(YearWrapped)
LEX_REGISTER(DailyReadingStats)
LEX_REGISTER(WeekDayReadingStats)
LEX_REGISTER(WeeklyReadingStats)

}  // namespace lexora
