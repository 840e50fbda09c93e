/*
 * Produces random bytes and version 4 UUIDs, and converts UUIDs to and from their 36-character
 * text. The generator is passed in as a function, with OpenSSL's RAND_bytes as the default, and
 * any result from it other than 1 leaves the caller with no value instead of partly filled data.
 */
#include "platform/security/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace lexora::platform {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Indexes into the text form, whose groups have 8, 4, 4, 4 and 12 digits.
constexpr std::array<std::size_t, 4> kHyphenPositions = {8, 13, 18, 23};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHyphenPosition(std::size_t i) {
  return std::find(kHyphenPositions.begin(), kHyphenPositions.end(), i) != kHyphenPositions.end();
}

}  // namespace

std::optional<Bytes> secureRandomBytes(std::size_t count) { return secureRandomBytes(count, RAND_bytes); }

std::optional<Bytes> secureRandomBytes(std::size_t count, RandomFill fill) {
  Bytes out(count);
  std::size_t done = 0;
  while (done < count) {
    // The generator takes an int length; larger requests are filled in pieces.
    const int piece = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
    // A failure in a later piece discards the earlier ones too. A count of 0 never gets here and
    // gives an empty vector.
    if (fill(out.data() + done, piece) != 1) return std::nullopt;
    done += static_cast<std::size_t>(piece);
  }
  return out;
}

std::string Uuid::string() const {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // These count bytes, not characters: before byte 4 there are 8 digits, so the hyphen lands at
    // text index 8, and the others at 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHexDigits[bytes[i] >> 4]);
    text.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return text;
}

// Accepts digits of either case, while string() writes upper case, so parsing and printing again
// normalises a text.
std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    const int low = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    // 36 characters less 4 hyphens leave 32 digits, so a successful parse writes exactly 16 bytes.
    uuid.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

std::optional<Uuid> randomUuid() { return randomUuid(RAND_bytes); }

std::optional<Uuid> randomUuid(RandomFill fill) {
  Uuid uuid;
  if (fill(uuid.bytes.data(), static_cast<int>(uuid.bytes.size())) != 1) return std::nullopt;
  // Keeps the low four random bits and replaces the rest: 0xC7 becomes 0x47, so the third group
  // starts with 4.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps six random bits: 0xC7 becomes 0x87, and the fourth group starts with 8, 9, A or B.
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::optional<std::string> randomUuidString() {
  auto uuid = randomUuid();
  if (!uuid) return std::nullopt;
  return uuid->string();
}

}  // namespace lexora::platform
