// How the store's 64-byte key becomes SQLCipher's key. This is the only place that does it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lexora::platform::store {

inline constexpr std::size_t kStoreKeySize = 64;

// Store files use SQLCipher pages of this size: set right after the key (PRAGMA
// cipher_page_size), before the file is first read. Every page carries its own IV and HMAC, so
// larger pages mean fewer cipher operations per read than SQLCipher 3's default of 1024.
inline constexpr int kCipherPageSize = 4096;

// A secret text that is wiped when it is destroyed. It cannot be copied or printed; read it
// only to hand it to SQLCipher.
class SecretText {
 public:
  explicit SecretText(std::size_t size);
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&&) = delete;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  char* data() { return text_.data(); }
  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
};

// The SQLCipher key for a store key: the raw-key form x'<64 hex digits>' of the 32 bytes
// HMAC-SHA256(key = the 64 store-key bytes, message = "lexora.objectstore.sqlcipher-key.v1").
// Nothing when `storeKey` is not 64 bytes long or the HMAC fails.
//
// Why a raw key: given a passphrase, SQLCipher 3 derives its AES key with 64,000 rounds of
// PBKDF2, tens of milliseconds at every open, on the widget's path. Stretching only makes a
// guessable password costly to guess; the store key is 512 bits from the secure random
// generator, so stretching adds nothing, and the raw-key form skips it. The HMAC folds all 512
// bits into the 256-bit key that SQLCipher takes (every byte of the store key matters) and
// labels the use, so the same bytes used elsewhere would give an unrelated key. SQLCipher still
// keeps a random salt in each file for the key of its per-page HMAC.
std::optional<SecretText> sqlcipherKeyText(std::span<const std::uint8_t> storeKey);

}  // namespace lexora::platform::store
