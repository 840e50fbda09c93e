// A content item's place in the user's library, the user's tags and the service's answer to a
// save.
#pragma once

#include "shared/records/record.h"

namespace lexora {

enum class LibraryState : std::int64_t { unsaved = 0, saved = 1, archived = 2, deleted = 3 };
LEX_ENUM(LibraryState, unsaved, saved, archived, deleted)

// A shared highlight: an identifier and a text the service gave with it, never interpreted.
class SharedHighlight final : public ObjectRecord {
  LEX_REGISTERED_RECORD(SharedHighlight)
  std::string identifier;
  std::optional<std::string> blob;

  LEX_MAP(self, m) {
    // Read two-way, written to-JSON-only.
    m(LEX_P(identifier), PrimaryKey);
    m(LEX_P(blob));
  }
};

// One content item's library state, favourite flag, queue order and shared highlight.
class LibraryEntry final : public ObjectRecord {
  LEX_REGISTERED_RECORD(LibraryEntry)
  std::int64_t content_id = -1;
  std::int64_t id = -1;
  std::optional<LibraryState> library_state;
  std::optional<Date> modified_date;
  std::optional<Date> feed_dirty_date;
  std::optional<bool> is_favorited;
  std::optional<Date> last_favorited_date;
  std::optional<Date> library_state_date;
  std::optional<std::int64_t> queue_order;
  Link<SharedHighlight> sharedHighlight;

  LEX_MAP(self, m) {
    m(LEX_P(content_id), PrimaryKey | Identifying);
    m(LEX_P(id));
    m(LEX_P(library_state));
    m(LEX_P(modified_date));
    m(LEX_P(feed_dirty_date));
    m(LEX_P(is_favorited));
    m(LEX_P(last_favorited_date));
    m(LEX_P(library_state_date));
    m(LEX_P(queue_order));
    m(LEX_P(sharedHighlight), JsonKey("swhighlight"));
  }
};

// One of the user's tags; tags are equal by name (two unnamed tags too).
class Tag final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Tag)
  std::optional<std::string> name;
  std::optional<Date> created_date;
  std::optional<Date> last_used_date;

  LEX_MAP(self, m) {
    m(LEX_P(name), PrimaryKey | Identifying);
    m(LEX_P(created_date));
    m(LEX_P(last_used_date));
  }
};

// The service's answer to a save, a save update and a PDF upload.
class UserSaveRequest final : public ObjectRecord {
  LEX_REGISTERED_RECORD(UserSaveRequest)
  std::int64_t id = 0;
  std::optional<std::int64_t> content_id;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(content_id));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(SharedHighlight)
LEX_EXTERN_RECORD(LibraryEntry)
LEX_EXTERN_RECORD(Tag)
LEX_EXTERN_RECORD(UserSaveRequest)

}  // namespace lexora
