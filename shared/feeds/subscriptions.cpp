#include "shared/feeds/subscriptions.h"

namespace lexora {

LEX_REGISTER(Subscription)

}  // namespace lexora
