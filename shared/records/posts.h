// A short text about a content item, and a draft of one that is still being written.
#pragma once

#include <utility>

#include "shared/records/content.h"
#include "shared/records/record.h"

namespace lexora {

// A content item's id paired with its blurb. Equal by `id` alone.
class Post final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Post)
  std::int64_t id = -1;
  std::int64_t content_id = -1;
  std::optional<std::string> blurb;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(content_id));
    m(LEX_P(blurb));
  }
};

// A text being written about one content item, whose id it takes: setting a content item sets
// `id` to that item's id; setting none leaves `id` as it was. Equal by `id` alone.
class PostDraft final : public ObjectRecord {
  LEX_REGISTERED_RECORD(PostDraft)
  std::int64_t id = -1;
  std::optional<std::string> text;

  const Link<Content>& content() const { return content_; }
  void setContent(Link<Content> content) {
    content_ = std::move(content);
    if (content_) id = content_->id;
  }

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(text));
    if constexpr (LexMap::kReading) {
      // A present "content" always builds a new item (a new address); an absent key leaves the
      // item, and the id read above, alone.
      const Content* before = self.content_.get();
      m("content", self.content_);
      if (self.content_ && self.content_.get() != before) self.id = self.content_->id;
    } else {
      m("content", self.content_);
    }
  }

 private:
  Link<Content> content_;
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(Post)
LEX_EXTERN_RECORD(PostDraft)

}  // namespace lexora
