/*
 * Registers the library, tag and save answer records, compiled here once.
 */
#include "shared/records/library.h"

namespace lexora {

LEX_REGISTER(SharedHighlight)
LEX_REGISTER(LibraryEntry)
LEX_REGISTER(Tag)
LEX_REGISTER(UserSaveRequest)

}  // namespace lexora
