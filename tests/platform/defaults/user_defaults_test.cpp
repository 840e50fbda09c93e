/*
 * Tests UserDefaults against real files: what survives a round trip, how changes made through
 * other objects and processes are seen, and what happens when the file, the lock or the disk
 * misbehaves. Most tests change the suite through one handle, then check it through a fresh handle
 * or the raw file text, so a value that lives only in memory does not pass. The failure tests also
 * check that the stored state is the same as before. Locks, failing file calls and a second writer
 * process come from the shared helpers.
 */
#include "platform/defaults/user_defaults.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/failing_file_calls.h"
#include "common/lock_holder.h"
#include "defaults_fixture.h"
#include "platform/containers/bundle.h"

extern char** environ;

namespace lexora::platform {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// The mask keeps the permission bits and drops the file type. If stat fails, the zeroed struct
// gives 0, so a comparison with 0600 fails as well.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(DefaultsTest, ValuesSurviveTheFileAndAFreshReader) {
  // The index in this array becomes the key, so true is stored as k0 and 1 as k1; the kind checks
  // further down depend on that order.
  const PlistValue values[] = {
      true,
      1,
      2.5,
      "text",
      PlistData{{0, 0xff, 'x'}},
      PlistDate{std::chrono::sys_days{std::chrono::year{2023} / 7 / 9}} +
          std::chrono::milliseconds{1},
      PlistKeyedDictionary{{{PlistValue(3), PlistValue("three")}}},
      PlistDictionary{{"$data", "plain"}},
      PlistDictionary{{"login", PlistDictionary{{"tokens", PlistArray{"a", "b"}}}}},
  };
  auto writer = group();
  ASSERT_TRUE(writer);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    ASSERT_TRUE(writer->set("k" + std::to_string(i), values[i]).ok());
  }
  auto reader = group();
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(reader->get("k" + std::to_string(i)), values[i]) << i;
  }
  EXPECT_TRUE(reader->get("k0")->is<bool>()) << "true stays a bool";
  EXPECT_TRUE(reader->get("k1")->is<std::int64_t>()) << "1 stays an integer";
  // 1.0 replaces 1, also inside an array, although JSON counts them equal.
  ASSERT_TRUE(writer->set("k1", 1.0).ok());
  ASSERT_TRUE(writer->set("list", PlistArray{1}).ok());
  ASSERT_TRUE(writer->set("list", PlistArray{1.0}).ok());
  // The reader has already read k1 as an integer, so this also shows that it picks up a later
  // write by another object.
  EXPECT_TRUE(reader->get("k1")->is<double>());
  EXPECT_EQ(reader->get("list"), PlistValue(PlistArray{1.0}));
  EXPECT_EQ(modeOf(groupFile()), 0600u);
  EXPECT_EQ(modeOf(fs::path(groupFile()).concat(".lock")), 0600u);
}

TEST_F(DefaultsTest, HandWrittenJsonIsReadable) {
  // Covers a file typed by hand: ordinary entries, one "$data" tag whose text is not base64, and
  // one dictionary holding a null.
  writeFile(groupFile(), R"({
    "CurrentLogin": {"account_id": 5, "access_token": "a", "is_new_account": false,
                     "current_profile": {"id": 9, "name": "N"}},
    "CurrentAPIRoot": "http://127.0.0.1:8787",
    "broken": {"$data": "%%%"},
    "nulled": {"api_key": null}
  })");
  auto defaults = group();
  ASSERT_TRUE(defaults);
  auto login = defaults->get("CurrentLogin");
  ASSERT_TRUE(login && login->is<PlistDictionary>());
  EXPECT_EQ(toJson(*login), json::parse(R"({"account_id": 5, "access_token": "a",
      "is_new_account": false, "current_profile": {"id": 9, "name": "N"}})"));
  EXPECT_EQ(defaults->get("CurrentAPIRoot"), PlistValue("http://127.0.0.1:8787"));
  EXPECT_FALSE(defaults->get("broken")) << "no property-list reading";
  EXPECT_FALSE(defaults->get("nulled"));

  // Values without a reading are kept as they were when other keys change.
  ASSERT_TRUE(defaults->set("onboarding_user_saved_from_mobile_extension", true).ok());
  // Looks at the raw file, because get returns nothing for the two unreadable entries whether they
  // were kept or lost.
  const json file = json::parse(readFile(groupFile()));
  EXPECT_EQ(file["broken"], json::parse(R"({"$data": "%%%"})"));
  EXPECT_EQ(file["nulled"], json::parse(R"({"api_key": null})"));
  EXPECT_EQ(file["onboarding_user_saved_from_mobile_extension"], true);
}

