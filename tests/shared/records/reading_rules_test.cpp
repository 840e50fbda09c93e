// The reading and writing rules that every record follows, on a fixture record that maps one
// property of each kind from the same key "v".
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "shared/records/library.h"
#include "shared/records/record.h"

namespace lexora {
namespace {

// Reads short JSON texts into fixture records and compares what the fields then hold with expected
// text, then checks the JSON the records write back. One readInto call on AllKinds sends a single
// JSON value through the conversion of each property kind; kRows holds the expected outcomes and
// show turns fields into the table's wording. Leaf is the record inside the link and the list, and
// its id tells an old record from a newly built one. The date tests call the converters directly,
// without a record, and WithPath covers dotted keys in both directions.
class Leaf final : public ObjectRecord {
  LEX_RECORD(Leaf)
  std::int64_t id = -1;
  // With no JsonKey the property uses its own name as key, which is why the inputs further down
  // can say {"id": 2}.
  LEX_MAP(self, m) { m(LEX_P(id), PrimaryKey); }
};

// One day after Date{}, so a date that was reset to its default value can be told from one that
// was left alone.
const Date kStart = Date{} + std::chrono::hours(24);

// Every property starts with a value, so "unchanged" and "absent" can be told apart.
class AllKinds final : public ObjectRecord {
  LEX_RECORD(AllKinds)
  std::int64_t integer = -1;
  // No input in the table converts to 99, so seeing 99 after a read means the property was not
  // touched.
  std::optional<std::int64_t> optInteger = 99;
  // Starts true, so only an input that reads as false changes it visibly. An unusable input such
  // as 2 leaves it true, while optFlag becomes absent for the same input.
  bool flag = true;
  std::optional<bool> optFlag = true;
  // 0.5 is exact in binary, so the float and the double both compare and print as plain 0.5.
  float real32 = 0.5F;
  double real64 = 0.5;
  std::optional<double> optReal = 0.5;
  std::string string = "d";
  std::optional<std::string> optString = "s";
  Date date = kStart;
  std::optional<Date> optDate = kStart;
  Link<Leaf> nested = Leaf{};
  List<Leaf> list = List<Leaf>(1);
  List<std::int64_t> ints = {5};
  List<std::string> strings = {"x"};
  // Its raw value is 3, which the table shows for "unchanged"; the inputs 0 and 2 are valid raw
  // values too and replace it.
  LibraryState state = LibraryState::deleted;
  std::optional<LibraryState> optState = LibraryState::deleted;

  LEX_MAP(self, m) {
    m(LEX_P(integer), JsonKey("v"));
    m(LEX_P(optInteger), JsonKey("v"));
    m(LEX_P(flag), JsonKey("v"));
    m(LEX_P(optFlag), JsonKey("v"));
    m(LEX_P(real32), JsonKey("v"));
    m(LEX_P(real64), JsonKey("v"));
    m(LEX_P(optReal), JsonKey("v"));
    m(LEX_P(string), JsonKey("v"));
    m(LEX_P(optString), JsonKey("v"));
    m(LEX_P(date), JsonKey("v"));
    m(LEX_P(optDate), JsonKey("v"));
    m(LEX_P(nested), JsonKey("v"));
    m(LEX_P(list), JsonKey("v"));
    m(LEX_P(ints), JsonKey("v"));
    m(LEX_P(strings), JsonKey("v"));
    m(LEX_P(state), JsonKey("v"));
    // Being last matters when writing: with optState present, its value is what stays under "v".
    // The writing test resets it so that state, the statement before, decides the result.
    m(LEX_P(optState), JsonKey("v"));
  }
};

// Gives each kind one text form for comparison with the table; callers wrap plain fields in
// std::optional to use it too. The branches must be if constexpr, because calls such as rawValue
// or the date converter would not compile for the other types. An absent value and the string "-"
// would look alike, so expected strings avoid "-".
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_same_v<T, bool>) {
    return *v ? "T" : "F";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return *v;
  } else if constexpr (std::is_same_v<T, Date>) {
    return *v == kStart ? "start" : iso8601DateConverter().string(*v);
  } else if constexpr (std::is_same_v<T, LibraryState>) {
    return std::to_string(rawValue(*v));
  } else {
    // Integers and doubles end up here. The stream's default of six significant digits gives 12.7
    // as "12.7" and 1e300 as "1e+300", the spelling the rows use.
    std::ostringstream s;
    s << *v;
    return s.str();
  }
}

