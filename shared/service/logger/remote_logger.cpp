/*
 * Turns log calls into scrubbed records, hands each one to a sink with its console line and, when
 * a client token is set, queues its JSON form for batched upload. log() scrubs with no lock held,
 * then merges shared attributes and tags and queues the record under State's mutex; the sink and
 * upload() run after that mutex is released. upload() takes the oldest records and posts them, and
 * uploaded() puts them back or decides when the next batch goes. Methods named ...Locked expect
 * the caller to hold the mutex, except in the constructor, where nothing else can reach the state.
 */
#include "shared/service/logger/remote_logger.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <iostream>
#include <random>

#include "platform/containers/containers.h"
#include "platform/extension/url.h"
#include "platform/json/json_text.h"
#include "platform/security/random.h"
#include "platform/time/iso8601.h"

namespace lexora {

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  // The lambda takes unsigned char because tolower is undefined for negative values, which plain
  // char can give for bytes above 0x7F.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string isoDate(platform::Clock::WallTime time) {
  return platform::iso8601::formatMillis(std::chrono::floor<std::chrono::microseconds>(time));
}

std::string shortTime(platform::Clock::WallTime time) {
  // The fields are UTC, so console times match the uploaded dates whatever the device's time zone;
  // 9:05:07 and 42 ms prints as "09:05:07.042".
  auto p = platform::iso8601::utcFields(std::chrono::floor<std::chrono::microseconds>(time));
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", p.hours, p.minutes, p.seconds, p.millis);
  return text;
}

// A tag value may not break the "key:value,key:value" form.
std::string tagSafe(std::string value) {
  // A comma would read as the start of another tag once toJson joins them, so "a,b" is stored as
  // "a_b".
  std::replace(value.begin(), value.end(), ',', '_');
  return value;
}

std::string makeSessionId() {
  if (auto id = platform::randomUuidString()) return *id;
  // The secure generator failed: still one random version 4 UUID for the process.
  std::random_device device;
  platform::Uuid uuid;
  for (auto& byte : uuid.bytes) byte = static_cast<std::uint8_t>(device());
  // Puts the version number 4 in the high half of byte 6 and keeps the random low half: 0xFF
  // becomes 0x4F.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits of byte 8 to binary 10, the standard UUID variant, and keeps the other
  // six: 0xFF becomes 0xBF.
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid.string();
}

std::string defaultDeviceModel() { return platform::DeviceSettings{}.modelName; }

// Decides in uploaded() whether a batch returns to the queue. Without a response only a transport
// error qualifies; with one, a status such as 400 or 403 does not, since the same records would
// most likely be refused again.
bool isRetryable(const platform::HttpResult& result) {
  if (!result.isSuccess()) return result.error().kind() == platform::NetError::Kind::Transport;
  int status = result.response().statusCode;
  return status == 408 || status == 429 || status >= 500;
}

}  // namespace

const char* toString(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
  }
  // Reached only by a value outside the enumerators, for example one made by a cast.
  return "debug";
}

// ---- redaction ----------------------------------------------------------------------------

