#include "platform/process/process_tag.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace lexora::platform {
namespace {

struct ProcStat {
  char state = '?';
  unsigned long long startTime = 0;
};

// The state and start time from /proc/<pid>/stat: the fields after the command name, which is in
// parentheses and may itself hold blanks and parentheses.
std::optional<ProcStat> readStat(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  ProcStat stat;
  std::string skipped;
  fields >> stat.state;
  // Fields 4 to 21, then the start time (field 22).
  for (int field = 4; field <= 21; ++field) fields >> skipped;
  if (!(fields >> stat.startTime)) return std::nullopt;
  return stat;
}

std::optional<long> parseNumber(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

const std::string& currentProcessTag() {
  static const std::string tag = [] {
    const long pid = ::getpid();
    const auto stat = readStat(pid);
    return std::to_string(pid) + ":" + std::to_string(stat ? stat->startTime : 0);
  }();
  return tag;
}

bool processIsRunning(std::string_view tag) {
  const auto colon = tag.find(':');
  if (colon == std::string_view::npos) return false;
  const auto pid = parseNumber(tag.substr(0, colon));
  unsigned long long startTime = 0;
  const auto start = tag.substr(colon + 1);
  if (!pid || std::from_chars(start.data(), start.data() + start.size(), startTime).ec != std::errc()) return false;
  if (const auto stat = readStat(*pid)) return stat->state != 'Z' && stat->state != 'X' && stat->startTime == startTime;
  // Without /proc only the pid can be asked about.
  if (std::ifstream("/proc/self/stat")) return false;  // /proc works: that pid is gone
  return ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM;
}

}  // namespace lexora::platform
