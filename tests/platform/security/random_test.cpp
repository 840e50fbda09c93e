/*
 * Checks random bytes and the UUIDs built from them. The generator is a replaceable function, so
 * tests can make it fail or return known bytes, while calls without one use the default. A failing
 * generator must lead to an absent result, never to a partly filled one. Text parsing and writing
 * are tested separately with a fixed UUID.
 */
#include "platform/security/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace lexora::platform {
namespace {

// Success is signalled by 1, as in zeroFill. Both 0 and a negative value mean failure, so a check
// for mere non-zero would wrongly accept the -1 of the next function.
int failingFill(unsigned char*, int) { return 0; }
int unsupportedFill(unsigned char*, int) { return -1; }
int zeroFill(unsigned char* buffer, int length) {
  std::fill(buffer, buffer + length, 0);
  return 1;
}

TEST(SecureRandomBytes, GivesTheAskedCountAndDiffersBetweenCalls) {
  auto none = secureRandomBytes(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto first = secureRandomBytes(64);
  auto second = secureRandomBytes(64);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 64u);
  // Two honest draws of 64 bytes agree with a chance of 1 in 2 to the power of 512, so equality
  // means a broken generator.
  EXPECT_NE(*first, *second);
}

TEST(SecureRandomBytes, FailingGeneratorGivesNothing) {
  for (RandomFill fill : {failingFill, unsupportedFill}) {
    EXPECT_FALSE(secureRandomBytes(64, fill));
    EXPECT_FALSE(randomUuid(fill));
  }
}

TEST(Uuid, RandomUuidsHaveThePhonesTextFormAndAreUnique) {
  // Upper case, version 4, RFC 4122 variant.
  const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto text = randomUuidString();
    ASSERT_TRUE(text);
    ASSERT_TRUE(std::regex_match(*text, form)) << *text;
    seen.insert(*text);
  }
  // The set drops repeats, so 1000 entries after 1000 rounds means no UUID came twice.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, VersionAndVariantBitsAreSetWhateverTheGeneratorGives) {
  auto uuid = randomUuid(zeroFill);
  ASSERT_TRUE(uuid);
  // With all bytes zero, just the fixed bits show: the version digit 4 opens the third group, and
  // the variant bits 10 turn the first digit of the fourth group into 8.
  EXPECT_EQ(uuid->string(), "00000000-0000-4000-8000-000000000000");
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  auto uuid = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(Uuid::parse(uuid->string()), uuid);
  // Bytes are kept in the order of the text, first pair at index 0 and last at 15.
  EXPECT_EQ(uuid->bytes[0], 0xE6);
  EXPECT_EQ(uuid->bytes[15], 0x5F);
}

TEST(Uuid, RejectsMalformedText) {
  for (const char* text : {
           "",
           "E621E1F8C36C495A93FC0C247A3E6E5F",        // no hyphens
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5",     // short
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",   // long
           "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",    // hyphen moved
           "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",    // wrong separator
           "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",    // not hexadecimal
           "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",  // braces
       }) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

}  // namespace
}  // namespace lexora::platform