TEST_F(DefaultsTest, GarbageFileIsMovedAsideNotOverwritten) {
  // Text nested deeper than any reader accepts is as unreadable as any other garbage.
  const std::string deep = "{\"CurrentLogin\": " + std::string(20000, '[') + std::string(20000, ']') + "}";
  // The four contents are a cut-off object, valid JSON whose top level is an array, an empty file,
  // and 20000 nested arrays.
  for (const std::string& garbage : {std::string("{\"CurrentLogin\": {"), std::string("[1, 2, 3]"), std::string(), deep}) {
    writeFile(groupFile(), garbage);
    auto defaults = group();
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->get("CurrentLogin")) << garbage;
    EXPECT_FALSE(fs::exists(groupFile())) << garbage;
    const auto moved = corruptFiles();
    ASSERT_EQ(moved.size(), 1u) << garbage;
    // The moved file must hold the original bytes, so that nothing a user had is lost.
    EXPECT_EQ(readFile(moved[0]), garbage);

    ASSERT_TRUE(defaults->set("after", 1).ok());
    EXPECT_EQ(group()->get("after"), PlistValue(1));
    // Both files are removed so that the next round again finds exactly one moved file and starts
    // from its own garbage.
    fs::remove(moved[0]);
    fs::remove(groupFile());
  }
}

TEST_F(DefaultsTest, ChangesOfAnotherWriterAreSeen) {
  auto mine = group();
  auto theirs = group();  // another object stands for another process: no shared memory
  ASSERT_TRUE(mine->set("token", "old").ok());
  EXPECT_EQ(theirs->get("token"), PlistValue("old"));
  ASSERT_TRUE(theirs->set("token", "new").ok());
  ASSERT_TRUE(theirs->set("other", 2).ok());
  // This object wrote "old" itself, so returning its own remembered value would fail here.
  EXPECT_EQ(mine->get("token"), PlistValue("new"));
  ASSERT_TRUE(mine->remove("token").ok());
  EXPECT_FALSE(theirs->get("token"));
  // Removing one key must not bring back an older copy of the file without the other writer's key.
  EXPECT_EQ(theirs->get("other"), PlistValue(2));

  // A file rewritten in place by hand is seen too.
  writeFile(groupFile(), R"({"other": 3})");
  // Synchronize is called before the read, so the check relies on the handle having taken in the
  // rewritten file.
  EXPECT_TRUE(mine->synchronize().ok());
  EXPECT_EQ(mine->get("other"), PlistValue(3));
}

