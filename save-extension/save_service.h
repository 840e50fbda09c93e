// SaveService: everything the save extension's screens ask of the service client, in one narrow
// interface, so screen tests can script every answer. ServiceStack is the real one: the process
// context's provider, the data service's result paths, its remote logger and the app group's
// defaults.
//
// Every completion runs exactly once, on the main queue. track() and log() report nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/user_defaults.h"
#include "platform/security/bytes.h"
#include "shared/records/content.h"
#include "shared/records/library.h"
#include "shared/records/record.h"
#include "shared/service/provider/analytics.h"
#include "shared/service/core/data_service.h"
#include "shared/service/core/parameters.h"
#include "shared/service/logger/remote_logger.h"
#include "shared/service/core/service_error.h"
#include "shared/service/core/shared_text.h"

namespace lexora {

class ProcessContext;

// The app group's flag that tells the containing app that the user saved from an extension.
inline constexpr std::string_view kUserSavedFromMobileExtensionKey = "onboarding_user_saved_from_mobile_extension";

class SaveService {
 public:
  virtual ~SaveService() = default;

  // POST "save" with the page's URL, HTML and user agent, no edits.
  virtual void save(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
                    ResultCompletion<UserSaveRequest> completion) = 0;
  // PUT "save/<id>/" with the edits.
  virtual void saveUpdate(std::int64_t id, ContentSaveDetails details, ResultCompletion<UserSaveRequest> completion) = 0;
  // POST "save_file" with a PDF's bytes (sent as they are held, not copied) and file name.
  virtual void uploadPDF(SharedBytes data, std::string fileName, ResultCompletion<UserSaveRequest> completion) = 0;
  // POST "reader_view": the answer's content.
  virtual void readerView(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
                          ResultCompletion<Content> completion) = 0;
  // GET "tags": the user's tags.
  virtual void allTags(ResultCompletion<List<Tag>> completion) = 0;

  virtual void track(TrackingEvent event, std::optional<TrackingParams> params) = 0;
  virtual void log(LogLevel level, std::string_view message) = 0;

  // Whether the process's login store holds a login (read from "CurrentLogin" in the app
  // group's defaults at its first use, then the one every request of the process goes out under).
  virtual bool hasStoredLogin() = 0;
  // Writes true under kUserSavedFromMobileExtensionKey in the app group's defaults.
  virtual void markUserSavedFromMobileExtension() = 0;
};

// Whether "CurrentLogin" in `defaults` holds a login, by the rule the login store reads it with:
// the defaults open, and it holds a string-keyed dictionary (an empty one too).
bool isLoginStored(platform::UserDefaults* defaults);

class ServiceStack final : public SaveService {
 public:
  // The context's provider and logger are asked for at their first use, so a sheet is on screen
  // before the network stack starts. The context must outlive the stack.
  explicit ServiceStack(ProcessContext& context);

  void save(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
            ResultCompletion<UserSaveRequest> completion) override;
  void saveUpdate(std::int64_t id, ContentSaveDetails details, ResultCompletion<UserSaveRequest> completion) override;
  void uploadPDF(SharedBytes data, std::string fileName, ResultCompletion<UserSaveRequest> completion) override;
  void readerView(std::string url, std::optional<SharedText> html, std::optional<std::string> userAgent,
                  ResultCompletion<Content> completion) override;
  void allTags(ResultCompletion<List<Tag>> completion) override;
  void track(TrackingEvent event, std::optional<TrackingParams> params) override;
  void log(LogLevel level, std::string_view message) override;
  bool hasStoredLogin() override;
  void markUserSavedFromMobileExtension() override;

 private:
  ProcessContext& context_;
};

}  // namespace lexora
