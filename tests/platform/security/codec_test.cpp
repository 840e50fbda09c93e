/*
 * Checks Base64 in both directions and SHA-256 against known results. Short vectors fix the
 * alphabet and padding, a large input crosses the borders between the pieces the codec works in,
 * and a list of malformed texts shows how strict decoding is. Both encoding and hashing return a
 * value that may be absent, so tests look at it before using it.
 */
#include "platform/security/codec.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace lexora::platform {
namespace {

TEST(Base64, MatchesTheStandardVectorsBothWays) {
  struct Case {
    std::string text;
    std::string base64;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="},
                                         {"fooba", "Zm9vYmE="},
                                         {"foobar", "Zm9vYmFy"},
                                         {"\xfb\xff", "+/8="}}) {
    // The last vector reaches the two symbols that other alphabets change: the bytes fb ff split
    // into 62, 63 and 60, written as plus, slash and 8.
    EXPECT_EQ(base64Encode(c.text), c.base64);
    EXPECT_EQ(base64Decode(c.base64), bytesOf(c.text)) << c.base64;
  }
}

TEST(Base64, RoundTripsEveryByteAndInputsLongerThanOnePiece) {
  Bytes every(256);
  std::iota(every.begin(), every.end(), 0);
  // Longer than the 3 MiB encoding piece and the 4 MiB decoding piece, not a multiple of 3.
  Bytes long_input(5 * 1024 * 1024 + 1);
  // The pattern repeats only after 896 bytes. Neither piece size is a multiple of that, so a piece
  // lost or out of place changes the data.
  for (std::size_t i = 0; i < long_input.size(); ++i) long_input[i] = static_cast<std::uint8_t>(i * 31 + i / 7);

  for (const Bytes& input : {every, long_input}) {
    auto text = base64Encode(input);
    ASSERT_TRUE(text);
    // Each started group of three bytes takes four characters: 256 bytes make 86 groups and 344
    // characters.
    EXPECT_EQ(text->size(), (input.size() + 2) / 3 * 4);
    // A terminating nul written after an encoded piece must not remain in the text.
    EXPECT_EQ(text->find('\0'), std::string::npos);
    EXPECT_EQ(base64Decode(*text), input);
  }
}

// Covers missing, misplaced and surplus padding, white space, the URL alphabet, and two padded
// texts joined together.
TEST(Base64, RejectsAnythingButPaddedStandardBase64) {
  for (const char* text : {"Zg", "Zg=", "Zm9", "Z===", "====", "=Zg=", "Zg=a", "Zm9v\n", "Zm 9v", " Zm9v",
                           "Zm9v!", "Zm-_", "Zg==Zg=="}) {
    EXPECT_FALSE(base64Decode(text)) << text;
  }
}

TEST(Sha256, MatchesTheStandardVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  for (const Case& c : std::vector<Case>{
           {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
       }) {
    auto digest = sha256(c.input);
    ASSERT_TRUE(digest);
    EXPECT_EQ(hexString(*digest), c.hex);
  }
}

}  // namespace
}  // namespace lexora::platform