// Each row: the JSON value under "v" ("" for a missing key), then what each property holds.
struct ReadingRow {
  // JSON source text that is pasted into an object, so a JSON string needs its own quotes:
  // "\"12\"" is the string 12, not the number.
  const char* input;
  const char* integer;
  const char* optInteger;
  const char* flag;
  const char* optFlag;
  const char* real32;
  const char* real64;
  const char* optReal;
  const char* string;
  const char* optString;
  const char* nested;  // "-" absent, "kept" the old record, "new" a fresh one
  const char* list;    // "kept", or the new length
  // "kept" means exactly {5}. Input [1] reads as {1}, which differs from {5}, so the row expects
  // the length, "1".
  const char* ints;
  const char* strings;
  const char* state;
  const char* optState;
};

// A present but unusable value has a different effect by kind: the plain integer becomes 0,
// optionals and the link become absent, lists become empty, and the plain flag, reals, string and
// state keep what they had. Numbers are cut toward zero for integers, 12.7 to 12 and -12.7 to -12.
// 1e19 exceeds the 64-bit integer range, so integer gets 0, yet it fits a float; 1e300 exceeds the
// float range as well, so real32 stays 0.5 while real64 takes it.
const ReadingRow kRows[] = {
    // input    int   optInt flag optF  f32     f64     optR    str   optS  nested  list    ints    strs    st   optSt
    {"",       "-1",  "99", "T", "T", "0.5",   "0.5",   "0.5",   "d",  "s",  "kept", "kept", "kept", "kept", "3", "3"},
    {"null",   "0",   "-",  "T", "-", "0.5",   "0.5",   "-",     "d",  "-",  "-",    "0",    "0",    "0",    "3", "-"},
    {"true",   "1",   "1",  "T", "T", "0.5",   "0.5",   "-",     "d",  "-",  "-",    "0",    "0",    "0",    "3", "-"},
    {"0",      "0",   "0",  "F", "F", "0",     "0",     "0",     "d",  "-",  "-",    "0",    "0",    "0",    "0", "0"},
    {"12.7",   "12",  "12", "T", "-", "12.7",  "12.7",  "12.7",  "d",  "-",  "-",    "0",    "0",    "0",    "3", "-"},
    {"-12.7",  "-12", "-12","T", "-", "-12.7", "-12.7", "-12.7", "d",  "-",  "-",    "0",    "0",    "0",    "3", "-"},
    {"1e300",  "0",   "-",  "T", "-", "0.5",   "1e+300","1e+300","d",  "-",  "-",    "0",    "0",    "0",    "3", "-"},
    {"1e19",   "0",   "-",  "T", "-", "1e+19", "1e+19", "1e+19", "d",  "-",  "-",    "0",    "0",    "0",    "3", "-"},
    {"\"12\"", "0",   "-",  "T", "-", "0.5",   "0.5",   "-",     "12", "12", "-",    "0",    "0",    "0",    "3", "-"},
    {"{}",     "0",   "-",  "T", "-", "0.5",   "0.5",   "-",     "d",  "-",  "new",  "0",    "0",    "0",    "3", "-"},
    {"[]",     "0",   "-",  "T", "-", "0.5",   "0.5",   "-",     "d",  "-",  "-",    "0",    "0",    "0",    "3", "-"},
    {"[{}]",   "0",   "-",  "T", "-", "0.5",   "0.5",   "-",     "d",  "-",  "-",    "1",    "0",    "0",    "3", "-"},
    {"[1]",    "0",   "-",  "T", "-", "0.5",   "0.5",   "-",     "d",  "-",  "-",    "0",    "1",    "0",    "3", "-"},
    {"2",      "2",   "2",  "T", "-", "2",     "2",     "2",     "d",  "-",  "-",    "0",    "0",    "0",    "2", "2"},
};

