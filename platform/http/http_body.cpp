/*
 * Builds a request body from shared string parts and reads, joins or compares its bytes as one
 * run, wherever the parts divide. Both constructors store neither null nor empty parts and keep
 * size_ at the sum of the part lengths, which the other functions rely on.
 */
#include "platform/http/http_body.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace lexora::platform {

HttpBody::HttpBody(std::string text) {
  if (text.empty()) return;
  size_ = text.size();
  parts_.push_back(std::make_shared<const std::string>(std::move(text)));
}

HttpBody::HttpBody(std::vector<Part> parts) {
  for (auto& part : parts) {
    if (!part || part->empty()) continue;
    size_ += part->size();
    parts_.push_back(std::move(part));
  }
}

std::string HttpBody::str() const {
  std::string out;
  out.reserve(size_);
  for (const auto& part : parts_) out += *part;
  return out;
}

std::size_t HttpBody::read(std::size_t offset, char* out, std::size_t max) const {
  std::size_t copied = 0;
  for (const auto& part : parts_) {
    if (copied == max) break;
    if (offset >= part->size()) {
      offset -= part->size();
      continue;
    }
    // offset now counts within this part: for parts abc and defg, offset 4 and max 2, abc is
    // skipped, offset becomes 1 and ef is copied.
    const std::size_t n = std::min(part->size() - offset, max - copied);
    std::memcpy(out + copied, part->data() + offset, n);
    copied += n;
    offset = 0;
  }
  return copied;
}

namespace {

// Compares the bytes of `body` with `text`, part by part.
bool sameBytes(const HttpBody& body, std::string_view text) {
  // Equal sizes keep at within text, so substr() cannot throw below.
  if (body.size() != text.size()) return false;
  std::size_t at = 0;
  for (const auto& part : body.parts()) {
    if (text.substr(at, part->size()) != *part) return false;
    at += part->size();
  }
  return true;
}

}  // namespace

bool operator==(const HttpBody& a, std::string_view b) { return sameBytes(a, b); }

std::ostream& operator<<(std::ostream& out, const HttpBody& body) {
  for (const auto& part : body.parts()) out << *part;
  return out;
}

bool operator==(const HttpBody& a, const HttpBody& b) {
  if (a.size() != b.size()) return false;
  if (a.parts_ == b.parts_) return true;  // the same shared parts
  return a.str() == b.str();
}

}  // namespace lexora::platform
