/*
 * Builds multipart/form-data bodies as a list of pieces instead of one joined string. A caller
 * first asks for a boundary, which is drawn from random bytes and checked against the parts'
 * contents, and then passes the same parts with that boundary to the body builder. The builder
 * makes its own pieces for the header lines and hands on each part's contents pointer between
 * them.
 */
#include "shared/service/core/multipart.h"

#include <algorithm>
#include <string_view>

#include "platform/security/random.h"

namespace lexora {
namespace {

// A header parameter value of a form-data part: quotes and line breaks escaped, so a name can
// never end its quoted string or start another header line.
std::string formParameter(std::string_view value) {
  // The name a"b becomes a%22b; a percent sign passes through as it is.
  std::string out;
  for (char c : value) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> newMultipartBoundary(const std::vector<FormPart>& parts) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Twelve bytes give 24 hex digits after the fixed prefix. A clash draws new bytes, up to four
    // draws in all.
    auto bytes = platform::secureRandomBytes(12);
    if (!bytes) return std::nullopt;
    std::string boundary = "lexora.boundary.";
    static constexpr char kHex[] = "0123456789abcdef";
    for (auto b : *bytes) {
      boundary.push_back(kHex[b >> 4]);
      boundary.push_back(kHex[b & 0xf]);
    }
    // Null contents cannot clash, and the pointer is tested before it is read.
    bool clash = std::any_of(parts.begin(), parts.end(),
                             [&](const FormPart& p) { return p.contents && p.contents->find(boundary) != std::string::npos; });
    if (!clash) return boundary;
  }
  return std::nullopt;
}

platform::HttpBody multipartBody(const std::vector<FormPart>& parts, const std::string& boundary) {
  std::vector<platform::HttpBody::Part> body;
  std::string text;  // the lines between two parts' contents
  for (const auto& part : parts) {
    text += "--" + boundary + "\r\n";
    text += "Content-Disposition: form-data; name=\"" + formParameter(part.name) + "\"";
    if (part.fileName) text += "; filename=\"" + formParameter(*part.fileName) + "\"";
    text += "\r\n";
    if (part.mimeType) text += "Content-Type: " + formParameter(*part.mimeType) + "\r\n";
    text += "\r\n";
    // Two parts give five pieces: text, contents, text, contents and the closing text.
    body.push_back(std::make_shared<const std::string>(std::move(text)));
    body.push_back(part.contents);
    // The move above leaves the string's value unspecified, so it is set anew here. This line
    // break ends the contents before the next boundary line.
    text = "\r\n";
  }
  text += "--" + boundary + "--\r\n";
  body.push_back(std::make_shared<const std::string>(std::move(text)));
  return platform::HttpBody(std::move(body));
}

}  // namespace lexora
