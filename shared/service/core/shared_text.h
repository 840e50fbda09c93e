// SharedText: a large text that requests carry (a page's HTML), held once however many requests,
// bodies and queued copies refer to it. Its form inside a JSON string is made once, on first use,
// and shared by every body that carries it. Copies share the text. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_body.h"
#include "platform/security/bytes.h"

namespace lexora {

class SharedText {
 public:
  // Implicit, so a string is a SharedText where one is asked for.
  SharedText(std::string text);
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& text() const { return state_->text; }
  std::size_t size() const { return state_->text.size(); }
  // The text escaped as the inside of a JSON string, without the quotes, in pieces (a page is
  // never joined into one string).
  const std::vector<platform::HttpBody::Part>& jsonEscaped() const;

  // What a JSON body holds in this text's place until the body is split into parts: a string
  // that names this text, with a nonce of the process's own (no other text holds it).
  std::string marker() const;
  // The marker as it stands in JSON text (its control characters escaped).
  std::string markerInJson() const;

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.state_ == b.state_ || a.state_->text == b.state_->text;
  }

 private:
  struct State {
    std::string text;
    std::once_flag escapedOnce;
    std::vector<platform::HttpBody::Part> escaped;
  };
  std::shared_ptr<State> state_;
};

// SharedBytes: a file that a request carries whole (a PDF, a photo), held once however many
// endpoint values, form parts, bodies and kept requests refer to it. Copies share the bytes,
// which never change.
class SharedBytes {
 public:
  explicit SharedBytes(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  // A copy of `bytes`.
  explicit SharedBytes(const platform::Bytes& bytes) : SharedBytes(std::string(bytes.begin(), bytes.end())) {}

  std::string_view view() const { return *bytes_; }
  // The bytes as a part of a request body (never null).
  const platform::HttpBody::Part& part() const { return bytes_; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return a.bytes_ == b.bytes_ || *a.bytes_ == *b.bytes_;
  }

 private:
  platform::HttpBody::Part bytes_;
};

}  // namespace lexora