namespace {

// '_' and '-' count as word characters so that refresh_token or X-Api-Key reaches the key test as
// one word instead of pieces.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Words that make a key=value pair in free text secret.
bool isSecretTextKey(std::string_view key) {
  // Entries must be lower case, because the key is lowered before the search. They match anywhere
  // inside it, so "token" also covers refresh_token and accessToken.
  static constexpr std::string_view kWords[] = {"token",  "password", "passwd",  "secret",     "authorization",
                                                "cookie", "api_key",  "apikey",  "api-key",    "credential",
                                                "private_key"};
  std::string name = lower(key);
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

// "Bearer" anywhere; "Basic" only as the value of a secret key (it is an everyday word too).
bool isAuthScheme(std::string_view word, bool afterSecretKey) {
  std::string name = lower(word);
  return name == "bearer" || (afterSecretKey && name == "basic");
}

// The end of the run of value characters that starts at `from` (== from when there is none).
std::size_t valueEnd(std::string_view text, std::size_t from, std::string_view stops) {
  std::size_t end = from;
  while (end < text.size() && !isSpace(text[end]) && stops.find(text[end]) == std::string_view::npos) ++end;
  return end;
}

// After an authentication scheme word ending at `from`: where its credential starts and ends.
std::optional<std::pair<std::size_t, std::size_t>> credentialAfter(std::string_view text, std::size_t from,
                                                                   std::string_view stops) {
  std::size_t start = from;
  while (start < text.size() && isSpace(text[start])) ++start;
  // At least one space must follow the scheme word; without it, as in "Bearer," or at the end of
  // the text, there is no credential to cut.
  if (start == from) return std::nullopt;
  std::size_t end = valueEnd(text, start, stops);
  if (end == start) return std::nullopt;
  return std::pair{start, end};
}

}  // namespace

// Used for attribute keys only. "body" is added here and not in isSecretTextKey, so a message that
// says "body: ..." keeps its text while an attribute named request_body is replaced whole.
bool isSecretLogKey(std::string_view key) {
  return isSecretTextKey(key) || lower(key).find("body") != std::string::npos;
}

std::string scrubLogText(std::string_view text) {
  // One pass, linear in the text: "Bearer <credential>" and "<secret key>=<value>" or
  // "<secret key>": "<value>" lose their credential and value.
  static constexpr std::string_view kValueStops = "\"'&,;}]";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Characters outside words are copied one by one, so separators and quotes survive and each
    // word is examined from its first character.
    if (!isWordChar(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t wordEnd = i;
    while (wordEnd < text.size() && isWordChar(text[wordEnd])) ++wordEnd;
    std::string_view word = text.substr(i, wordEnd - i);

    if (isAuthScheme(word, false)) {
      if (auto credential = credentialAfter(text, wordEnd, kValueStops)) {
        out.append(word);
        out += ' ';
        out.append(kRedacted);
        // Continues after the credential, which therefore is not scanned again. The gap before it
        // has been written as one space, whatever white space stood there.
        i = credential->second;
        continue;
      }
    } else if (isSecretTextKey(word)) {
      // k walks from the key to the first character of its value: an optional closing quote,
      // spaces, '=' or ':', spaces, an optional opening quote. For "password": "abc" it stops at
      // a, and the closing quote after abc ends the value.
      std::size_t k = wordEnd;
      if (k < text.size() && text[k] == '"') ++k;
      while (k < text.size() && isSpace(text[k])) ++k;
      if (k < text.size() && (text[k] == '=' || text[k] == ':')) {
        ++k;
        while (k < text.size() && isSpace(text[k])) ++k;
        if (k < text.size() && text[k] == '"') ++k;
        // When the value opens with a scheme word, the secret is the word after it. In
        // "Authorization: Basic dXNlcg==" valueEnd alone would stop after Basic and leave the
        // credential readable; taking credentialAfter's end removes both words.
        std::size_t schemeEnd = k;
        while (schemeEnd < text.size() && isWordChar(text[schemeEnd])) ++schemeEnd;
        std::size_t end = valueEnd(text, k, kValueStops);
        if (isAuthScheme(text.substr(k, schemeEnd - k), true)) {
          if (auto credential = credentialAfter(text, schemeEnd, kValueStops)) end = credential->second;
        }
        // An empty value, as in "token=&page=2", has nothing to hide, so the key falls through and
        // is copied as an ordinary word.
        if (end > k) {
          // Copies the key, separator and opening quote exactly as written, so "token=abc&page=2"
          // becomes "token=<redacted>&page=2".
          out.append(text.substr(i, k - i));
          out.append(kRedacted);
          i = end;
          continue;
        }
      }
    }
    // Plain words arrive here, and so do secret words used without a value: "token expired" stays
    // readable.
    out.append(word);
    i = wordEnd;
  }
  return out;
}

std::string scrubSecrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<const std::string*> ordered;
  for (const auto& secret : secrets) {
    if (secret.size() >= kMinScrubbedSecretLength) ordered.push_back(&secret);
  }
  // Longest first, because one secret may contain another. With "abcd" and "abcdef", replacing the
  // short one first would turn "abcdef" into "<redacted>ef" and leave a tail that no longer
  // matches.
  std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
  for (const std::string* secret : ordered) {
    for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at)) {
      text.replace(at, secret->size(), kRedacted);
      // Resumes after the placeholder. A secret that is itself part of "<redacted>" would
      // otherwise be found again in each replacement and the loop would not end.
      at += kRedacted.size();
    }
  }
  return text;
}

