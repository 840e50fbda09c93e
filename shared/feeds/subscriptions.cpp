/*
 * Registers the subscription, source page, writer collection and e-mail sender records, the one
 * place where each is compiled.
 */
#include "shared/feeds/subscriptions.h"

namespace lexora {

LEX_REGISTER(Subscription)
LEX_REGISTER(InboxSourcesFeed)
LEX_REGISTER(InboxNewslettersSourcesFeed)
LEX_REGISTER(WriterCollection)
LEX_REGISTER(WriterCollectionsFeed)
LEX_REGISTER(DetailedWritersInCollectionFeed)
LEX_REGISTER(EmailSender)
LEX_REGISTER(EmailSenderSubscription)
LEX_REGISTER(EmailSenderSubscriptionFeed)

}  // namespace lexora