TEST(ReadingRules, TableOfValues) {
  for (const ReadingRow& row : kRows) {
    SCOPED_TRACE(std::string("input: ") + (*row.input ? row.input : "missing"));
    AllKinds r;
    // 7 marks the old records. A Leaf built during the read starts at -1, so the id shows
    // afterwards whether the link and the list still hold the original.
    r.nested->id = 7;
    r.list[0].id = 7;
    // An empty input becomes an object without the key, which differs from the "null" row, where
    // the key is there and holds null.
    Json json = *row.input ? Json::parse(std::string("{\"v\":") + row.input + "}") : Json::object();
    readInto(r, json);

    EXPECT_EQ(std::to_string(r.integer), row.integer);
    EXPECT_EQ(show(r.optInteger), row.optInteger);
    EXPECT_EQ(show(std::optional<bool>(r.flag)), row.flag);
    EXPECT_EQ(show(r.optFlag), row.optFlag);
    // The field went from a JSON number to float and the expected text goes through strtof, so the
    // two are compared with a tolerance of a few float steps.
    EXPECT_FLOAT_EQ(r.real32, std::strtof(row.real32, nullptr));
    EXPECT_EQ(show(std::optional<double>(r.real64)), row.real64);
    EXPECT_EQ(show(r.optReal), row.optReal);
    EXPECT_EQ(r.string, row.string);
    EXPECT_EQ(show(r.optString), row.optString);
    // Absence is tested first, since the id can only be looked at when the link holds a record.
    std::string nested = !r.nested ? "-" : r.nested->id == 7 ? "kept" : "new";
    EXPECT_EQ(nested, row.nested);
    // The size check guards the element access when the list came back empty. Input [{}] gives one
    // Leaf with id -1, so it counts as length "1" and not as "kept".
    std::string list = r.list.size() == 1 && r.list[0].id == 7 ? "kept" : std::to_string(r.list.size());
    EXPECT_EQ(list, row.list);
    std::string ints = r.ints == List<std::int64_t>{5} ? "kept" : std::to_string(r.ints.size());
    EXPECT_EQ(ints, row.ints);
    std::string strings = r.strings == List<std::string>{"x"} ? "kept" : std::to_string(r.strings.size());
    EXPECT_EQ(strings, row.strings);
    EXPECT_EQ(show(std::optional<LibraryState>(r.state)), row.state);
    EXPECT_EQ(show(r.optState), row.optState);
    // No row here is a date text: a non-optional date keeps its value, an optional one is
    // absent unless the key is missing.
    EXPECT_EQ(r.date, kStart);
    EXPECT_EQ(show(r.optDate), *row.input ? "-" : "start");
  }
}

TEST(ReadingRules, FlagsTakeBooleansAndTheNumbersZeroAndOne) {
  // The first element names std::pair so that the element type can be deduced; the others can then
  // be bare braces. Input 2 expects "T" because an unusable number leaves the flag at its starting
  // value.
  for (auto [input, expected] : {std::pair{"false", "F"}, {"1", "T"}, {"0.0", "F"}, {"2", "T"}, {"\"true\"", "T"}}) {
    SCOPED_TRACE(input);
    AllKinds r;
    readInto(r, Json::parse(std::string("{\"v\":") + input + "}"));
    EXPECT_EQ(show(std::optional<bool>(r.flag)), expected);
  }
}