namespace {

// Every string inside `value` (keys left as they are) with `secrets` scrubbed.
nlohmann::json scrubSecretsIn(const nlohmann::json& value, const std::vector<std::string>& secrets) {
  // With no live secrets the walk through the value is skipped.
  if (secrets.empty()) return value;
  if (value.is_string()) return scrubSecrets(value.get<std::string>(), secrets);
  if (value.is_array() || value.is_object()) {
    nlohmann::json result = value;
    for (auto& member : result) member = scrubSecretsIn(member, secrets);
    return result;
  }
  return value;
}

}  // namespace

nlohmann::json redactLogValue(const nlohmann::json& value) {
  if (value.is_string()) return scrubLogText(value.get_ref<const std::string&>());
  if (value.is_array()) {
    auto result = nlohmann::json::array();
    for (const auto& element : value) result.push_back(redactLogValue(element));
    return result;
  }
  if (value.is_object()) {
    auto result = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      // A secret key hides its whole member, nested objects included, without looking inside. Null
      // stays null, so a record still shows that the value was absent.
      result[key] = isSecretLogKey(key) && !member.is_null() ? nlohmann::json(kRedacted) : redactLogValue(member);
    }
    return result;
  }
  return value;
}

nlohmann::json requestLogAttribute(const platform::HttpRequest& request, std::optional<int> statusCode) {
  namespace ext = platform::extension;
  std::string host;
  std::string path;
  std::string rest = request.url;  // the URL without its user information
  // When the text does not split or has no authority, host and path stay empty strings and the URL
  // is logged with scrubbing alone.
  if (const auto parts = ext::splitUrl(request.url); parts && parts->hasAuthority) {
    std::string_view hostPart = parts->host;
    // Drops the first and last characters, the brackets: "[::1]" has 5 characters, and the 3 kept
    // are "::1".
    if (hostPart.starts_with('[')) hostPart = hostPart.substr(1, hostPart.size() - 2);  // an IPv6 literal
    host = std::string(hostPart);
    path = std::string(parts->path);
    // The parsed form is used only if it reproduces the request's text exactly; otherwise the log
    // would show a URL rewritten by the parser instead of the one requested.
    if (auto url = ext::Url::parse(request.url); url && url->absoluteString() == request.url) {
      rest = url->withoutUserInfo().absoluteString();
    } else {
      rest.erase(parts->userInfoStart, parts->userInfoLength);  // text a URL may not hold: cut as split
    }
  }
  nlohmann::json result = nlohmann::json::object();
  result["url"] = scrubLogText(rest);
  result["method"] = platform::toString(request.method);
  result["path"] = path;
  result["host"] = host;
  auto type = platform::headerValue(request.headers, "Content-Type");
  result["content_type"] = type ? nlohmann::json(*type) : nlohmann::json(nullptr);
  if (statusCode) result["status_code"] = *statusCode;
  return result;
}

// ---- records and sinks --------------------------------------------------------------------

nlohmann::json toJson(const LogRecord& record) {
  nlohmann::json json = nlohmann::json::object();
  json["date"] = isoDate(record.date);
  json["status"] = toString(record.level);
  json["message"] = record.message;
  json["service"] = record.service;
  json["env"] = record.env;
  std::string tags;
  for (const auto& [key, value] : record.tags) {
    // The comma goes before every tag but the first, giving for example
    // "env:prod,device_model:iPhone".
    if (!tags.empty()) tags += ',';
    tags += key + ":" + value;
  }
  json["ddtags"] = tags;
  for (const auto& [key, value] : record.attributes.items()) {
    // The fixed members are already in place, so an attribute called "status" or "message" is left
    // out here and cannot pass for the record's own.
    if (!json.contains(key)) json[key] = value;
  }
  return json;
}

