// Multipart form-data: the parts of a form and the body that carries them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_body.h"

namespace lexora {

// One part of a multipart form. Its contents are shared: a file goes into the body as it is held.
struct FormPart {
  std::string name;
  std::optional<std::string> fileName;
  std::optional<std::string> mimeType;
  platform::HttpBody::Part contents;  // null for no bytes
};

// A boundary that none of the parts' contents holds; none when no random bytes can be had.
std::optional<std::string> newMultipartBoundary(const std::vector<FormPart>& parts);

// The form-data body of `parts` separated by `boundary`: the parts' contents as they are, between
// the header lines.
platform::HttpBody multipartBody(const std::vector<FormPart>& parts, const std::string& boundary);

}  // namespace lexora
