// The reader's preferences: reading and library settings of the containing app, notification
// choices, and the ordering of the inbox feed.
#pragma once

#include <optional>
#include <string_view>

#include "shared/records/record.h"

namespace lexora {

// The widest column an article is laid out in, for a main screen `screenWidth` points
// wide: the screen's width, but at most 650 points.
float maxReadableWidth(double screenWidth);

// Reading and library preferences of the containing app and the cursors of its library
// synchronisation. Every persisted name is "raw_" followed by its JSON key; the companions
// without the prefix read and modify the same value.
class Settings final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Settings)
  // Defaults for a main screen of the default width (393 points): the same on every machine, so
  // a record's written form never depends on the device. A screen makes its settings with the
  // width of its own device's screen (mainScreenWidth(), shared/context/process_context.h).
  Settings();
  // Defaults for a main screen `screenWidth` points wide.
  explicit Settings(double screenWidth);

  std::int64_t raw_darkMode = 0;
  std::string raw_styleFont = "NewYork";
  float raw_styleFontSizeMultiplier = 1.06F;
  float raw_styleSpacing = 4.0F;
  bool raw_libraryUpdatesFeedSyncComplete = false;
  std::optional<std::int64_t> raw_libraryUpdatesRefreshNextPage;
  std::optional<Date> raw_libraryUpdatesFeedTimestamp;
  std::optional<std::int64_t> raw_libraryUpdatesFullSyncNextPage;
  std::optional<Date> raw_inboxLastAccess;
  float raw_playbackRate = 1.0F;
  std::int64_t raw_libraryVersion = 0;
  bool raw_audioAutoplay = true;
  bool raw_audioAutoArchive = false;
  std::int64_t raw_queueSortOrder = 0;
  bool raw_queueIsShowingInProgress = false;
  std::int64_t raw_inboxSourcesSortOrder = 0;
  float raw_articleMaxReadableWidth = 0;  // set by the constructors

  std::int64_t darkMode() const { return raw_darkMode; }
  std::int64_t& darkMode() { return raw_darkMode; }
  const std::string& styleFont() const { return raw_styleFont; }
  std::string& styleFont() { return raw_styleFont; }
  float styleFontSizeMultiplier() const { return raw_styleFontSizeMultiplier; }
  float& styleFontSizeMultiplier() { return raw_styleFontSizeMultiplier; }
  float styleSpacing() const { return raw_styleSpacing; }
  float& styleSpacing() { return raw_styleSpacing; }
  bool libraryUpdatesFeedSyncComplete() const { return raw_libraryUpdatesFeedSyncComplete; }
  bool& libraryUpdatesFeedSyncComplete() { return raw_libraryUpdatesFeedSyncComplete; }
  std::optional<std::int64_t> libraryUpdatesRefreshNextPage() const { return raw_libraryUpdatesRefreshNextPage; }
  std::optional<std::int64_t>& libraryUpdatesRefreshNextPage() { return raw_libraryUpdatesRefreshNextPage; }
  std::optional<Date> libraryUpdatesFeedTimestamp() const { return raw_libraryUpdatesFeedTimestamp; }
  std::optional<Date>& libraryUpdatesFeedTimestamp() { return raw_libraryUpdatesFeedTimestamp; }
  std::optional<std::int64_t> libraryUpdatesFullSyncNextPage() const { return raw_libraryUpdatesFullSyncNextPage; }
  std::optional<std::int64_t>& libraryUpdatesFullSyncNextPage() { return raw_libraryUpdatesFullSyncNextPage; }
  std::optional<Date> inboxLastAccess() const { return raw_inboxLastAccess; }
  std::optional<Date>& inboxLastAccess() { return raw_inboxLastAccess; }
  float playbackRate() const { return raw_playbackRate; }
  float& playbackRate() { return raw_playbackRate; }
  std::int64_t libraryVersion() const { return raw_libraryVersion; }
  std::int64_t& libraryVersion() { return raw_libraryVersion; }
  bool audioAutoplay() const { return raw_audioAutoplay; }
  bool& audioAutoplay() { return raw_audioAutoplay; }
  bool audioAutoArchive() const { return raw_audioAutoArchive; }
  bool& audioAutoArchive() { return raw_audioAutoArchive; }
  std::int64_t queueSortOrder() const { return raw_queueSortOrder; }
  std::int64_t& queueSortOrder() { return raw_queueSortOrder; }
  bool queueIsShowingInProgress() const { return raw_queueIsShowingInProgress; }
  bool& queueIsShowingInProgress() { return raw_queueIsShowingInProgress; }
  std::int64_t inboxSourcesSortOrder() const { return raw_inboxSourcesSortOrder; }
  std::int64_t& inboxSourcesSortOrder() { return raw_inboxSourcesSortOrder; }
  float articleMaxReadableWidth() const { return raw_articleMaxReadableWidth; }
  float& articleMaxReadableWidth() { return raw_articleMaxReadableWidth; }

  // Mapped out of declaration order: the two sync cursors before the sync flag, and the
  // readable width before the in-progress flag.
  LEX_MAP(self, m) {
    m(LEX_P(raw_darkMode), JsonKey("darkMode"));
    m(LEX_P(raw_styleFont), JsonKey("styleFont"));
    m(LEX_P(raw_styleFontSizeMultiplier), JsonKey("styleFontSizeMultiplier"));
    m(LEX_P(raw_styleSpacing), JsonKey("styleSpacing"));
    m(LEX_P(raw_libraryUpdatesRefreshNextPage), JsonKey("libraryUpdatesRefreshNextPage"));
    m(LEX_P(raw_libraryUpdatesFeedTimestamp), JsonKey("libraryUpdatesFeedTimestamp"));
    m(LEX_P(raw_libraryUpdatesFeedSyncComplete), JsonKey("libraryUpdatesFeedSyncComplete"));
    m(LEX_P(raw_libraryUpdatesFullSyncNextPage), JsonKey("libraryUpdatesFullSyncNextPage"));
    m(LEX_P(raw_inboxLastAccess), JsonKey("inboxLastAccess"));
    m(LEX_P(raw_playbackRate), JsonKey("playbackRate"));
    m(LEX_P(raw_libraryVersion), JsonKey("libraryVersion"));
    m(LEX_P(raw_audioAutoplay), JsonKey("audioAutoplay"));
    m(LEX_P(raw_audioAutoArchive), JsonKey("audioAutoArchive"));
    m(LEX_P(raw_queueSortOrder), JsonKey("queueSortOrder"));
    m(LEX_P(raw_inboxSourcesSortOrder), JsonKey("inboxSourcesSortOrder"));
    m(LEX_P(raw_articleMaxReadableWidth), JsonKey("articleMaxReadableWidth"));
    m(LEX_P(raw_queueIsShowingInProgress), JsonKey("queueIsShowingInProgress"));
  }
};

// The user's notification choices; the body of the notification-settings update. Equal by
// `id` alone.
class NotificationSettings final : public ObjectRecord {
  LEX_REGISTERED_RECORD(NotificationSettings)
  std::int64_t id = -1;
  bool notification_roundup = false;
  bool notification_your_writers = false;
  bool notification_new_follower = false;
  bool notification_new_reply = false;
  bool notification_new_like = false;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(notification_roundup), JsonKey("roundup"));
    m(LEX_P(notification_your_writers), JsonKey("your_writers"));
    m(LEX_P(notification_new_follower), JsonKey("new_follower"));
    m(LEX_P(notification_new_reply), JsonKey("new_reply"));
    m(LEX_P(notification_new_like), JsonKey("new_like"));
  }
};

// The ordering of the inbox feed, sent as its raw string; never persisted.
enum class InboxContentSortOrder { reverse_chron, magic };

std::string_view rawValue(InboxContentSortOrder order);
// Exactly "reverse_chron" or "magic"; none for anything else, letter case included.
std::optional<InboxContentSortOrder> inboxContentSortOrderFromRaw(std::string_view raw);

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(Settings)
LEX_EXTERN_RECORD(NotificationSettings)

}  // namespace lexora
