// The remote logger: every log call writes one console line through a LogSink and, when the
// build has a logs client token, queues one record for batched upload to the logs intake.
//
// Each record carries the logger's attributes (lexora_session_id, profile_id, account_uuid and
// any added ones), the call's own attributes, the tags env and device_model, the service "ios"
// and the environment ("staging" when the test API root is in use, else "prod"; read once, at
// construction). profile_id, account_uuid and device_model are read at construction and again
// by updateUserAttributes(); nothing else changes them (a logout leaves them as they were).
//
// Nothing secret leaves the logger: attribute values under keys that name a token, password,
// secret, authorization, cookie, API key or body are replaced by "<redacted>", at any depth;
// "Bearer ..." credentials and key=value pairs with such keys are scrubbed from the message and
// from every string value; and the live credentials that `secrets` names (the stored login's
// tokens and API key) are replaced wherever they appear in a message, an attribute or a tag,
// whatever quoted them. The client token travels only in the upload's header.
//
// Upload: records are sent as one JSON array per POST, at most `batchSize` per batch, in order,
// one batch in flight at a time. A full batch goes at once; otherwise pending records go when
// `uploadInterval` has passed on the timer loop's clock, or on flush(). A batch that fails in
// transport or meets 408, 429 or 5xx is put back and retried at the next interval; any other
// answer ends it. At most `maxPendingRecords` wait; beyond that the oldest are dropped. With an
// empty client token nothing is queued, no timer runs and nothing is sent.
//
// Thread-safe: log from any thread. The logger calls its collaborators' functions (current
// profile, device model) only while it holds no lock of its own, so they may take their own
// locks and even log. Upload completions and timers hold only a weak reference: destroying the
// logger drops what is pending.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexora/build_settings.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/http/http.h"

namespace lexora {

enum class LogLevel { Debug, Info, Warn, Error };

// "debug", "info", "warn", "error".
const char* toString(LogLevel level);

// A JSON object from string keys to values; null stands for an absent value.
using LogAttributes = nlohmann::json;

// The profile of the stored login, as the logger records it.
struct LoginProfileIds {
  std::optional<std::int64_t> profileId;   // current_profile.id
  std::optional<std::string> accountUuid;  // current_profile.uuid
};

struct LogRecord {
  LogLevel level = LogLevel::Debug;
  std::string message;                      // scrubbed
  platform::Clock::WallTime date;
  LogAttributes attributes = LogAttributes::object();  // logger's and call's, redacted
  std::vector<std::pair<std::string, std::string>> tags;  // env, device_model, added tags
  std::string service;
  std::string env;
};

// The record as the intake receives it: date (ISO 8601, UTC, milliseconds), status, message,
// service, env, ddtags ("key:value" joined by commas), then the attributes. An attribute never
// replaces one of those fixed members.
nlohmann::json toJson(const LogRecord& record);

// The console form: "[iOS App] HH:MM:SS.mmm [LEVEL] message", time in UTC.
std::string consoleLine(const LogRecord& record);

inline constexpr std::string_view kConsolePrefix = "[iOS App] ";
// The request header that carries the logs client token.
inline constexpr std::string_view kLogsTokenHeader = "Logs-Client-Token";
inline constexpr std::string_view kRedacted = "<redacted>";

// Where console lines go. write() is called from the logging thread, outside the logger's lock;
// implementations must be thread-safe.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record, const std::string& line) = 0;
};

// Writes each line to standard error.
class ConsoleLogSink final : public LogSink {
 public:
  void write(const LogRecord& record, const std::string& line) override;

 private:
  std::mutex mutex_;
};

// Keeps every record and line in memory, for tests.
class MemoryLogSink final : public LogSink {
 public:
  void write(const LogRecord& record, const std::string& line) override;
  std::vector<LogRecord> records() const;
  std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  std::vector<std::string> lines_;
};

