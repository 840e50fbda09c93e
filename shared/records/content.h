// A saved or recommended content item (`Content`) and the parts it holds: reading progress,
// PDF and audio attachments, the article text, the user's note; also likes and the kind of a
// recommendation, which the feed records hold.
#pragma once

#include "shared/records/highlights.h"
#include "shared/records/library.h"
#include "shared/records/media.h"
#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

enum class ContentType : std::int64_t {
  article = 1,
  pdf = 2,
  twitter = 3,
  email = 4,
  emailPdf = 5,
  youtube = 6,
  podcast = 7,
};
LEX_ENUM(ContentType, article, pdf, twitter, email, emailPdf, youtube, podcast)

enum class RecommendationType : std::int64_t { user = 1, twitter = 2 };
LEX_ENUM(RecommendationType, user, twitter)

// The user's reading and listening progress on one content item; at most one per item.
class History final : public ObjectRecord {
  LEX_REGISTERED_RECORD(History)
  std::int64_t id = -1;  // the record's own identifier, not its key
  std::int64_t content_id = -1;
  std::optional<Date> last_viewed_date;
  std::optional<Date> feed_dirty_date;
  std::optional<Date> last_annotated_date;
  float last_read_percentage = 0;
  float max_read_percentage = 0;
  float last_audio_percentage = 0;
  float max_audio_percentage = 0;

  LEX_MAP(self, m) {
    m(LEX_P(id));
    m(LEX_P(content_id), PrimaryKey);
    m(LEX_P(last_viewed_date));
    m(LEX_P(feed_dirty_date));
    m(LEX_P(last_annotated_date));
    m(LEX_P(last_read_percentage));
    m(LEX_P(max_read_percentage));
    m(LEX_P(last_audio_percentage));
    m(LEX_P(max_audio_percentage));
  }
};

// The PDF file of a PDF item.
class PdfContent final : public EmbeddedRecord {
  LEX_REGISTERED_RECORD(PdfContent)
  std::int64_t id = -1;
  std::optional<std::string> file_url;

  LEX_MAP(self, m) {
    m(LEX_P(id));
    m(LEX_P(file_url));
  }
};

// The audio of an item with its introductory part; lengths as whole numbers.
class AudioContent final : public EmbeddedRecord {
  LEX_REGISTERED_RECORD(AudioContent)
  std::int64_t id = -1;
  std::optional<std::string> intro_audio_content;
  std::int64_t intro_audio_length = 0;
  std::optional<std::string> audio_url;
  std::int64_t audio_length = 0;

  LEX_MAP(self, m) {
    m(LEX_P(id));
    m(LEX_P(intro_audio_content));
    m(LEX_P(intro_audio_length));
    m(LEX_P(audio_url));
    m(LEX_P(audio_length));
  }
};

// The user's note on one content item; equal by `id`.
class ArticleNote final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ArticleNote)
  std::int64_t id = -1;
  std::int64_t content_id = -1;
  std::optional<std::string> note;
  std::optional<Date> created_date;
  std::optional<Date> modified_date;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(content_id));
    m(LEX_P(note));
    m(LEX_P(created_date));
    m(LEX_P(modified_date));
  }
};

// One like given by a profile. No equality of its own: two likes are equal only when they are
// one object.
class Like final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Like)
  std::int64_t id = -1;
  Link<Author> author;
  std::optional<Date> created_date;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(author));
    m(LEX_P(created_date));
  }
};

// The article part of a content item: its Markdown text and metadata. Equal, and hashed, by
// `id`, which is the service's identifier and not a store key.
class Article final : public EmbeddedRecord {
  LEX_REGISTERED_RECORD(Article)
  std::int64_t id = -1;
  std::optional<std::string> url;
  std::optional<std::string> title;
  List<std::string> authors;
  Link<Author> publisher;
  std::optional<Date> publication_date;
  std::int64_t word_count = -1;
  std::optional<std::string> markdown;
  std::int64_t reading_time_minutes = -1;

