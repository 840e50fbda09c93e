/*
 * Registers the content item and its parts, compiled here once for every includer.
 */
#include "shared/records/content.h"

namespace lexora {

LEX_REGISTER(History)
LEX_REGISTER(PdfContent)
LEX_REGISTER(AudioContent)
LEX_REGISTER(ArticleNote)
LEX_REGISTER(Like)
LEX_REGISTER(Article)
LEX_REGISTER(Content)

}  // namespace lexora
