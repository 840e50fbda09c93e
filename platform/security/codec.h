// Base64 (RFC 4648, standard alphabet, padded), SHA-256 and hexadecimal text, on OpenSSL.
//
// Every OpenSSL status is checked; a failure gives no value rather than a wrong one. Decoding
// is strict: no whitespace, no missing padding, no characters outside the alphabet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/security/bytes.h"

namespace lexora::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Gives nothing only when OpenSSL fails (it does not for valid input and enough memory).
std::optional<std::string> base64Encode(std::span<const std::uint8_t> data);
std::optional<std::string> base64Encode(std::string_view text);

// Nothing when `text` is not padded standard base64.
std::optional<Bytes> base64Decode(std::string_view text);

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data);
std::optional<Sha256Digest> sha256(std::string_view text);
// The digest of the pieces' bytes, in order.
std::optional<Sha256Digest> sha256(std::span<const std::string_view> pieces);

// Lower-case hexadecimal, two digits a byte.
std::string hexString(std::span<const std::uint8_t> data);

}  // namespace lexora::platform