// Another process took the suite's lock and was stopped: reads go on at once, and each change
// gives up after its bound, leaving the file as it was.
TEST_F(DefaultsTest, AStuckLockHolderBoundsChangesAndNeverHoldsUpAReader) {
  if (!std::filesystem::exists(lexora::testing::kFlockCommand)) GTEST_SKIP() << "flock(1) is not installed";
  auto defaults = group();
  ASSERT_TRUE(defaults->set("login", "first").ok());
  const std::string before = readFile(groupFile());
  // The lock lives in a file of its own beside the suite, named after it with ".lock" added.
  lexora::testing::LockHolder stuck(groupFile().string() + ".lock");
  ASSERT_TRUE(stuck.held());

  EXPECT_EQ(group()->get("login"), PlistValue("first")) << "a fresh reader";
  EXPECT_EQ(defaults->get("login"), PlistValue("first"));
  // The three ways to change a suite are held in a table so that each meets the same held lock.
  // Every one must report busy, not ioError, since a caller may try again after busy.
  const std::pair<const char*, std::function<Status()>> changes[] = {
      {"set", [&] { return defaults->set("login", "second"); }},
      {"remove", [&] { return defaults->remove("login"); }},
      {"update", [&] {
         return defaults->update("login", [](std::optional<PlistValue>& value) {
           value = PlistValue("third");
           return true;
         });
       }},
  };
  for (const auto& [what, change] : changes) {
    const Status status = change();
    EXPECT_EQ(status.code(), Status::Code::busy) << what << ": " << status.toString();
    EXPECT_EQ(readFile(groupFile()), before) << what;
  }
  // The refused changes must not linger in the handle either: "second" and "third" were never
  // stored.
  EXPECT_EQ(defaults->get("login"), PlistValue("first"));

  // A file that is not JSON is not moved aside while the lock is held; it reads as nothing.
  writeFile(groupFile(), "{garbage");
  EXPECT_FALSE(group()->get("login"));
  // Moving the file aside is itself a change to the suite, so it has to wait until the lock is
  // free.
  EXPECT_TRUE(corruptFiles().empty());

  stuck.release();
  // The garbage is still in place at this point, and the set must get past it once the lock can be
  // taken.
  EXPECT_TRUE(defaults->set("login", "second").ok());
  EXPECT_EQ(group()->get("login"), PlistValue("second"));
}

TEST_F(DefaultsTest, UpdateChangesOnlyWhatItExpects) {
  auto defaults = group();
  const PlistDictionary login{{"account_id", 1}, {"refresh_token", "r1"}};
  ASSERT_TRUE(defaults->set("CurrentLogin", login).ok());

  // Replaces the refresh token only if the stored login still belongs to the given account. The
  // check and the change happen inside one update, so no other writer can slip a different login
  // in between.
  auto refresh = [&](std::int64_t account) {
    return defaults->update("CurrentLogin", [&](std::optional<PlistValue>& value) {
      auto* stored = value ? value->get<PlistDictionary>() : nullptr;
      // Returning false tells update to store nothing; the call still reports ok, as the refresh
      // for account 2 shows.
      if (stored == nullptr || (*stored)["account_id"] != PlistValue(account)) return false;
      (*stored)["refresh_token"] = "r2";
      return true;
    });
  };
  EXPECT_TRUE(refresh(2).ok());
  EXPECT_EQ(group()->get("CurrentLogin"), PlistValue(login)) << "another account: untouched";
  EXPECT_TRUE(refresh(1).ok());
  EXPECT_EQ(
      *group()->get("CurrentLogin")->get<PlistDictionary>()->at("refresh_token").get<std::string>(),
      "r2");

  EXPECT_TRUE(defaults
                  ->update("CurrentLogin",
                           [](std::optional<PlistValue>& value) {
                             // Emptying the optional and returning true removes the key.
                             value.reset();
                             return true;
                           })
                  .ok());
  EXPECT_FALSE(group()->get("CurrentLogin"));
}

TEST_F(DefaultsTest, ValuesWithoutAStoredFormAreRefused) {
  auto defaults = group();
  ASSERT_TRUE(defaults->set("keep", 1).ok());
  const std::string before = readFile(groupFile());
  // The stored date form has a four-digit year, so the first day of the year 10000 does not fit
  // it.
  const PlistValue farFuture = PlistDate{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}};
  // The bytes 0xff and 0xfe never occur in UTF-8, so the string has no JSON form.
  EXPECT_EQ(defaults->set("bad", std::string("\xff\xfe")).code(), Status::Code::invalidValue);
  // Keys are held to the same rule: 0xc3 opens a two-byte sequence whose second byte is absent.
  EXPECT_EQ(defaults->set(std::string("\xc3"), 1).code(), Status::Code::invalidValue);
  EXPECT_EQ(defaults->set("date", farFuture).code(), Status::Code::invalidValue);
  EXPECT_EQ(defaults
                ->update("bad",
                         [](std::optional<PlistValue>& value) {
                           value = PlistValue(std::string("\xff"));
                           return true;
                         })
                .code(),
            Status::Code::invalidValue);
  EXPECT_EQ(readFile(groupFile()), before);
}

