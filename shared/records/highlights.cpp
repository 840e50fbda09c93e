/*
 * Registers the highlight and highlight group records, compiled here once.
 */
#include "shared/records/highlights.h"

namespace lexora {

LEX_REGISTER(Annotation)
LEX_REGISTER(AnnotationGroup)

}  // namespace lexora
