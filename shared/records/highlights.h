// Highlights: one marked passage of a content item (`Annotation`) and the highlights that one
// profile made on one item (`AnnotationGroup`).
#pragma once

#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

// Who may see a highlight. `private` is a keyword, hence the trailing underscore.
enum class AnnotationScope : std::int64_t { open = 1, private_ = 2 };
LEX_ENUM(AnnotationScope, open, private_)

// A highlighted passage with the text around it, its word and character range and the user's
// note. Equal by `id`. `content_id` is the holding `Content`'s primary key.
class Annotation final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Annotation)
  std::int64_t id = -1;
  std::int64_t content_id = -1;
  std::optional<std::string> note;
  std::optional<std::string> draft;  // stored only, never in JSON
  std::optional<std::string> text;
  std::optional<std::string> before_text;
  std::optional<std::string> after_text;
  std::int64_t word_start = -1;
  std::int64_t word_end = -1;
  std::optional<Date> created_date;
  bool is_liked = false;
  std::optional<AnnotationScope> scope;
  std::int64_t char_start = -1;
  std::int64_t char_end = -1;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(content_id));
    m(LEX_P(note));
    m(LEX_P(draft), Unmapped);
    m(LEX_P(text));
    m(LEX_P(before_text));
    m(LEX_P(after_text));
    m(LEX_P(word_start));
    m(LEX_P(word_end));
    m(LEX_P(created_date));
    m(LEX_P(is_liked));
    m(LEX_P(scope));
    m(LEX_P(char_start));
    m(LEX_P(char_end));
  }
};

// The highlights of one profile on one content item; lives only inside its holder.
class AnnotationGroup final : public EmbeddedRecord {
  LEX_REGISTERED_RECORD(AnnotationGroup)
  std::string id;  // names the group; not a key
  Link<Author> profile;
  List<Annotation> annotations;

  LEX_MAP(self, m) {
    m(LEX_P(id));
    m(LEX_P(profile));
    m(LEX_P(annotations));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(Annotation)
LEX_EXTERN_RECORD(AnnotationGroup)

}  // namespace lexora