TEST_F(DefaultsTest, UnreadableFileIsNeverReplaced) {
  // Nothing that is not a regular file is read (a FIFO or a device would block or never end),
  // and none is replaced.
  struct Case {
    // place puts the obstacle where the suite file belongs, and stillThere confirms that it is the
    // same kind of thing after the attempts.
    const char* what;
    std::function<void()> place;
    std::function<bool()> stillThere;
  };
  const Case cases[] = {
      {"a folder", [&] { fs::create_directories(groupFile()); }, [&] { return fs::is_directory(groupFile()); }},
      {"a FIFO",
       [&] {
         fs::create_directories(groupFile().parent_path());
         // An ASSERT inside a lambda leaves only the lambda, so a failed mkfifo is recorded but
         // the test goes on.
         ASSERT_EQ(::mkfifo(groupFile().c_str(), 0600), 0);
       },
       [&] { return fs::is_fifo(groupFile()); }},
      {"a link to a device",
       [&] {
         fs::create_directories(groupFile().parent_path());
         fs::create_symlink("/dev/zero", groupFile());
       },
       [&] { return fs::is_symlink(groupFile()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.place();
    auto defaults = group();
    ASSERT_TRUE(defaults);
    // A read cannot report an error and just finds no value, while set and synchronize below
    // answer ioError.
    EXPECT_FALSE(defaults->get("x"));
    EXPECT_EQ(defaults->set("x", 1).code(), Status::Code::ioError);
    EXPECT_EQ(defaults->synchronize().code(), Status::Code::ioError);
    EXPECT_TRUE(c.stillThere());
    // For the link, remove_all deletes the link itself and does not follow it to the device.
    fs::remove_all(groupFile());
  }
}

TEST_F(DefaultsTest, TemporaryFilesOfAKilledWriterAreClearedByTheNextWrite) {
  auto defaults = group();
  ASSERT_TRUE(defaults->set("a", 1).ok());
  const fs::path folder = groupFile().parent_path();
  // The name is a dot, the suite's file name, then ".tmp-" and a suffix. The second file differs
  // only in the suite name, so it shows that clearing is limited to this suite's leftovers.
  const fs::path stale = folder / ".group.com.Lexora.LexoraApp.json.tmp-k1ll3d";
  const fs::path unrelated = folder / ".other.json.tmp-k1ll3d";
  writeFile(stale, "{\"half");
  writeFile(unrelated, "keep");
  ASSERT_TRUE(defaults->set("b", 2).ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_EQ(group()->get("b"), PlistValue(2));
}

TEST_F(DefaultsTest, AFailedWriteKeepsTheFileAndTheValuesAsTheyWere) {
  using Step = testing::FailingFileCalls::Step;
  auto defaults = group();
  ASSERT_TRUE(defaults->set("a", 1).ok());
  const std::string before = readFile(groupFile());
  // Each of these steps comes before the new file has taken the old one's place, so a failure at
  // any of them must leave the old content whole.
  for (Step step : {Step::write, Step::fsyncFile, Step::rename}) {
    // Lives for one round of the loop, so each step is made to fail on its own and the set after
    // the loop runs without it.
    testing::FailingFileCalls failing(step, ENOSPC);
    EXPECT_EQ(defaults->set("a", 2).code(), Status::Code::ioError);
    EXPECT_EQ(defaults->remove("a").code(), Status::Code::ioError);
  }
  EXPECT_EQ(readFile(groupFile()), before);
  // The handle that saw the failures must not remember the value 2, and a fresh handle must agree
  // with it.
  EXPECT_EQ(defaults->get("a"), PlistValue(1));
  EXPECT_EQ(group()->get("a"), PlistValue(1));
  ASSERT_TRUE(defaults->set("a", 3).ok());
  EXPECT_EQ(group()->get("a"), PlistValue(3));
}

TEST_F(DefaultsTest, SuitesThatCannotBeOpened) {
  // Empty names, dot names and names with a slash are refused because the suite name becomes part
  // of a file path.
  for (std::string_view suite : {"", "..", "../group.com.Lexora.LexoraApp", "a/b", "."}) {
    EXPECT_FALSE(UserDefaults::open(device(), suite, kWidgetBundleIdentifier)) << suite;
  }
  // The length is given explicitly because a view built from the bare literal would end at the NUL
  // and be the valid name "a".
  EXPECT_FALSE(UserDefaults::open(device(), std::string_view("a\0b", 3), kWidgetBundleIdentifier));
  // The bundle identifier is checked as well, since it also names a folder; the exists check below
  // confirms that nothing was created outside the device.
  EXPECT_FALSE(UserDefaults::open(device(), "suite", "../escape"));
  EXPECT_FALSE(UserDefaults::open(Containers(fs::path()), kAppGroupIdentifier, kWidgetBundleIdentifier));
  EXPECT_FALSE(fs::exists(base_ / "escape"));

  // Marks the app group as unavailable on this device, which must block the shared suite but not a
  // bundle's own.
  writeFile(root_ / "device.json", R"({"appGroupAvailable": false})");
  EXPECT_FALSE(UserDefaults::open(device(), kAppGroupIdentifier, kIntentsBundleIdentifier));
  // Suite and bundle identifier are the same here, which selects the file in the bundle's own
  // container instead of the group folder.
  auto own = UserDefaults::open(device(), kWidgetBundleIdentifier, kWidgetBundleIdentifier);
  ASSERT_TRUE(own) << "own defaults need no app group";
  ASSERT_TRUE(own->set("preferences_selected_light_theme", "paper").ok());
  EXPECT_EQ(own->file(), root_ / "Containers" / "com.Lexora.LexoraApp.LexoraWidget" / "Library" /
                             "Preferences" / "com.Lexora.LexoraApp.LexoraWidget.json");
}

TEST_F(DefaultsTest, TwoProcessesLoseNoKeys) {
  constexpr int kKeys = 500;
  // Starts the writer helper on this suite and returns its pid without waiting for it.
  auto spawnWriter = [&](const std::string& prefix) {
    std::vector<std::string> args = {LEXORA_DEFAULTS_WRITER, root_.string(),
                                     std::string(kAppGroupIdentifier), prefix,
                                     std::to_string(kKeys)};
    std::vector<char*> argv;
    // These pointers refer into the strings of args, which must not be changed or destroyed before
    // posix_spawn returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  };
  const pid_t first = spawnWriter("a");
  // Both writers are started before either is waited for, so that their writes can overlap.
  const pid_t second = spawnWriter("b");
  for (pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The message prints the raw wait status, in which Linux keeps the exit code in the second
    // byte: the helper's exit code 4 for a failed set appears as 1024.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed: " << status;
  }
  auto reader = group();
  int missing = 0;
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kKeys; ++i) {
      // An absent key gives an empty optional, which is unequal to any value, so this counts lost
      // keys and wrong values alike.
      if (reader->get(std::string(prefix) + std::to_string(i)) != PlistValue(i)) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
  // 2 writers with 500 keys each make 1000 entries; the raw count also rules out extra keys that
  // the loop above would not notice.
  EXPECT_EQ(json::parse(readFile(groupFile())).size(), 2u * kKeys);
}

}  // namespace
}  // namespace lexora::platform
