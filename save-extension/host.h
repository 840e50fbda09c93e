// The terminal host: plays the system's side of an action or share extension in a terminal. It
// builds the shared item from options, runs the sheet on the main loop, prints what is on
// screen, and takes a person's keys (stdin a terminal) or one command a line (stdin a pipe or a
// file). The contract is in usage().
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "save-extension/save_service.h"

namespace lexora {
class ProcessContext;
}

namespace lexora::save {

// One attachment of the shared item, in the order the options gave them.
struct HostAttachment {
  enum class Kind { url, text, pdf, page };
  Kind kind = Kind::url;
  std::string value;  // the URL, the text, the PDF's absolute path, the page's URL
  std::optional<std::string> htmlFile;   // page only: the HTML file, read when the page is loaded
  std::optional<std::string> userAgent;  // page only
};

struct HostOptions {
  std::vector<HostAttachment> attachments;
  bool dark = false;
  bool help = false;
};

// The usage text of the executable `program`.
std::string usage(const std::string& program);

// The options of argv[1..]; on a usage error, none and `error` says why.
std::optional<HostOptions> parseHostOptions(const std::vector<std::string>& args, std::string& error);

// Why the device folder `root` (made when missing) cannot hold the device's files: not a folder,
// or not writable; none when it can, or when no folder is named.
std::optional<std::string> unusableDeviceFolder(const std::filesystem::path& root);

// Runs one sheet until the request completes (exit status 0 after "completed"), the system closes
// it (`close`, or the end of input on the signed-out screen: 0), and returns the exit status.
// The sheet runs on the context's main loop, notification centre and default queue, as the
// context's bundle.
int runHost(const HostOptions& options, SaveService& service, ProcessContext& context);

}  // namespace lexora::save
