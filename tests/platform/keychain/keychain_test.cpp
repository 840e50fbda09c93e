/*
 * Runs add, copyMatching, update and remove against a real folder and compares the OSStatus
 * answers with the expected ones, then looks at what was stored. The state shared between Keychain
 * objects is the folder itself, with items.json and .lock in it, so several tests use a second
 * object or process to prove that nothing depends on one object's memory. Others break the folder,
 * the file, the lock or single file calls and check that a refused change leaves the store as it
 * was. Within a test the calls build on each other, so their order matters.
 */
#include "platform/keychain/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/failing_file_calls.h"
#include "common/lock_holder.h"
#include "keychain_fixture.h"

namespace lexora::platform {
namespace {

namespace fs = std::filesystem;
using namespace keychain_test;
using Operation = Keychain::Operation;

class KeychainTest : public KeychainFolderTest {
 protected:
  // The order of the groups matters: an add that names no group goes to the first one, here
  // kTeamGroup.
  Keychain make(std::vector<std::string> groups = {kTeamGroup, kAppGroup}) { return Keychain(folder_, groups); }

  // Gives the raw bytes, so two reads can be compared to prove that a file was not rewritten. A
  // file that cannot be opened gives an empty string.
  std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky. If
// stat fails, the expectation reports it and the zeroed struct gives mode 0.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// One keychain goes through all the steps, so each answer depends on what the earlier steps
// stored. Moving or removing a step changes what later ones find.
TEST_F(KeychainTest, CallsAnswerThePhonesStatusCodes) {
  Keychain keychain = make();
  const Bytes k1 = keyBytes(1), k2 = keyBytes(2), k3 = keyBytes(3);
  KeychainAttributes no_class = storeKey(k1);
  no_class.item_class.reset();
  KeychainAttributes password = storeKey(k1);
  password.item_class = ItemClass::GenericPassword;
  KeychainAttributes other_size = storeKey(k1);
  other_size.key_size_in_bits = 256;
  // Uses the query's defaults and hands back the status alone. The attributes are taken by value,
  // so the shared sets above stay unchanged for later steps.
  const auto copy = [&](KeychainAttributes attributes) {
    return keychain.copyMatching({.attributes = std::move(attributes)}).status;
  };

  // The call is wrapped in a function because building the table must not run it; the loop below
  // runs the steps in order.
  struct Step {
    const char* what;
    std::function<Status()> run;
    OSStatus expected;
  };
  // After the fourth step there are three items: key k1 in the app group, key k2 in the team group
  // and a password in the app group. Moving k2 to the app group would give it the class, tag and
  // group of k1, hence the duplicate. A group that is not granted is an entitlement error for add
  // and for the new group of an update, but a query naming it just finds nothing.
  const Step steps[] = {
      {"add", [&] { return keychain.add(storeKey(k1)); }, errSecSuccess},
      {"add same class, tag and group", [&] { return keychain.add(storeKey(k2)); }, errSecDuplicateItem},
      {"add to the default group", [&] { return keychain.add(storeKey(k2, std::nullopt)); }, errSecSuccess},
      {"add same tag, other class", [&] { return keychain.add(password); }, errSecSuccess},
      {"add to a group not granted", [&] { return keychain.add(storeKey(k1, "X.other")); }, errSecMissingEntitlement},
      {"add without class", [&] { return keychain.add(no_class); }, errSecParam},
      {"copy", [&] { return copy(storeKey(k1)); }, errSecSuccess},
      {"copy other value", [&] { return copy(storeKey(k3)); }, errSecItemNotFound},
      {"copy other key size", [&] { return copy(other_size); }, errSecItemNotFound},
      {"copy from a group not granted", [&] { return copy(storeKey(k1, "X.other")); }, errSecItemNotFound},
      {"copy without class", [&] { return copy(no_class); }, errSecParam},
      {"update nothing matching", [&] { return keychain.update(storeKey(k3), {.value_data = k1}); }, errSecItemNotFound},
      {"update the class", [&] { return keychain.update(storeKey(k1), {.item_class = ItemClass::Key}); }, errSecParam},
      {"update into a duplicate",
       [&] { return keychain.update(storeKey(k2, kTeamGroup), {.access_group = kAppGroup}); }, errSecDuplicateItem},
      {"update into a group not granted",
       [&] { return keychain.update(storeKey(k2, kTeamGroup), {.access_group = "X.other"}); }, errSecMissingEntitlement},
      {"update", [&] { return keychain.update(storeKey(k2, kTeamGroup), {.value_data = k3}); }, errSecSuccess},
      {"remove nothing matching", [&] { return keychain.remove(storeKey(k2)); }, errSecItemNotFound},
      {"remove without class", [&] { return keychain.remove(no_class); }, errSecParam},
      {"remove", [&] { return keychain.remove(storeKey(k1)); }, errSecSuccess},
      {"remove again", [&] { return keychain.remove(storeKey(k1)); }, errSecItemNotFound},
  };
  for (const Step& step : steps) EXPECT_EQ(osStatus(step.run()), step.expected) << step.what;

  // Left: the team group's key (now k3) and the password; the failed update changed nothing.
  auto all = keychain.copyMatching({.attributes = {.item_class = ItemClass::Key},
                                    .return_data = true,
                                    .match_limit = MatchLimit::All});
  ASSERT_EQ(osStatus(all.status), errSecSuccess);
  // The app group's key went with the last successful remove, so one key is left.
  ASSERT_EQ(all.items.size(), 1u);
  EXPECT_EQ(all.items[0].access_group, kTeamGroup);
  EXPECT_EQ(all.items[0].value_data, k3);
  // The password had the same tag and group as the removed key; its class alone kept it from being
  // removed.
  EXPECT_EQ(osStatus(copy({.item_class = ItemClass::GenericPassword})), errSecSuccess);
}

TEST_F(KeychainTest, CopyReturnsEveryAttributeAndDataOnlyWhenAsked) {
  Keychain keychain = make();
  KeychainAttributes labelled = storeKey(keyBytes(1), kTeamGroup);
  labelled.label = "store key";
  ASSERT_EQ(osStatus(keychain.add(labelled)), errSecSuccess);
  ASSERT_EQ(osStatus(keychain.add(storeKey(keyBytes(2), kAppGroup))), errSecSuccess);
  ASSERT_EQ(osStatus(keychain.add({.item_class = ItemClass::GenericPassword})), errSecSuccess);

  // Names no group or value, so both keys added above match; the password is left out by its
  // class.
  const KeychainAttributes any_store_key = {.item_class = ItemClass::Key,
                                            .application_tag = bytesOf("com.Lexora.LexoraApp.42")};
  auto first = keychain.copyMatching({.attributes = any_store_key});
  ASSERT_EQ(osStatus(first.status), errSecSuccess);
  // Two items match, but without a match_limit the query returns a single one, here the item added
  // first.
  ASSERT_EQ(first.items.size(), 1u);
  const KeychainItem& item = first.items[0];
  EXPECT_EQ(item.item_class, ItemClass::Key);
  EXPECT_EQ(item.application_tag, bytesOf("com.Lexora.LexoraApp.42"));
  EXPECT_EQ(item.access_group, kTeamGroup);
  EXPECT_EQ(item.accessibility, Accessibility::AfterFirstUnlock);
  EXPECT_EQ(item.label, "store key");
  EXPECT_EQ(item.key_size_in_bits, 512);
  // return_data was not set, so the value is absent, which is different from present and empty.
  EXPECT_FALSE(item.value_data);

  // Results come in the order the items were added: the team group's key, then the app group's.
  auto all = keychain.copyMatching({.attributes = any_store_key, .return_data = true, .match_limit = MatchLimit::All});
  ASSERT_EQ(all.items.size(), 2u);
  EXPECT_EQ(all.items[0].value_data, keyBytes(1));
  EXPECT_EQ(all.items[1].value_data, keyBytes(2));
  EXPECT_EQ(all.items[1].access_group, kAppGroup);
  EXPECT_FALSE(all.items[1].label);

  // Defaults of an add that gives only the class.
  auto password = keychain.copyMatching({.attributes = {.item_class = ItemClass::GenericPassword}, .return_data = true});
  ASSERT_EQ(password.items.size(), 1u);
  EXPECT_EQ(password.items[0].access_group, kTeamGroup);
  EXPECT_EQ(password.items[0].accessibility, Accessibility::WhenUnlocked);
  // An item added without data has an empty value, not a missing one: the comparison with Bytes{}
  // would fail on an empty optional.
  EXPECT_EQ(password.items[0].value_data, Bytes{});
  EXPECT_TRUE(password.items[0].application_tag.empty());
}

TEST_F(KeychainTest, UpdateAndRemoveWithValueDataTouchOnlyThatValue) {
  Keychain keychain = make();
  ASSERT_EQ(osStatus(keychain.add(storeKey(keyBytes(1), kTeamGroup))), errSecSuccess);
  ASSERT_EQ(osStatus(keychain.add(storeKey(keyBytes(1), kAppGroup))), errSecSuccess);
  // The fill value is a placeholder and is reset at once; what remains matches on the other
  // attributes in both groups.
  KeychainAttributes any_value = storeKey(keyBytes(0), std::nullopt);
  any_value.value_data.reset();
  const auto all_values = [&] {
    std::vector<Bytes> out;
    // The dereference relies on return_data being true; without it value_data would be empty.
    for (auto& item : keychain.copyMatching({any_value, true, MatchLimit::All}).items) out.push_back(*item.value_data);
    return out;
  };

  // Both items fit by tag, class and size and one of them by group, but they hold value 1, not 2.
  // The value in a query is a condition like the rest, so nothing is changed or removed.
  EXPECT_EQ(osStatus(keychain.update(storeKey(keyBytes(2)), {.value_data = keyBytes(9)})), errSecItemNotFound);
  EXPECT_EQ(osStatus(keychain.remove(storeKey(keyBytes(2)))), errSecItemNotFound);
  EXPECT_EQ(all_values(), (std::vector<Bytes>{keyBytes(1), keyBytes(1)}));

  // Without a group, a query reaches every readable group: both items change.
  EXPECT_EQ(osStatus(keychain.update(storeKey(keyBytes(1), std::nullopt), {.value_data = keyBytes(2)})), errSecSuccess);
  EXPECT_EQ(all_values(), (std::vector<Bytes>{keyBytes(2), keyBytes(2)}));

  // The app group's item goes from 2 to 3 while the team group's stays at 2. The remove for value
  // 2 without a group then takes the team group's item alone, and 3 is left.
  EXPECT_EQ(osStatus(keychain.update(storeKey(keyBytes(2), kAppGroup), {.value_data = keyBytes(3)})), errSecSuccess);
  EXPECT_EQ(osStatus(keychain.remove(storeKey(keyBytes(2), std::nullopt))), errSecSuccess);
  EXPECT_EQ(all_values(), (std::vector<Bytes>{keyBytes(3)}));
}

TEST_F(KeychainTest, AccessGroupsDecideWhatEachProcessSees) {
  // Both objects work on one folder, so the granted groups are all that separates what they see.
  Keychain app = make({kTeamGroup, kAppGroup});
  ASSERT_EQ(osStatus(app.add(storeKey(keyBytes(1), kTeamGroup))), errSecSuccess);
  ASSERT_EQ(osStatus(app.add(storeKey(keyBytes(2), kAppGroup))), errSecSuccess);

  // Another process of another team that shares only the app group.
  Keychain other = make({kOtherTeamGroup, kAppGroup});
  KeychainQuery any_group{.attributes = storeKey(keyBytes(0), std::nullopt), .return_data = true,
                          .match_limit = MatchLimit::All};
  any_group.attributes.value_data.reset();
  auto seen = other.copyMatching(any_group);
  ASSERT_EQ(osStatus(seen.status), errSecSuccess);
  ASSERT_EQ(seen.items.size(), 1u);
  EXPECT_EQ(seen.items[0].access_group, kAppGroup);
  EXPECT_EQ(seen.items[0].value_data, keyBytes(2));
  // The item exists in the folder, yet the answer is the same as for a missing one, so the caller
  // does not learn that it is there.
  EXPECT_EQ(osStatus(other.copyMatching({.attributes = storeKey(keyBytes(1), kTeamGroup)}).status), errSecItemNotFound);

  // Its add without a group goes to its own default group, which the app cannot see.
  ASSERT_EQ(osStatus(other.add(storeKey(keyBytes(3), std::nullopt))), errSecSuccess);
  EXPECT_EQ(osStatus(other.copyMatching({.attributes = storeKey(keyBytes(3), kOtherTeamGroup)}).status), errSecSuccess);
  // Leaving out the group widens a query to the groups of the asking object, not to the whole
  // store.
  EXPECT_EQ(osStatus(app.copyMatching({.attributes = storeKey(keyBytes(3), std::nullopt)}).status), errSecItemNotFound);
  // The other team's third item must not raise this count.
  EXPECT_EQ(app.copyMatching(any_group).items.size(), 2u);
  EXPECT_EQ(osStatus(other.remove(any_group.attributes)), errSecSuccess);  // its own item and the shared one
  EXPECT_EQ(osStatus(other.copyMatching(any_group).status), errSecItemNotFound);

  // The remove without a group reached just the groups granted to the other process, so the team
  // group's item is still there.
  auto left = app.copyMatching(any_group);
  ASSERT_EQ(left.items.size(), 1u);
  EXPECT_EQ(left.items[0].access_group, kTeamGroup);
  EXPECT_EQ(left.items[0].value_data, keyBytes(1));

  Keychain no_groups = make({});
  // With no groups there is no default to add to, which is an entitlement error, while a query
  // merely has nothing it can read.
  EXPECT_EQ(osStatus(no_groups.add(storeKey(keyBytes(4), std::nullopt))), errSecMissingEntitlement);
  EXPECT_EQ(osStatus(no_groups.copyMatching(any_group).status), errSecItemNotFound);
}

TEST_F(KeychainTest, ItemsOutliveTheKeychainObjectThatWroteThem) {
  {
    // The inner scope destroys the writer before the next object is made, so the item can come
    // from the folder alone.
    Keychain first = make();
    ASSERT_EQ(osStatus(first.add(storeKey(keyBytes(7)))), errSecSuccess);
  }
  Keychain second = make();
  auto found = second.copyMatching({.attributes = storeKey(keyBytes(7)), .return_data = true});
  ASSERT_EQ(osStatus(found.status), errSecSuccess);
  EXPECT_EQ(found.items[0].value_data, keyBytes(7));

  // Two live objects on one folder see each other's writes at once.
  Keychain third = make();
  // third was made before this update, so it must find the new value without being built again; an
  // answer from a copy kept in memory would still hold 7 and fail here.
  ASSERT_EQ(osStatus(second.update(storeKey(keyBytes(7)), {.value_data = keyBytes(8)})), errSecSuccess);
  EXPECT_EQ(osStatus(third.copyMatching({.attributes = storeKey(keyBytes(8))}).status), errSecSuccess);
  ASSERT_EQ(osStatus(third.remove(storeKey(keyBytes(8)))), errSecSuccess);
  EXPECT_EQ(osStatus(second.copyMatching({.attributes = storeKey(keyBytes(8))}).status), errSecItemNotFound);
}

TEST_F(KeychainTest, AFailedWriteAnswersIOAndChangesNothing) {
  using Step = testing::FailingFileCalls::Step;
  Keychain keychain = make();
  ASSERT_TRUE(keychain.add(storeKey(keyBytes(1))).ok());
  // Covers a failure while the new content is written, while it is synced and while it is renamed
  // into place. The item has to survive all three, both for a change that adds and one that
  // removes.
  for (Step step : {Step::write, Step::fsyncFile, Step::rename}) {
    testing::FailingFileCalls failing(step, EIO);
    EXPECT_EQ(osStatus(keychain.add(storeKey(keyBytes(2), kTeamGroup))), errSecIO);
    EXPECT_EQ(osStatus(keychain.remove(storeKey(keyBytes(1)))), errSecIO);
  }
  // The old item is still found and the one whose add failed is not, so no failed write became
  // visible.
  EXPECT_EQ(osStatus(keychain.copyMatching({.attributes = storeKey(keyBytes(1))}).status), errSecSuccess);
  EXPECT_EQ(osStatus(keychain.copyMatching({.attributes = storeKey(keyBytes(2), kTeamGroup)}).status),
            errSecItemNotFound);
}

// Another process took the keychain's lock and was stopped: queries answer at once, and each
// change gives up after its bound with errSecIO, writing nothing.
TEST_F(KeychainTest, AStuckLockHolderBoundsChangesAndNeverHoldsUpAQuery) {
  if (!fs::exists(testing::kFlockCommand)) GTEST_SKIP() << "flock(1) is not installed";
  Keychain keychain = make();
  ASSERT_TRUE(keychain.add(storeKey(keyBytes(1))).ok());
  // The item is stored before the lock is taken, since the same add would fail afterwards. The
  // bytes kept here prove later that none of the refused changes touched the file.
  const std::string before = fileText(folder_ / "items.json");
  testing::LockHolder stuck(folder_ / ".lock");
  ASSERT_TRUE(stuck.held());

  // A fresh object is made while the lock is held, so neither opening the folder nor querying may
  // wait for the lock.
  auto found = make().copyMatching({.attributes = storeKey(keyBytes(1)), .return_data = true});
  ASSERT_EQ(osStatus(found.status), errSecSuccess);
  EXPECT_EQ(found.items.at(0).value_data, keyBytes(1));
  KeychainAttributes change;
  change.value_data = keyBytes(3);
  // Each of the three changes has to give up by itself; one that waited without a bound would hang
  // the test here.
  EXPECT_EQ(osStatus(keychain.add(storeKey(keyBytes(2), kTeamGroup))), errSecIO);
  EXPECT_EQ(osStatus(keychain.update(storeKey(keyBytes(1)), change)), errSecIO);
  EXPECT_EQ(osStatus(keychain.remove(storeKey(keyBytes(1)))), errSecIO);
  EXPECT_EQ(fileText(folder_ / "items.json"), before);

  stuck.release();
  // The object that gave up on the lock must work again once it is free, with the same change it
  // was refused before.
  EXPECT_EQ(osStatus(keychain.update(storeKey(keyBytes(1)), change)), errSecSuccess);
  EXPECT_EQ(osStatus(keychain.copyMatching({.attributes = storeKey(keyBytes(3))}).status), errSecSuccess);
}

TEST_F(KeychainTest, FolderIsPrivateAndFilesAreOwnerOnly) {
  // The umask belongs to the whole process. It is put back before the status is asserted, because
  // a failed ASSERT returns at once and would leave 0 in force for later tests.
  const mode_t old_umask = ::umask(0);  // a permissive umask must not widen anything
  Keychain keychain = make();
  const OSStatus status = osStatus(keychain.add(storeKey(keyBytes(1))));
  ::umask(old_umask);
  ASSERT_EQ(status, errSecSuccess);

  EXPECT_EQ(modeOf(folder_), 0700u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
    // With a umask of 0 the modes asked for at creation are not narrowed by the system, so 0600
    // must come from the keychain's own calls. The lock file is checked as well as the items.
    EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
  }
  // directory_iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".lock", "items.json"}));  // no temporary file left
  // The key's bytes are not in the file as they are.
  const std::string text = fileText(folder_ / "items.json");
  // keyBytes(1) is 64 bytes of 0x01, so this searches for the whole key in its raw form.
  EXPECT_EQ(text.find(std::string(64, '\x01')), std::string::npos);

  // A folder that someone else made too wide is narrowed on first use.
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  // A query by a new object is enough to narrow the folder; it does not take a write.
  EXPECT_EQ(osStatus(make().copyMatching({.attributes = storeKey(keyBytes(1))}).status), errSecSuccess);
  EXPECT_EQ(modeOf(folder_), 0700u);
}

TEST_F(KeychainTest, UnusableFolderAnswersNotAvailable) {
  // A regular file stands where the parent folder should be, so the keychain's folder can never be
  // created.
  std::ofstream(root_ / "file") << "x";
  Keychain keychain(root_ / "file" / "Keychain", {kAppGroup});
  EXPECT_EQ(osStatus(keychain.add(storeKey(keyBytes(1)))), errSecNotAvailable);
  // The query must not answer errSecItemNotFound here, which would tell the caller that the store
  // was read and had no such item.
  EXPECT_EQ(osStatus(keychain.copyMatching({.attributes = storeKey(keyBytes(1))}).status), errSecNotAvailable);
}

TEST_F(KeychainTest, UnreadableStoreIsReportedAndLeftAlone) {
  // Complete and well formed, so in the list below the rejection can come only from the item
  // placed next to it.
  const std::string valid_item =
      R"({"class":"key","tag":"","group":"group.com.Lexora.LexoraApp","accessible":"whenUnlocked","data":""})";
  // The texts fail at different depths: the JSON itself, the top-level type, the version, the type
  // of items, the class, the tag's encoding and the accessibility name.
  const std::vector<std::string> unreadable = {
      "not json",
      R"([])",
      R"({"version":2,"items":[]})",
      R"({"version":1,"items":{}})",
      R"({"version":1,"items":[{"class":"certificate"}]})",
      // One good item does not make a bad one (bad base64) acceptable.
      R"({"version":1,"items":[)" + valid_item +
          R"(,{"class":"key","tag":"@@","group":"g","accessible":"whenUnlocked","data":""}]})",
      R"({"version":1,"items":[{"class":"key","tag":"","group":"g","accessible":"sometimes","data":""}]})",
  };
  for (const std::string& text : unreadable) {
    fs::create_directories(folder_);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // keychain reads it.
    std::ofstream(folder_ / "items.json", std::ios::trunc) << text;
    Keychain keychain = make();
    EXPECT_EQ(osStatus(keychain.copyMatching({.attributes = {.item_class = ItemClass::Key}}).status), errSecDecode) << text;
    // A change must refuse as well: treating the unreadable file as empty would overwrite whatever
    // it held with the new item.
    EXPECT_EQ(osStatus(keychain.add(storeKey(keyBytes(1)))), errSecDecode) << text;
    EXPECT_EQ(osStatus(keychain.remove({.item_class = ItemClass::Key})), errSecDecode) << text;
    EXPECT_EQ(fileText(folder_ / "items.json"), text);
  }
}

TEST_F(KeychainTest, InjectedStatusesAnswerInsteadOfTheCall) {
  Keychain keychain = make();
  const KeychainQuery query{.attributes = storeKey(keyBytes(1)), .return_data = true};

  keychain.failNext(Operation::Add, errSecInteractionNotAllowed);
  EXPECT_EQ(osStatus(keychain.add(storeKey(keyBytes(1)))), errSecInteractionNotAllowed);
  EXPECT_EQ(osStatus(keychain.copyMatching(query).status), errSecItemNotFound);  // the failed add stored nothing
  // Success instead of errSecDuplicateItem shows again that the injected failure came in place of
  // the write.
  ASSERT_EQ(osStatus(keychain.add(storeKey(keyBytes(1)))), errSecSuccess);

  // Queued statuses answer in order, one call each, and only for their operation.
  keychain.failNext(Operation::CopyMatching, errSecInteractionNotAllowed);
  keychain.failNext(Operation::CopyMatching, errSecItemNotFound);
  // Queued behind two statuses for CopyMatching, yet the three queries below leave it alone; it
  // answers the remove.
  keychain.failNext(Operation::Delete, errSecInteractionNotAllowed);
  auto locked = keychain.copyMatching(query);
  EXPECT_EQ(osStatus(locked.status), errSecInteractionNotAllowed);
  EXPECT_TRUE(locked.items.empty());
  EXPECT_EQ(osStatus(keychain.copyMatching(query).status), errSecItemNotFound);
  // Both queued statuses are used up, so this query reaches the store and finds the item.
  EXPECT_EQ(osStatus(keychain.copyMatching(query).status), errSecSuccess);
  EXPECT_EQ(osStatus(keychain.remove(query.attributes)), errSecInteractionNotAllowed);
  // The remove answered with the injected status did not delete anything.
  EXPECT_EQ(osStatus(keychain.copyMatching(query).status), errSecSuccess);

  // A hook sees the call's attributes: here, lookups outside the app group fail.
  std::vector<Operation> asked;
  keychain.setStatusHook([&](Operation operation, const KeychainAttributes& attributes) -> std::optional<OSStatus> {
    asked.push_back(operation);
    // A query without a group has an empty optional here, which is unequal to kAppGroup, so it
    // fails like one for another group.
    if (attributes.access_group != kAppGroup) return errSecInteractionNotAllowed;
    // Returning nothing lets the real call go on.
    return std::nullopt;
  });
  KeychainQuery any_group = query;
  any_group.attributes.access_group.reset();
  EXPECT_EQ(osStatus(keychain.copyMatching(any_group).status), errSecInteractionNotAllowed);
  EXPECT_EQ(osStatus(keychain.copyMatching(query).status), errSecSuccess);
  EXPECT_EQ(osStatus(keychain.update(any_group.attributes, {.value_data = keyBytes(2)})), errSecInteractionNotAllowed);
  // The hook is asked for all three calls, including the second one, which it let through.
  EXPECT_EQ(asked, (std::vector<Operation>{Operation::CopyMatching, Operation::CopyMatching, Operation::Update}));
  // The hook holds a reference to asked, which is destroyed before the keychain, so it must not
  // stay installed past this test.
  keychain.setStatusHook(nullptr);
  // The query still asks for value 1, so success also shows that the refused update did not change
  // it.
  EXPECT_EQ(osStatus(keychain.copyMatching(any_group).status), errSecSuccess);
}

// Separate processes adding at once, each through its own Keychain object: no write is lost.
TEST_F(KeychainTest, ConcurrentProcessesLoseNoItems) {
  constexpr int kProcesses = 4;
  constexpr int kItemsEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not return into gtest, where it would run the fixture's teardown and the
    // remaining tests a second time. It therefore counts its failures itself, reports them through
    // its exit code and leaves with _exit, which skips destructors.
    if (pid == 0) {
      int failures = 0;
      // Made after the fork, so the children have no Keychain object in common and must coordinate
      // through the folder.
      Keychain keychain(folder_, {kAppGroup});
      for (int i = 0; i < kItemsEach; ++i) {
        // Process and index make the tag unique, so no add can be refused as a duplicate.
        const std::string tag = "tag-" + std::to_string(p) + "-" + std::to_string(i);
        const Status status = keychain.add(
            {.item_class = ItemClass::GenericPassword, .application_tag = bytesOf(tag), .value_data = bytesOf(tag)});
        if (!status.ok()) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All children have to finish before the items are counted. A child ended by a signal fails the
  // WIFEXITED test, so a crash is not taken for success.
  for (pid_t pid : children) {
    int wait_status = 0;
    ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  }

  Keychain keychain = make({kAppGroup});
  auto all = keychain.copyMatching(
      {.attributes = {.item_class = ItemClass::GenericPassword}, .return_data = true, .match_limit = MatchLimit::All});
  ASSERT_EQ(osStatus(all.status), errSecSuccess);
  // 4 processes with 25 items each make 100; a write based on an outdated read of the file would
  // drop another process's items and lower the count.
  EXPECT_EQ(all.items.size(), static_cast<std::size_t>(kProcesses * kItemsEach));
  // Tag and value were written equal, so a mix of two items would show as a mismatch.
  for (const KeychainItem& item : all.items) EXPECT_EQ(item.value_data, item.application_tag);
}

}  // namespace
}  // namespace lexora::platform
