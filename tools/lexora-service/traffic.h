// What the local service does to and remembers of its traffic: injected faults and the journal
// of received requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lexora::tools {

// One injected fault: for the next `count` requests that match, wait until `gate` opens (when
// named), wait `delay`, then either drop the connection, answer `status` (with `body` as JSON,
// `bodyText` as plain text, or a default "errors" body for 4xx/5xx), or, with neither, answer
// normally.
struct FaultRule {
  std::string path;  // exact; a trailing '*' makes it a prefix
  std::optional<std::string> method;  // any method when none
  int count = 1;
  std::chrono::milliseconds delay{0};
  std::optional<int> status;
  std::optional<nlohmann::ordered_json> body;
  std::optional<std::string> bodyText;
  bool drop = false;
  std::optional<std::string> gate;  // held until the control API opens this gate

  bool matches(std::string_view requestMethod, std::string_view requestPath) const;
  // "drop", "status", "gate" or "delay".
  const char* kind() const;
};

// Reads a rule from the control API's JSON:
//   {"path": "/api/v18/save/", "method": "POST", "count": 2, "delay_ms": 100,
//    "status": 503, "body": {...} | "body_text": "...", "drop": false, "gate": "name"}
// Only "path" is required; at least one of status, delay_ms > 0, drop and gate must be given,
// and drop excludes status. A gate's name is 1 to 64 letters, digits, '-' or '_'. Gives the rule or a text that says what is wrong.
std::variant<FaultRule, std::string> parseFaultRule(const nlohmann::json& json);

// FaultTable holds the rules in the order they were added. take() finds the first rule that
// matches, uses up one of its count (a rule whose count is used up goes away) and returns a copy.
// Thread-safe.
class FaultTable {
 public:
  void add(FaultRule rule);
  std::optional<FaultRule> take(std::string_view method, std::string_view path);
  void clear();
  // {"faults": [{"path", "method", "remaining", "kind", "delay_ms", "status"}...]}
  nlohmann::ordered_json listing() const;

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

// GateTable holds requests at named gates until a gate opens (it then stays open until reset).
// hold() waits at most `limit` and returns early, false, once stop() was called. Thread-safe.
class GateTable {
 public:
  bool hold(const std::string& name, std::chrono::milliseconds limit);
  void open(const std::string& name);
  void reset();  // releases every held request and closes every gate
  void stop();
  // {"gates": [{"name", "held", "open"}...]}
  nlohmann::ordered_json listing() const;

 private:
  struct Gate {
    int held = 0;
    bool open = false;
    std::uint64_t generation = 0;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Gate> gates_;  // nodes stay put while requests wait on them
  bool stopping_ = false;
};

// RequestJournal keeps every request that reached the service, in arrival order, with its
// outcome filled in when the answer is known. Entries are JSON objects made by the caller, who
// has already removed secrets from them. Thread-safe.
class RequestJournal {
 public:
  // Adds the entry with a "seq" number (from 1) and returns that number.
  std::int64_t record(nlohmann::ordered_json entry);
  // Sets "status" (null when no answer went out) and "fault" (null when none) of entry `seq`.
  void finish(std::int64_t seq, std::optional<int> status, std::optional<std::string> fault);
  void clear();
  nlohmann::ordered_json listing() const;  // {"requests": [...]}

 private:
  mutable std::mutex mutex_;
  std::int64_t nextSeq_ = 1;
  std::vector<nlohmann::ordered_json> entries_;
};

}  // namespace lexora::tools