TEST(ReadingRules, PrimitiveListsNeedEveryElementOfTheirType) {
  // The same record is read three times on purpose: each read replaces the lists of the read
  // before instead of adding to them.
  AllKinds r;
  readInto(r, Json::parse(R"({"v": [1, 2, 3]})"));
  EXPECT_EQ(r.ints, (List<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(r.strings.empty());
  readInto(r, Json::parse(R"({"v": ["a", "b"]})"));
  EXPECT_TRUE(r.ints.empty());
  EXPECT_EQ(r.strings, (List<std::string>{"a", "b"}));
  // One element of the wrong type rejects the whole array, so neither list keeps the element that
  // would have fitted it.
  readInto(r, Json::parse(R"({"v": [1, "b"]})"));
  EXPECT_TRUE(r.ints.empty());
  EXPECT_TRUE(r.strings.empty());
}

TEST(ReadingRules, ListOfRecordsKeepsArrayOrder) {
  AllKinds r;
  // The ids descend, so sorting by primary key would swap the two and be noticed.
  readInto(r, Json::parse(R"({"v": [{"id": 2}, {"id": 1}]})"));
  ASSERT_EQ(r.list.size(), 2U);
  EXPECT_EQ(r.list[0].id, 2);
  EXPECT_EQ(r.list[1].id, 1);
}

TEST(ReadingRules, NestedRecordIsBuiltAfreshNotUpdated) {
  AllKinds r;
  r.nested->id = 7;
  // The object has no id key; updating the old Leaf in place would therefore leave 7, while a
  // fresh one shows -1.
  readInto(r, Json::parse(R"({"v": {"other": 1}})"));
  ASSERT_TRUE(r.nested);
  EXPECT_EQ(r.nested->id, -1);
}

TEST(Dates, ReadingTable) {
  struct Case {
    const char* json;
    const char* written;  // "-" for no date
  };
  // Results are in UTC and whole seconds: 12:20:30 at +02:00 loses two hours, and 08:50:30.5 at
  // -0130 gains an hour and a half and drops its fraction, both giving 10:20:30. A text needs a
  // real calendar day, a time and a zone, and a dot must be followed by digits.
  const Case cases[] = {
      {R"("2024-05-01T10:20:30Z")", "2024-05-01T10:20:30Z"},
      {R"("2024-05-01T10:20:30.750Z")", "2024-05-01T10:20:30Z"},
      {R"("2024-05-01T12:20:30+02:00")", "2024-05-01T10:20:30Z"},
      {R"("2024-05-01T08:50:30.5-0130")", "2024-05-01T10:20:30Z"},
      {R"("2024-05-01")", "-"},
      {R"("2024-02-30T10:20:30Z")", "-"},
      {R"("2024-05-01T10:20:30")", "-"},
      {R"("2024-05-01T10:20:30.Z")", "-"},
      {R"("yesterday")", "-"},
      {"1714558830", "-"},
      {"null", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto d = DateFormatTransform::fromJson(Json::parse(c.json));
    EXPECT_EQ(d ? DateFormatTransform::toJson(d)->get<std::string>() : "-", c.written);
  }
}

// DateFormatTransform takes texts with and without a fraction, but each converter alone accepts
// just one of the two forms.
TEST(Dates, ConvertersKeepTheirOwnForm) {
  const auto& plain = iso8601DateConverter();
  const auto& fractional = iso8601FractionalDateConverter();
  EXPECT_TRUE(plain.date("2024-05-01T10:20:30Z"));
  EXPECT_FALSE(plain.date("2024-05-01T10:20:30.1Z"));
  EXPECT_FALSE(fractional.date("2024-05-01T10:20:30Z"));
  // Four fraction digits are accepted but three are written, so .1234 comes back as .123.
  auto d = fractional.date("2024-05-01T10:20:30.1234Z");
  ASSERT_TRUE(d);
  EXPECT_EQ(fractional.string(*d), "2024-05-01T10:20:30.123Z");
  EXPECT_EQ(plain.string(*d), "2024-05-01T10:20:30Z");
  // Before 1970 the second is still cut downward, not toward zero.
  auto early = fractional.date("1969-12-31T23:59:59.500Z");
  ASSERT_TRUE(early);
  // The moment lies half a second before 1970. Cutting toward zero would give
  // 1970-01-01T00:00:00Z, a second too late.
  EXPECT_EQ(plain.string(*early), "1969-12-31T23:59:59Z");
}

// A record with a nested record under "library" and a dotted key into the same object.
class WithPath final : public ObjectRecord {
  LEX_RECORD(WithPath)
  Link<LibraryEntry> library;
  std::optional<std::string> modified;
  std::optional<std::string> deep;
  LEX_MAP(self, m) {
    m(LEX_P(library));
    // The part before the dot names the object and the part after it the key inside, so this
    // shares the "library" object with the statement above.
    m(LEX_P(modified), JsonKey("library.modified_date"));
    m(LEX_P(deep), JsonKey("a.b.c"));
  }
};

TEST(KeyPaths, ReadThroughNestedObjects) {
  struct Case {
    const char* json;
    const char* modified;
  };
  // Only a null at the end of the path clears the optional. When the last key is missing, or its
  // parent is missing, null or not an object, the path counts as a missing key and the old value
  // stays.
  const Case cases[] = {
      {R"({"library": {"modified_date": "x"}})", "x"},
      {R"({"library": {"modified_date": null}})", "-"},
      {R"({"library": {}})", "kept"},
      {R"({"library": null})", "kept"},
      {R"({"library": "text"})", "kept"},
      {R"({})", "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    WithPath r;
    r.modified = "kept";
    readInto(r, Json::parse(c.json));
    EXPECT_EQ(show(r.modified), c.modified);
  }
}

TEST(KeyPaths, WriteMergesIntoTheNestedObject) {
  WithPath r;
  r.library.emplace().content_id = 4;
  r.library->is_favorited = true;
  r.modified = "2024";
  r.deep = "z";
  // The nested record's own keys come first and modified_date is added behind them; replacing the
  // object instead would lose content_id. No other statement supplies "a", so the dotted key
  // creates both levels itself.
  EXPECT_EQ(toJson(r).dump(),
            R"({"library":{"content_id":4,"id":-1,"is_favorited":true,"modified_date":"2024"},"a":{"b":{"c":"z"}}})");
  // Without the record the dotted key still needs its parent, so "library" is written with
  // modified_date alone.
  r.library.reset();
  EXPECT_EQ(toJson(r).dump(), R"({"library":{"modified_date":"2024"},"a":{"b":{"c":"z"}}})");
}

TEST(Writing, NeverWritesNullAndKeepsStatementOrder) {
  AllKinds r;
  r.optInteger.reset();
  r.optString.reset();
  r.nested.reset();
  r.optState.reset();
  r.optDate.reset();
  r.optFlag.reset();
  r.optReal.reset();
  r.real32 = 0.1F;
  // Every statement writes "v", so the last one present wins; check the form of each instead.
  auto j = toJson(r);
  // The 3 comes from state. Had the absent optState after it been written as null, that null would
  // have replaced the 3.
  EXPECT_EQ(j.dump(), R"({"v":3})");
  // Widened to double first, the same float would print as 0.10000000149011612.
  EXPECT_EQ(FieldRule<float>::write(0.1F)->dump(), "0.1");
  // JSON has no infinity, so the rule returns no value instead of an unreadable one.
  EXPECT_FALSE(FieldRule<double>::write(std::numeric_limits<double>::infinity()));
  // An empty list is a value and is written, unlike an absent optional.
  EXPECT_EQ(FieldRule<List<Leaf>>::write({})->dump(), "[]");
  EXPECT_EQ(FieldRule<List<std::string>>::write({})->dump(), "[]");
}

}  // namespace
}  // namespace lexora