  LEX_MAP(self, m) {
    m(LEX_P(id), Identifying);
    m(LEX_P(url));
    m(LEX_P(title), Indexed);
    m(LEX_P(authors));
    m(LEX_P(publisher));
    m(LEX_P(publication_date));
    m(LEX_P(word_count));
    m(LEX_P(markdown), Indexed);
    m(LEX_P(reading_time_minutes));
  }
};

// A saved or recommended item. Equal, and hashed, by `id`, its primary key, so contents can key
// a map. The library entry's modification date and state are also mapped onto the content
// itself through the "library" object: read from it, and written over what the entry wrote.
class Content final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Content)
  std::int64_t id = -1;
  std::optional<ContentType> content_type;
  Link<PdfContent> pdf_content;
  Link<AudioContent> audio_content;
  Link<Author> author;
  Link<Author> publisher;
  std::optional<Date> publication_date;
  std::optional<Date> feed_date;
  std::optional<Date> feed_dirty_date;
  std::optional<Date> discover_feed_date;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> sub_title;
  std::optional<std::string> excerpt;
  std::optional<std::string> photo_url;
  std::optional<std::string> photo_thumbnail_url;
  bool in_discover_feed = false;
  bool is_staff_pick = false;
  bool is_twitter_thread = false;
  bool has_blank_article = false;
  Link<Article> article;
  Link<History> history;
  Link<LibraryEntry> library;
  std::optional<Date> library_modified_date;
  std::optional<LibraryState> library_state;
  List<Annotation> my_annotations;            // the user's highlights
  List<AnnotationGroup> social_annotations;   // other profiles' highlights, one group each
  List<Tag> tags;
  Link<RSSFeedProfile> rssFeedProfile;
  Link<ArticleNote> my_note;
  bool prefetch_candidate = false;
  std::optional<std::string> share_url;
  Link<Author> newsletter_profile;
  Link<AVMediaData> avMediaData;
  std::optional<std::string> plainText;  // stored only, never in JSON
  std::optional<std::string> blurb;
  std::optional<std::string> photo_primary_color;
  std::optional<double> similarity_score;
  std::optional<std::string> social_proof;

  // Transient, neither stored nor mapped.
  std::optional<std::string> draft_note;
  bool sourceIsPush = false;
  bool fetchingTried = false;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(content_type));
    m(LEX_P(pdf_content));
    m(LEX_P(audio_content));
    m(LEX_P(author));
    m(LEX_P(publisher));
    m(LEX_P(publication_date));
    m(LEX_P(feed_date));
    m(LEX_P(feed_dirty_date));
    m(LEX_P(discover_feed_date));
    m(LEX_P(url));
    m(LEX_P(title), Indexed);
    m(LEX_P(sub_title), Indexed);
    m(LEX_P(excerpt), Indexed);
    m(LEX_P(photo_url));
    m(LEX_P(photo_thumbnail_url));
    m(LEX_P(in_discover_feed));
    m(LEX_P(is_staff_pick));
    m(LEX_P(is_twitter_thread));
    m(LEX_P(has_blank_article));
    m(LEX_P(article));
    m(LEX_P(history));
    // "library" first, so the two paths below are written over what the entry wrote.
    m(LEX_P(library));
    m(LEX_P(library_modified_date), JsonKey("library.modified_date"));
    m(LEX_P(library_state), JsonKey("library.library_state"));
    m(LEX_P(my_annotations));
    m(LEX_P(social_annotations));
    m(LEX_P(tags));
    m(LEX_P(rssFeedProfile), JsonKey("rss_feed"));
    m(LEX_P(my_note));
    m(LEX_P(prefetch_candidate));
    m(LEX_P(share_url));
    m(LEX_P(newsletter_profile));
    m(LEX_P(avMediaData), JsonKey("av_media_data"));
    m(LEX_P(plainText), Unmapped);
    m(LEX_P(blurb));
    m(LEX_P(photo_primary_color));
    m(LEX_P(similarity_score));
    m(LEX_P(social_proof));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(History)
LEX_EXTERN_RECORD(PdfContent)
LEX_EXTERN_RECORD(AudioContent)
LEX_EXTERN_RECORD(ArticleNote)
LEX_EXTERN_RECORD(Like)
LEX_EXTERN_RECORD(Article)
LEX_EXTERN_RECORD(Content)

}  // namespace lexora
