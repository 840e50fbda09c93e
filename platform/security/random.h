// Secure random bytes and random (version 4) UUIDs from OpenSSL's generator.
//
// Every call checks the generator's status: a failure gives no value, never unfilled or
// partly filled bytes. The overloads taking a RandomFill let tests make the generator fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/security/bytes.h"

namespace lexora::platform {

// Fills `length` bytes at `buffer`; returns 1 on success (the contract of OpenSSL's RAND_bytes).
using RandomFill = int (*)(unsigned char* buffer, int length);

// `count` bytes from the secure generator, or nothing when it fails. Zero bytes always succeed.
std::optional<Bytes> secureRandomBytes(std::size_t count);
std::optional<Bytes> secureRandomBytes(std::size_t count, RandomFill fill);

// A 128-bit UUID. Its text form is the phone's: upper-case hexadecimal in 8-4-4-4-12 groups,
// e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  std::string string() const;

  // Reads the 8-4-4-4-12 text form in either case; anything else gives nothing.
  static std::optional<Uuid> parse(std::string_view text);

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A new version 4 (random) UUID, or nothing when the generator fails.
std::optional<Uuid> randomUuid();
std::optional<Uuid> randomUuid(RandomFill fill);

// The text form of a new random UUID, or nothing when the generator fails.
std::optional<std::string> randomUuidString();

}  // namespace lexora::platform
