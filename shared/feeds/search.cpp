#include "shared/feeds/search.h"

namespace lexora {

LEX_REGISTER(Search)

}  // namespace lexora
