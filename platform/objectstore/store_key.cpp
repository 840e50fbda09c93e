/*
 * Turns the store key into SQLCipher's raw-key text. The HMAC goes into a stack buffer that is
 * wiped on success and on failure, and the hex digits are written straight into a SecretText, so
 * no plain string ever holds them.
 */
#include "platform/objectstore/store_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <string_view>

namespace lexora::platform::store {

SecretText::SecretText(std::size_t size) : text_(size, '\0') {}

SecretText::~SecretText() { OPENSSL_cleanse(text_.data(), text_.size()); }

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  // A moved-from std::string may keep its buffer; wipe whatever it still holds.
  OPENSSL_cleanse(other.text_.data(), other.text_.size());
}

std::optional<SecretText> sqlcipherKeyText(std::span<const std::uint8_t> storeKey) {
  // Existing files depend on this exact text: another label gives another key, and they would no
  // longer open.
  static constexpr std::string_view kLabel = "lexora.objectstore.sqlcipher-key.v1";
  if (storeKey.size() != kStoreKeySize) return std::nullopt;

  std::array<unsigned char, EVP_MAX_MD_SIZE> derived{};
  unsigned int derivedSize = 0;
  const unsigned char* mac =
      HMAC(EVP_sha256(), storeKey.data(), static_cast<int>(storeKey.size()),
           reinterpret_cast<const unsigned char*>(kLabel.data()), kLabel.size(), derived.data(), &derivedSize);
  if (mac == nullptr || derivedSize != 32) {
    OPENSSL_cleanse(derived.data(), derived.size());
    return std::nullopt;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  // 67 characters: x, the opening quote, 64 hex digits and the closing quote.
  SecretText text(2 + 2 * 32 + 1);
  char* out = text.data();
  *out++ = 'x';
  *out++ = '\'';
  // High half first: the byte 0xAF becomes "af".
  for (unsigned int i = 0; i < derivedSize; ++i) {
    *out++ = kHex[derived[i] >> 4];
    *out++ = kHex[derived[i] & 0xF];
  }
  *out = '\'';
  OPENSSL_cleanse(derived.data(), derived.size());
  return text;
}

}  // namespace lexora::platform::store