std::string consoleLine(const LogRecord& record) {
  std::string level = toString(record.level);
  std::transform(level.begin(), level.end(), level.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return std::string(kConsolePrefix) + shortTime(record.date) + " [" + level + "] " + record.message;
}

void ConsoleLogSink::write(const LogRecord&, const std::string& line) {
  // Holds the lock for the whole line, so lines from several threads that use this sink do not
  // mix.
  std::lock_guard lock(mutex_);
  std::cerr << line << '\n';
}

void MemoryLogSink::write(const LogRecord& record, const std::string& line) {
  // One lock covers both appends, so the record and the line at the same index come from the same
  // call.
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  lines_.push_back(line);
}

std::vector<LogRecord> MemoryLogSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> MemoryLogSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void MemoryLogSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
  lines_.clear();
}

const std::string& processLogSessionId() {
  // A local static is initialised once even when several threads arrive together, so all callers
  // get the same id.
  static const std::string id = makeSessionId();
  return id;
}

// ---- logger -------------------------------------------------------------------------------

struct RemoteLogger::State : std::enable_shared_from_this<State> {
  State(platform::HttpClient& client, platform::RunLoop& loop, RemoteLoggerOptions opts)
      : http(client), timers(loop), options(std::move(opts)) {}

  platform::HttpClient& http;
  platform::RunLoop& timers;
  // Const after construction, so its members are read without the mutex.
  const RemoteLoggerOptions options;
  // This and env are set in the constructor and not changed afterwards, which is why they sit
  // outside the mutex.
  std::function<LoginProfileIds()> currentProfile;
  std::string env;

  std::mutex mutex;  // guards everything below
  LogAttributes attributes = LogAttributes::object();
  // A vector keeps the order in which tags were first set; setTagLocked keeps the keys unique.
  std::vector<std::pair<std::string, std::string>> tags;
  // Records already in upload form, oldest first. Later changes to attributes or tags do not alter
  // what is queued here.
  std::deque<nlohmann::json> pending;
  // Set by upload() and cleared by uploaded(); while it is true no other batch starts and no timer
  // is armed.
  bool uploading = false;
  bool draining = false;  // flush() asked for everything pending
  std::size_t sentBatches = 0;
  std::size_t droppedRecords = 0;
  platform::Timer timer;

  bool uploadsEnabled() const { return !options.clientToken.empty(); }

  std::vector<std::string> liveSecrets() const { return options.secrets ? options.secrets() : std::vector<std::string>{}; }

  void setTagLocked(const std::string& key, std::string value) {
    value = tagSafe(std::move(value));
    for (auto& tag : tags) {
      if (tag.first == key) {
        tag.second = std::move(value);
        return;
      }
    }
    tags.emplace_back(key, std::move(value));
  }

