/*
 * Compiles the post records' mapping code once and registers both classes.
 */
#include "shared/records/posts.h"

namespace lexora {

LEX_REGISTER(Post)
LEX_REGISTER(PostDraft)

}  // namespace lexora
