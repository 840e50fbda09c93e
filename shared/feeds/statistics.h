// The reader's statistics: the year in review with its top authors and publishers, and the
// daily and weekly reading goals. The year and the two goals are single-row records whose fixed
// id never comes from JSON.
#pragma once

#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

// One of the year's top authors.
class TopAuthor final : public ObjectRecord {
  LEX_REGISTERED_RECORD(TopAuthor)
  std::int64_t wordsRead = 0;
  std::int64_t articlesRead = 0;
  Link<Author> profile;

  LEX_MAP(self, m) {
    m(LEX_P(wordsRead), JsonKey("words_read"));
    m(LEX_P(articlesRead), JsonKey("articles_read"));
    m(LEX_P(profile));
  }
};

// One of the year's top publishers: the same shape as a top author, a class of its own.
class TopPublisher final : public ObjectRecord {
  LEX_REGISTERED_RECORD(TopPublisher)
  std::int64_t wordsRead = 0;
  std::int64_t articlesRead = 0;
  Link<Author> profile;

  LEX_MAP(self, m) { TopAuthor::map(self, m); }
};

class YearWrapped final : public ObjectRecord {
  LEX_REGISTERED_RECORD(YearWrapped)
  std::string id = "year-wrapped";
  std::int64_t wordsRead = 0;
  std::int64_t authorsRead = 0;
  std::int64_t articlesRead = 0;
  double diversityPerc = 0;
  std::int64_t publishersRead = 0;
  double topReaderPerc = 0;
  std::int64_t booksReadEquiv = 0;
  List<TopAuthor> topAuthors;
  List<TopPublisher> topPublishers;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Unmapped);
    m(LEX_P(wordsRead), JsonKey("words_read"));
    m(LEX_P(authorsRead), JsonKey("authors_read"));
    m(LEX_P(articlesRead), JsonKey("articles_read"));
    m(LEX_P(diversityPerc), JsonKey("diversity_perc"));
    m(LEX_P(publishersRead), JsonKey("publishers_read"));
    m(LEX_P(topReaderPerc), JsonKey("top_reader_perc"));
    m(LEX_P(booksReadEquiv), JsonKey("books_read_equiv"));
    m(LEX_P(topAuthors), JsonKey("top_authors"));
    m(LEX_P(topPublishers), JsonKey("top_publishers"));
  }
};

class DailyReadingStats final : public ObjectRecord {
  LEX_REGISTERED_RECORD(DailyReadingStats)
  std::string id = "daily_reading_stats";
  std::int64_t goalSeconds = 0;
  std::int64_t readSeconds = 0;
  std::int64_t streakCount = 0;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Unmapped);
    m(LEX_P(goalSeconds), JsonKey("goal_seconds"));
    m(LEX_P(readSeconds), JsonKey("seconds_read"));
    m(LEX_P(streakCount), JsonKey("streak_count"));
  }
};

// One reported day of the week. Its day number is declared first but mapped last.
class WeekDayReadingStats final : public ObjectRecord {
  LEX_REGISTERED_RECORD(WeekDayReadingStats)
  std::int64_t dayIndex = 0;
  std::int64_t goalSeconds = 0;
  std::int64_t readSeconds = 0;

  LEX_MAP(self, m) {
    m(LEX_P(dayIndex), MappedBelow);
    m(LEX_P(goalSeconds), JsonKey("goal_seconds"));
    m(LEX_P(readSeconds), JsonKey("seconds_read"));
    m(LEX_P(dayIndex), JsonKey("day_num") | SecondKey);
  }
};

class WeeklyReadingStats final : public ObjectRecord {
  LEX_REGISTERED_RECORD(WeeklyReadingStats)
  std::string id = "weekly_reading_stats";
  std::int64_t seconds_read_this_week = 0;
  std::int64_t seconds_read_last_week = 0;
  std::int64_t days_on_streak = 0;
  List<WeekDayReadingStats> daily_stats;
  std::optional<double> percentile;

  LEX_MAP(self, m) {
    m(LEX_P(id), PrimaryKey | Unmapped);
    m(LEX_P(seconds_read_this_week));
    m(LEX_P(seconds_read_last_week));
    m(LEX_P(days_on_streak), JsonKey("streak_count"));
    m(LEX_P(daily_stats));
    m(LEX_P(percentile));
  }
};

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(TopAuthor)
LEX_EXTERN_RECORD(TopPublisher)
LEX_EXTERN_RECORD(YearWrapped)
LEX_EXTERN_RECORD(DailyReadingStats)
LEX_EXTERN_RECORD(WeekDayReadingStats)
LEX_EXTERN_RECORD(WeeklyReadingStats)

}  // namespace lexora