  void scheduleLocked() {
    // A running timer is left alone, so steady logging cannot keep pushing the upload back. While
    // a batch is in flight, uploaded() decides what happens next.
    if (uploading || pending.empty() || timer.isValid()) return;
    // The state owns the timer, so a strong reference in the callback would keep the state alive
    // through itself.
    timer = timers.scheduleTimer(options.uploadInterval, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->upload();
    });
  }

  // Sends the oldest batch unless one is in flight.
  void upload() {
    std::vector<nlohmann::json> batch;
    {
      std::lock_guard lock(mutex);
      // log() and flush() can get here before the timer fires. Cancelling it lets scheduleLocked()
      // arm a fresh one later.
      timer.invalidate();
      if (pending.empty()) draining = false;
      if (uploading || pending.empty()) return;
      // With a batchSize of 50, 120 pending records leave as 50, 50 and 20. A batchSize of 0 is
      // treated as 1, so the queue still moves.
      std::size_t count = std::min(std::max<std::size_t>(1, options.batchSize), pending.size());
      batch.assign(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.begin() + count));
      pending.erase(pending.begin(), pending.begin() + count);
      // Set before the mutex is released, so a second caller returns at the check above and
      // batches stay in order.
      uploading = true;
    }
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Post;
    request.url = options.intakeUrl;
    request.timeout = options.uploadTimeout;
    platform::setHeader(request.headers, "Content-Type", "application/json");
    platform::setHeader(request.headers, std::string(kLogsTokenHeader), options.clientToken);
    // A message or attribute that is not valid UTF-8 has its bad bytes replaced, never thrown.
    request.body = platform::jsonText(nlohmann::json(batch));
    // The callback carries its own copy of the batch, because the records have left the queue and
    // must be restorable. The mutex is free here, so the completion can take it in uploaded() even
    // if it runs before send returns.
    http.send(std::move(request), [weak = weak_from_this(), batch](platform::HttpResult result) mutable {
      if (auto self = weak.lock()) self->uploaded(std::move(batch), result);
    });
  }

  void uploaded(std::vector<nlohmann::json> batch, const platform::HttpResult& result) {
    bool again = false;
    {
      std::lock_guard lock(mutex);
      uploading = false;
      if (isRetryable(result)) {
        // Goes back at the front, ahead of records logged meanwhile, which keeps the queue oldest
        // first.
        pending.insert(pending.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        // Returned records count towards the limit too. With a limit of 1000, 980 waiting and 50
        // returned make 1030, and the 30 oldest, all from the returned batch, are dropped.
        trimLocked();
        // Ends a flush on failure; otherwise the drain would carry on as if the intake were
        // answering.
        draining = false;
        scheduleLocked();  // a failing intake is not hammered: the next try waits the interval
      } else {
        ++sentBatches;
        if (pending.empty()) {
          draining = false;
        } else if (draining || pending.size() >= options.batchSize) {
          again = true;
        } else {
          scheduleLocked();
        }
      }
    }
    // Called after the block has released the mutex, since upload() locks it again and std::mutex
    // is not recursive.
    if (again) upload();
  }

  void trimLocked() {
    // At least one record may wait even with a limit of 0, so the record just queued is not
    // dropped at once.
    while (pending.size() > std::max<std::size_t>(1, options.maxPendingRecords)) {
      pending.pop_front();
      ++droppedRecords;
    }
  }
};

RemoteLogger::RemoteLogger(platform::HttpClient& http, platform::RunLoop& timers,
                           std::function<LoginProfileIds()> currentProfile,
                           const std::function<bool()>& usesTestApiRoot, RemoteLoggerOptions options) {
  // Defaults are filled in before the options move into the state, where they become const; later
  // code calls deviceModel and sink without checking them.
  if (!options.deviceModel) options.deviceModel = defaultDeviceModel;
  if (!options.sink) options.sink = std::make_shared<ConsoleLogSink>();
  state_ = std::make_shared<State>(http, timers, std::move(options));
  state_->currentProfile = std::move(currentProfile);
  state_->env = usesTestApiRoot && usesTestApiRoot() ? "staging" : "prod";
  state_->setTagLocked("env", state_->env);  // no one else can see the state yet
  state_->attributes["lexora_session_id"] = processLogSessionId();
  // Both keys start as null, so they appear in every record even before a profile has been read.
  state_->attributes["profile_id"] = nullptr;
  state_->attributes["account_uuid"] = nullptr;
  if (state_->options.readUserAttributesAtStart) {
    updateUserAttributes();
  } else {
    state_->setTagLocked("device_model", state_->options.deviceModel());
  }
}

RemoteLogger::~RemoteLogger() {
  std::lock_guard lock(state_->mutex);
  // Stops a scheduled upload. A batch already handed to the HTTP client is not cancelled; its
  // completion finds the weak reference expired and does nothing.
  state_->timer.invalidate();
}

bool RemoteLogger::uploadsEnabled() const { return state_->uploadsEnabled(); }

const std::string& RemoteLogger::environment() const { return state_->env; }

RemoteLogger::UploadStats RemoteLogger::uploadStats() const {
  std::lock_guard lock(state_->mutex);
  return {state_->pending.size(), state_->uploading, state_->sentBatches, state_->droppedRecords};
}

