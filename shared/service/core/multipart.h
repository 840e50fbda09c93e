// Multipart form-data: the parts of a form and the body that carries them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lexora {

// One part of a multipart form.
struct FormPart {
  std::string name;
  std::optional<std::string> fileName;
  std::optional<std::string> mimeType;
  std::string contents;
};

// A boundary that none of the parts' contents holds; none when no random bytes can be had.
std::optional<std::string> newMultipartBoundary(const std::vector<FormPart>& parts);

// The form-data body of `parts` separated by `boundary`.
std::string multipartBody(const std::vector<FormPart>& parts, const std::string& boundary);

}  // namespace lexora