// True when an attribute under `key` must never be logged in the clear.
bool isSecretLogKey(std::string_view key);
// `value` with secret members redacted and every string scrubbed (see the class comment).
nlohmann::json redactLogValue(const nlohmann::json& value);
// `text` with bearer credentials and secret key=value pairs scrubbed.
std::string scrubLogText(std::string_view text);
// `text` with every occurrence of each of `secrets` replaced by "<redacted>" (longer ones
// first). Secrets shorter than kMinScrubbedSecretLength are left alone: so short a value cannot
// be told from ordinary text.
inline constexpr std::size_t kMinScrubbedSecretLength = 4;
std::string scrubSecrets(std::string text, const std::vector<std::string>& secrets);

// The `request` attribute of a request log: url (without user info, secret query values
// scrubbed), method, path, host and content_type, plus status_code for an answer. Nothing else
// of the request (never its headers or body).
nlohmann::json requestLogAttribute(const platform::HttpRequest& request,
                                   std::optional<int> statusCode = std::nullopt);

// The lexora_session_id of this process: a random UUID made on first use, the same for every
// logger of the process.
const std::string& processLogSessionId();

struct RemoteLoggerOptions {
  std::string intakeUrl{build::kLogsIntakeUrl};
  std::string clientToken{build::kLogsClientToken};
  std::size_t batchSize = 50;
  platform::Clock::Duration uploadInterval = std::chrono::seconds(5);
  std::size_t maxPendingRecords = 1000;
  std::chrono::milliseconds uploadTimeout{30000};
  // The device's model name; by default that of a device without settings ("iPhone").
  std::function<std::string()> deviceModel;
  // Console lines; by default a ConsoleLogSink.
  std::shared_ptr<LogSink> sink;
  // The live credentials to scrub from every text; asked at each call, with no lock of the
  // logger's held.
  std::function<std::vector<std::string>()> secrets;
  // Whether the constructor reads the user attributes. remoteLogger() reads them just after its
  // once-only construction instead, so a stored login that logs while it is read cannot wait
  // for the logger that is being made.
  bool readUserAttributesAtStart = true;
};

class RemoteLogger {
 public:
  // `http` and `timers` must outlive the logger; timers run, and dates come from, `timers`'s
  // clock. `currentProfile` gives the stored login's profile (empty values when none);
  // `usesTestApiRoot` is asked once, here.
  RemoteLogger(platform::HttpClient& http, platform::RunLoop& timers,
               std::function<LoginProfileIds()> currentProfile, const std::function<bool()>& usesTestApiRoot,
               RemoteLoggerOptions options = {});
  ~RemoteLogger();
  RemoteLogger(const RemoteLogger&) = delete;
  RemoteLogger& operator=(const RemoteLogger&) = delete;

  void log(LogLevel level, std::string_view message, const LogAttributes& attributes = nullptr);
  void debug(std::string_view message, const LogAttributes& attributes = nullptr);
  void info(std::string_view message, const LogAttributes& attributes = nullptr);
  void warn(std::string_view message, const LogAttributes& attributes = nullptr);
  void error(std::string_view message, const LogAttributes& attributes = nullptr);

  // A later add under the same key replaces the value. Values are redacted like a call's.
  void addAttribute(const std::string& key, nlohmann::json value);
  void addTag(const std::string& key, std::string value);

  // Rereads profile_id, account_uuid and device_model.
  void updateUserAttributes();
  // Tells the logger that a login was stored; rereads the user attributes only when that login
  // has a refresh token. Call it without holding the login's lock.
  void didStoreLogin(bool hasRefreshToken);

  // Starts uploading what is pending now, without waiting for the interval.
  void flush();

  bool uploadsEnabled() const;

  struct UploadStats {
    std::size_t pendingRecords = 0;  // queued, not in flight
    bool uploading = false;          // a batch is in flight
    std::size_t sentBatches = 0;     // batches the intake took (any answer that ends a batch)
    std::size_t droppedRecords = 0;  // over maxPendingRecords
  };
  UploadStats uploadStats() const;
  const std::string& sessionId() const { return processLogSessionId(); }
  const std::string& environment() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process-wide logger: the installed process context's (made on first use). Records logged
// while its user attributes are first read (by the collaborators themselves, or by other
// threads at that moment) carry null profile attributes.
RemoteLogger& remoteLogger();

}  // namespace lexora
