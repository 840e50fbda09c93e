// HttpBody: the bytes a request sends, held in shared parts, so that a large part (a page's
// text) can go out in several requests, and be kept for a resend, while it is held once.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::platform {

class HttpBody {
 public:
  using Part = std::shared_ptr<const std::string>;

  HttpBody() = default;
  // One part (implicit, so a body reads like its text).
  HttpBody(std::string text);
  HttpBody(const char* text) : HttpBody(std::string(text)) {}
  // The parts in order; null or empty parts are left out.
  explicit HttpBody(std::vector<Part> parts);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<Part>& parts() const { return parts_; }
  // The bytes in one string (a copy).
  std::string str() const;
  // The bytes from `offset`, at most `max` of them, copied to `out`; how many were copied.
  std::size_t read(std::size_t offset, char* out, std::size_t max) const;

  friend bool operator==(const HttpBody& a, const HttpBody& b);
  friend bool operator==(const HttpBody& a, std::string_view b);
  friend bool operator==(const HttpBody& a, const std::string& b) { return a == std::string_view(b); }
  friend bool operator==(const HttpBody& a, const char* b) { return a == std::string_view(b); }
  // The bytes, for test and log output.
  friend std::ostream& operator<<(std::ostream& out, const HttpBody& body);

 private:
  std::vector<Part> parts_;
  std::size_t size_ = 0;
};

}  // namespace lexora::platform
