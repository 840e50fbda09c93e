/*
 * Registers the onboarding and upgrade records, compiled here once for every includer.
 */
#include "shared/records/configuration.h"

namespace lexora {

LEX_REGISTER(OnboardingTopic)
LEX_REGISTER(OnboardingWriter)
LEX_REGISTER(OnboardingConfig)
LEX_REGISTER(ForceUpgrade)
LEX_REGISTER(ClientConfig)

}  // namespace lexora
