#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "keychain_fixture.h"
#include "platform/keychain/keychain.h"

namespace lexora::platform {
namespace {

using namespace keychain_test;

// Threads sharing one Keychain object and threads with objects of their own, all on one folder,
// adding and then updating their own items: every write lands, none is lost or torn. A write
// that waited past its lock bound answers errSecIO and changes nothing; it is tried again.
TEST_F(KeychainFolderTest, ConcurrentThreadsLoseNoWrites) {
  constexpr int kThreads = 6;
  constexpr int kItemsEach = 15;
  Keychain shared(folder_, {kAppGroup});
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Keychain own(folder_, {kAppGroup});
      Keychain& keychain = t % 2 == 0 ? shared : own;
      for (int i = 0; i < kItemsEach; ++i) {
        const Bytes tag = bytesOf("tag-" + std::to_string(t) + "-" + std::to_string(i));
        const KeychainAttributes item{.item_class = ItemClass::GenericPassword, .application_tag = tag};
        const auto write = [&](const auto& change) {
          Status status = change();
          for (int retry = 0; osStatus(status) == errSecIO && retry < 50; ++retry) status = change();
          if (!status.ok()) ++failures[t];
        };
        write([&] { return keychain.add(item); });
        write([&] { return keychain.update(item, {.value_data = tag}); });
        if (i % 5 == 0) keychain.failNext(Keychain::Operation::CopyMatching, errSecInteractionNotAllowed);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

  Keychain reader(folder_, {kAppGroup});
  auto all = reader.copyMatching(
      {.attributes = {.item_class = ItemClass::GenericPassword}, .return_data = true, .match_limit = MatchLimit::All});
  ASSERT_EQ(osStatus(all.status), errSecSuccess);
  EXPECT_EQ(all.items.size(), static_cast<std::size_t>(kThreads * kItemsEach));
  for (const KeychainItem& item : all.items) EXPECT_EQ(item.value_data, item.application_tag);
}

}  // namespace
}  // namespace lexora::platform
