/*
 * Converts bytes to and from base64, hashes them with SHA-256 and writes them as hexadecimal,
 * using OpenSSL for all but the last. Text overloads view their characters as bytes and forward to
 * the byte versions. Base64 input is validated in full before decoding, and both directions work
 * through long data in pieces whose sizes keep the base64 groups whole.
 */
#include "platform/security/codec.h"

#include <memory>

#include <openssl/evp.h>

#include <algorithm>

namespace lexora::platform {
namespace {

// OpenSSL's block functions take int lengths; long inputs go through in pieces of this many
// bytes (a multiple of 3) or characters (a multiple of 4).
constexpr std::size_t kEncodePiece = 3 * 1024 * 1024;
// Exactly what one full encode piece produces: 3 MiB of bytes give 4 MiB of characters.
constexpr std::size_t kDecodePiece = 4 * 1024 * 1024;

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Valid padded base64: whole quanta, alphabet characters, at most two '=' and only at the end.
std::optional<std::size_t> paddingOf(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Looking at the second-last character is in bounds, because a non-empty text that passed the
  // check above has at least four.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::string_view body = text.substr(0, text.size() - padding);
  // Also rejects a misplaced '=': "A===" counts two as padding, leaving "A=" as the body, which
  // fails here.
  if (!std::all_of(body.begin(), body.end(), isBase64Character)) return std::nullopt;
  return padding;
}

std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<std::string> base64Encode(std::span<const std::uint8_t> data) {
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Empty input gives an
  // empty string and skips the loop.
  std::string out((data.size() + 2) / 3 * 4, '\0');
  std::size_t in_done = 0;
  std::size_t out_done = 0;
  while (in_done < data.size()) {
    // Every piece but the last is a multiple of 3 bytes, so '=' can appear only at the very end.
    // The NUL written after one piece is overwritten by the next.
    const std::size_t piece = std::min(kEncodePiece, data.size() - in_done);
    const std::size_t expected = (piece + 2) / 3 * 4;
    // EVP_EncodeBlock writes a terminating NUL after the characters; `out` has room for it.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + out_done),
                                        data.data() + in_done, static_cast<int>(piece));
    if (written < 0 || static_cast<std::size_t>(written) != expected) return std::nullopt;
    in_done += piece;
    out_done += expected;
  }
  return out;
}

std::optional<std::string> base64Encode(std::string_view text) { return base64Encode(asBytes(text)); }

std::optional<Bytes> base64Decode(std::string_view text) {
  const auto padding = paddingOf(text);
  if (!padding) return std::nullopt;
  // Sized for whole groups, as EVP_DecodeBlock writes three bytes for every four characters,
  // padding included: "QQ==" fills 3 bytes, and the resize at the end leaves 1.
  Bytes out(text.size() / 4 * 3);
  std::size_t in_done = 0;
  std::size_t out_done = 0;
  while (in_done < text.size()) {
    const std::size_t piece = std::min(kDecodePiece, text.size() - in_done);
    const std::size_t expected = piece / 4 * 3;
    const int written = EVP_DecodeBlock(out.data() + out_done,
                                        reinterpret_cast<const unsigned char*>(text.data() + in_done),
                                        static_cast<int>(piece));
    if (written < 0 || static_cast<std::size_t>(written) != expected) return std::nullopt;
    in_done += piece;
    out_done += expected;
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(out.size() - *padding);
  return out;
}

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::optional<Sha256Digest> sha256(std::string_view text) { return sha256(asBytes(text)); }

std::optional<Sha256Digest> sha256(std::span<const std::string_view> pieces) {
  // The smart pointer frees the context on every return path, including the early failures below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  for (const std::string_view piece : pieces) {
    // Piece boundaries leave no trace in the digest: "ab", "c" hashes like "a", "bc". A caller
    // that must tell them apart has to add separators or lengths.
    if (EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1) return std::nullopt;
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

std::string hexString(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t byte : data) {
    // High half first, so byte 0x0A becomes "0a" and leading zeros are kept.
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace lexora::platform
