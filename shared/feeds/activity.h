// The activity feed: pages of entries, each carrying one activity (who acted, how, whether the
// reader has seen it, and what it concerned), with the messages and welcome items it points at.
#pragma once

#include "shared/feeds/feeds.h"
#include "shared/feeds/recommendations.h"
#include "shared/records/content.h"
#include "shared/records/highlights.h"
#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

// The kind of an activity. There is no case for 15 or 16.
enum class ActivityEntryType : std::int64_t {
  follow = 1,
  post = 2,
  like = 3,
  read = 4,
  save = 5,
  join = 6,
  invitee_join = 7,
  reply = 8,
  reply_like = 9,
  roundup = 10,
  listen = 11,
  annotation_like = 12,
  annotation = 13,
  invitee_join_and_follow = 14,
  highlighted = 17,
};
LEX_ENUM(ActivityEntryType, follow, post, like, read, save, join, invitee_join, reply, reply_like, roundup, listen,
         annotation_like, annotation, invitee_join_and_follow, highlighted)

// A message written on a recommendation. Equal by `id` within its class.
class ActivityMessage final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ActivityMessage)
  std::int64_t id = -1;
  std::int64_t recommendation_id = -1;
  std::optional<std::string> text;
  std::optional<Date> created_date;
  std::optional<Date> edited_date;
  std::optional<Date> deleted_date;
  Link<Author> author;
  List<Like> likes;
  bool is_liked = false;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(recommendation_id));
    m(LEX_P(text));
    m(LEX_P(created_date));
    m(LEX_P(edited_date));
    m(LEX_P(deleted_date));
    m(LEX_P(author));
    m(LEX_P(likes));
    m(LEX_P(is_liked));
  }
};

// The welcome item of an activity. Equal, and hashed, by `url` within its class: two items
// without one are equal.
class WelcomeActivity final : public ObjectRecord {
  LEX_REGISTERED_RECORD(WelcomeActivity)
  std::optional<std::string> url;

  LEX_MAP(self, m) { m(LEX_P(url), Identifying); }
};

// What one activity concerns, each member optional. The content list's title and contents come
// from one nested "object_content_list" object.
class ActivityObjects final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ActivityObjects)
  Link<Annotation> annotation;
  Link<Author> object_profile;
  Link<Recommendation> object_post;
  Link<Content> object_post_content;
  Link<ActivityMessage> object_message;
  Link<Recommendation> object_message_recommendation;
  Link<Content> object_message_recommendation_content;
  std::optional<std::string> object_message_content_list_title;
  List<FeedEntry> object_message_content_list_contents;
  List<AnnotationGroup> object_post_content_annotations;
  List<AnnotationGroup> object_content_annotations;
  Link<Content> object_annotation_content;
  Link<Content> object_content;
  Link<WelcomeActivity> object_welcome;

  LEX_MAP(self, m) {
    m(LEX_P(annotation));
    m(LEX_P(object_profile));
    m(LEX_P(object_post));
    m(LEX_P(object_post_content));
    m(LEX_P(object_message));
    m(LEX_P(object_message_recommendation));
    m(LEX_P(object_message_recommendation_content));
    m(LEX_P(object_message_content_list_title), JsonKey("object_content_list.title"));
    m(LEX_P(object_message_content_list_contents), JsonKey("object_content_list.contents"));
    m(LEX_P(object_post_content_annotations));
    m(LEX_P(object_content_annotations));
    m(LEX_P(object_annotation_content));
    m(LEX_P(object_content));
    m(LEX_P(object_welcome));
  }
};

// One activity. Equal by `id` within its class.
class Activity final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Activity)
  std::int64_t id = -1;
  std::optional<Date> created_date;
  bool seen = false;
  std::optional<ActivityEntryType> action_type;
  List<Author> actors;
  List<ActivityObjects> objects;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(created_date));
    m(LEX_P(seen));
    m(LEX_P(action_type));
    m(LEX_P(actors));
    m(LEX_P(objects));
  }
};

// One entry of the activity feed, wrapping one activity. Equal by `id` within its class.
class ActivityFeedEntry final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ActivityFeedEntry)
  std::string id;
  Link<Activity> activity;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Identifying);
    m(LEX_P(activity));
  }
};

// One page of the activity feed.
class ActivityFeed final : public ObjectRecord {
  LEX_REGISTERED_RECORD(ActivityFeed)
  std::string id;
  List<ActivityFeedEntry> activities;
  std::optional<std::string> next;
  std::optional<std::string> previous;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey);
    m(LEX_P(activities));
    m(LEX_P(next));
    m(LEX_P(previous));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(ActivityMessage)
LEX_EXTERN_RECORD(WelcomeActivity)
LEX_EXTERN_RECORD(ActivityObjects)
LEX_EXTERN_RECORD(Activity)
LEX_EXTERN_RECORD(ActivityFeedEntry)
LEX_EXTERN_RECORD(ActivityFeed)

}  // namespace lexora
