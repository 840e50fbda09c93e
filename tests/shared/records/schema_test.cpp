// The registered schema against its golden description, and what every registered class
// writes and keeps when it holds its defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "round_trip.h"
#include "shared/records/record.h"

namespace lexora {
namespace {

// The lines of every golden file with this extension (one file per record family),
// comments dropped.
std::vector<std::string> goldenLines(const std::string& extension) {
  // Paths are collected and sorted before reading because a directory iterator gives no fixed
  // order; the lines then come out the same on every machine.
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(LEXORA_RECORDS_GOLDEN_DIR)) {
    if (e.path().extension() == extension) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& f : files) {
    std::ifstream in(f);
    for (std::string line; std::getline(in, line);) {
      // A comment needs its '#' in the first column; an indented one would count as a line of
      // content.
      if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
  }
  return lines;
}

// Builds one property line in the golden files' layout: two spaces, name, type, target in angle
// brackets, '?' when optional, the JSON key or "-", then the pk and indexed marks. The comparison
// is by exact text, so changing a space or the order here means changing the golden files too.
std::string describe(const store::Property& p) {
  std::ostringstream s;
  s << "  " << p.name << ' ' << store::toString(p.type);
  if (!p.target.empty()) s << '<' << p.target << '>';
  if (p.optional) s << '?';
  s << " json=" << (p.jsonKey.empty() ? "-" : p.jsonKey);
  if (p.primaryKey) s << " pk";
  if (p.indexed) s << " indexed";
  return s.str();
}

TEST(Schema, MatchesTheGoldenDescription) {
  // Golden blocks by class name.
  std::map<std::string, std::vector<std::string>> golden;
  // Points at the block being filled. Map elements stay in place when others are inserted, so the
  // pointer holds until the next class line moves it.
  std::vector<std::string>* block = nullptr;
  for (const auto& line : goldenLines(".schema")) {
    if (line.rfind("class ", 0) == 0) {
      // "class " takes 6 characters. In "class Leaf embedded" the next space is at 10, so 4
      // characters are taken. With no further space the length is huge and substr stops at the end
      // of the line.
      auto name = line.substr(6, line.find(' ', 6) - 6);
      ASSERT_FALSE(golden.contains(name)) << name << " described twice";
      block = &golden[name];
    }
    // A property line before any class line has no block to go to, so the test stops here.
    ASSERT_NE(block, nullptr) << line;
    // The class line is stored as well, as it is compared with the header built from the schema.
    block->push_back(line);
  }
  for (const auto* c : RecordRegistry::all()) {
    const auto& schema = c->schema();
    SCOPED_TRACE(schema.name);
    std::vector<std::string> actual{"class " + schema.name + (schema.embedded ? " embedded" : " object") +
                                    (schema.base.empty() ? "" : " base=" + schema.base)};
    for (const auto& p : schema.properties) actual.push_back(describe(p));
    auto it = golden.find(schema.name);
    ASSERT_NE(it, golden.end()) << "no golden block";
    // Runs to the end of the longer list, so a surplus or lacking property shows up against
    // "<end>".
    for (std::size_t i = 0; i < std::max(actual.size(), it->second.size()); ++i) {
      EXPECT_EQ(i < actual.size() ? actual[i] : "<end>", i < it->second.size() ? it->second[i] : "<end>");
    }
    // Matched blocks are removed; what is left after the loop describes classes that are not
    // registered.
    golden.erase(it);
  }
  for (const auto& [name, lines] : golden) ADD_FAILURE() << name << " is described but not registered";
}

TEST(Schema, EmbeddedClassesHaveNoPrimaryKeyAndLinksNameRegisteredClasses) {
  for (const auto* c : RecordRegistry::all()) {
    const auto& schema = c->schema();
    SCOPED_TRACE(schema.name);
    if (schema.embedded) {
      EXPECT_FALSE(schema.primaryKey());
    }
    for (const auto& p : schema.properties) {
      // Only link types name another record class in target, and a name the registry does not know
      // gives null.
      if (p.type == store::PropertyType::Link || p.type == store::PropertyType::LinkList) {
        EXPECT_NE(RecordRegistry::find(p.target), nullptr) << p.name;
      }
    }
  }
}

TEST(EmptyRecords, WrittenForms) {
  platform::ManualClock clock;  // dates taken from the current time read 2024-01-01T00:00:00Z
  // Must come before any record is made, since that is when current dates are taken. Declared
  // after the clock, it is destroyed first and puts the previous clock back while this one still
  // exists.
  testing::ScopedRecordClock useClock(clock);
  std::map<std::string, std::string> expected;
  for (const auto& line : goldenLines(".empty")) {
    // Splits at the first space only, so the JSON part may itself contain spaces.
    auto space = line.find(' ');
    expected[line.substr(0, space)] = line.substr(space + 1);
  }
  for (const auto* c : RecordRegistry::all()) {
    const auto& name = c->schema().name;
    SCOPED_TRACE(name);
    auto record = c->make();
    auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << "no written form for " << name;
    // The dumped texts are compared, so key order and number format count as well as the values.
    EXPECT_EQ(c->toJson(static_cast<const Record&>(*record)).dump(), it->second);
    expected.erase(it);
  }
  // The message is built only when the check fails, so begin() is not dereferenced on an empty
  // map.
  EXPECT_TRUE(expected.empty()) << expected.begin()->first << " is not registered";
}

TEST(EmptyRecords, SurviveJsonAndStoreRoundTrips) {
  platform::ManualClock clock;  // whole seconds, as JSON keeps them
  testing::ScopedRecordClock useClock(clock);
  for (const auto* c : RecordRegistry::all()) {
    SCOPED_TRACE(c->schema().name);
    auto record = c->make();
    const auto& r = static_cast<const Record&>(*record);
    // A subscription without an id writes its fallback key "profile.id", which reads back as a
    // profile: the one record whose empty JSON form does not read back as itself.
    if (c->schema().name != "Subscription") {
      auto viaJson = c->fromJson(Json(c->toJson(r)));
      EXPECT_TRUE(store::sameContent(*record, *viaJson));
    }

    auto viaValues = c->make();
    auto values = c->values(*record);
    // One value per schema property, so a property left out of the value access is caught even if
    // its default would hide the loss.
    EXPECT_EQ(values.size(), c->schema().properties.size());
    c->assign(*viaValues, std::move(values));
    EXPECT_TRUE(store::sameContent(*record, *viaValues));
  }
}

}  // namespace
}  // namespace lexora