void RemoteLogger::updateUserAttributes() {
  // Read the collaborators first: they may take their own locks, or log.
  LoginProfileIds ids = state_->currentProfile ? state_->currentProfile() : LoginProfileIds{};
  std::string model = state_->options.deviceModel();
  // All three values change under one lock, so no record mixes the profile of one login with the
  // account of another.
  std::lock_guard lock(state_->mutex);
  state_->setTagLocked("device_model", std::move(model));
  state_->attributes["profile_id"] = ids.profileId ? nlohmann::json(*ids.profileId) : nlohmann::json(nullptr);
  state_->attributes["account_uuid"] = ids.accountUuid ? nlohmann::json(*ids.accountUuid) : nlohmann::json(nullptr);
}

void RemoteLogger::didStoreLogin(bool hasRefreshToken) {
  if (hasRefreshToken) updateUserAttributes();
}

void RemoteLogger::addAttribute(const std::string& key, nlohmann::json value) {
  // Cleaned before the lock is taken, because liveSecrets() calls the owner's function. The key
  // decides first; other values lose recognisable patterns and then the live secrets.
  auto clean = isSecretLogKey(key) && !value.is_null() ? nlohmann::json(kRedacted)
                                                      : scrubSecretsIn(redactLogValue(value), state_->liveSecrets());
  std::lock_guard lock(state_->mutex);
  state_->attributes[key] = std::move(clean);
}

void RemoteLogger::addTag(const std::string& key, std::string value) {
  std::string clean =
      isSecretLogKey(key) ? std::string(kRedacted) : scrubLogText(scrubSecrets(std::move(value), state_->liveSecrets()));
  std::lock_guard lock(state_->mutex);
  state_->setTagLocked(key, std::move(clean));
}

void RemoteLogger::log(LogLevel level, std::string_view message, const LogAttributes& attributes) {
  State& s = *state_;
  // Fetched once per call, so message and attributes are scrubbed against the same list.
  const std::vector<std::string> secrets = s.liveSecrets();
  LogRecord record;
  record.level = level;
  record.message = scrubLogText(scrubSecrets(std::string(message), secrets));
  record.date = s.timers.clock().wallNow();
  record.service = "ios";
  record.env = s.env;
  // The default argument is null, not an object, and counts as no attributes; so does any other
  // value that is not an object.
  LogAttributes own =
      attributes.is_object() ? scrubSecretsIn(redactLogValue(attributes), secrets) : LogAttributes::object();

  bool uploadNow = false;
  {
    std::lock_guard lock(s.mutex);
    record.attributes = s.attributes;
    record.tags = s.tags;
    // The call's attributes are laid over a copy of the shared ones: the same key takes the call's
    // value in this record only.
    for (auto& [key, value] : own.items()) record.attributes[key] = std::move(value);
    if (s.uploadsEnabled()) {
      s.pending.push_back(toJson(record));
      s.trimLocked();
      // With a batchSize of 50, the 50th waiting record triggers the upload. If a batch is in
      // flight, scheduleLocked() does nothing and the record waits for uploaded().
      if (!s.uploading && s.pending.size() >= s.options.batchSize) {
        uploadNow = true;
      } else {
        s.scheduleLocked();
      }
    }
  }
  // Runs without the mutex, so a slow sink does not hold up other threads. Two threads may
  // therefore reach the sink in a different order from the queue.
  s.options.sink->write(record, consoleLine(record));
  if (uploadNow) s.upload();
}

void RemoteLogger::debug(std::string_view message, const LogAttributes& attributes) {
  log(LogLevel::Debug, message, attributes);
}
void RemoteLogger::info(std::string_view message, const LogAttributes& attributes) {
  log(LogLevel::Info, message, attributes);
}
void RemoteLogger::warn(std::string_view message, const LogAttributes& attributes) {
  log(LogLevel::Warn, message, attributes);
}
void RemoteLogger::error(std::string_view message, const LogAttributes& attributes) {
  log(LogLevel::Error, message, attributes);
}

void RemoteLogger::flush() {
  if (!state_->uploadsEnabled()) return;
  {
    std::lock_guard lock(state_->mutex);
    // Set before upload(), which returns at once if a batch is in flight; uploaded() then sees the
    // flag and sends the rest batch by batch. flush() itself does not wait for the answers.
    state_->draining = true;
  }
  state_->upload();
}

}  // namespace lexora
