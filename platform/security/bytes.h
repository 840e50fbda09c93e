// Raw bytes as every platform service passes them: keys, tags, digests, request bodies.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lexora::platform {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, e.g. the UTF-8 bytes of a keychain application tag.
inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace lexora::platform
