// ProcessContext: everything one process runs on, built once by its main() (or by a test) and
// handed down. It owns, in this order: the clock, the main run loop, the global queues (default
// and utility quality), the notification centre, the device (containers, bundle, shared
// defaults, keychain), the HTTP client, the login store and the API-root switch, the remote
// logger, the shared provider with its plugins and the offline request queue. The last five are
// made on first use, once, whatever thread comes first; the others at construction. Classes
// below take what they need in their constructors; nothing below main() reads the environment
// or a file to decide how it is wired.
//
// install() makes a context the process's own: the process-wide accessors that the service
// layer names (LexoraApiProvider::shared(), appGroupDefaults(), currentLogin(),
// usesTestAPIRoot(), remoteLogger(), NetworkService::shared(), DataService::save(...) without a
// provider, trackEvent(...), ...) are thin views onto it; the records' clock (first-read dates)
// is its clock; a task that throws on any queue is logged through its logger (see
// platform/dispatch/task_failure.h). An accessor used while no context is installed ends the
// process with a message that says so. Tests build contexts of their own and need not install
// them.
//
// Destroying the context uninstalls it and then destroys its parts in reverse order: the
// offline queue (its resend cancelled, the request kept), the provider, the logger (what it has
// not uploaded is dropped; flush first), the HTTP client (requests in flight are cancelled),
// the queues (they finish what they hold), the main loop (its pending tasks are discarded).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/lazy.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/task_failure.h"
#include "platform/dispatch/work_count.h"
#include "platform/http/http.h"
#include "platform/notifications/notification_center.h"
#include "shared/context/device.h"
#include "shared/context/process_options.h"
#include "shared/service/core/data_service.h"
#include "shared/service/core/login.h"
#include "shared/service/offline/offline_queue.h"
#include "shared/service/provider/provider.h"
#include "shared/service/logger/remote_logger.h"

namespace lexora {

class ProcessContext {
 public:
  explicit ProcessContext(ProcessOptions options);
  ~ProcessContext();
  ProcessContext(const ProcessContext&) = delete;
  ProcessContext& operator=(const ProcessContext&) = delete;

  // Makes this the process's context (see above). A second context cannot be installed while
  // one is: that ends the process with a message.
  void install();
  bool isInstalled() const;

  // The installed context; `what` names the caller in the message that ends the process when
  // there is none.
  static ProcessContext& installed(std::string_view what);
  // The installed context, or null.
  static ProcessContext* current();

  const ProcessOptions& options() const { return options_; }
  platform::Clock& clock() const { return clock_; }
  platform::RunLoop& mainLoop() { return mainLoop_; }
  platform::GlobalQueue& queue(platform::QoS qos) {
    return qos == platform::QoS::Utility ? utilityQueue_ : defaultQueue_;
  }
  // The main run loop and the utility global queue, as the service's result paths use them,
  // with the process's work count.
  ServiceQueues serviceQueues() { return {mainLoop_, utilityQueue_, &work_}; }
  // Work under way that the process lets end before it exits (see process_end.h).
  platform::WorkCount& work() { return work_; }
  platform::NotificationCenter& notifications() { return notifications_; }
  Device& device() { return device_; }

  platform::HttpClient& http();
  // The HTTP client when it has been made; null otherwise.
  platform::HttpClient* httpIfMade() { return http_.peek(); }
  LoginStore& logins();
  ApiRootSwitch& apiRoot();
  // The test API root of this process, and the root in use ("CurrentAPIRoot" chooses).
  std::string_view testApiRoot() const { return options_.testApiRoot; }
  std::string_view apiRootUrl() { return apiRoot().root(); }
  RemoteLogger& logger();
  // The logger when it has been made; null otherwise.
  RemoteLogger* loggerIfMade() { return logger_.peek(); }
  LexoraApiProvider& provider();
  // The provider when it has been made; null otherwise.
  LexoraApiProvider* providerIfMade() { return provider_.peek(); }
  NetworkService& offlineQueue();
  // The offline queue when it has been made; null otherwise.
  NetworkService* offlineQueueIfMade() { return offlineQueue_.peek(); }
  // Makes the offline queue when its file exists, so what earlier processes of this executable
  // queued is loaded and resent as soon as the network path is satisfied. The provider does it
  // when it is made.
  void loadOfflineQueueIfStored();

 private:
  // Reports task failures to the logger while the context lives; shared with the handler.
  struct FailureReports {
    std::mutex mutex;
    ProcessContext* context = nullptr;  // guarded by mutex
  };

  void uninstall();

  const ProcessOptions options_;
  platform::SystemClock systemClock_;
  platform::Clock& clock_;
  platform::RunLoop mainLoop_;
  platform::GlobalQueue defaultQueue_{platform::QoS::Default};
  platform::GlobalQueue utilityQueue_{platform::QoS::Utility};
  platform::NotificationCenter notifications_{mainLoop_};
  platform::WorkCount work_;
  Device device_;
  platform::OwnedLazy<platform::HttpClient> http_;
  platform::OwnedLazy<LoginStore> logins_;
  platform::OwnedLazy<ApiRootSwitch> apiRoot_;
  platform::OwnedLazy<RemoteLogger> logger_;
  std::once_flag loggerAttributesRead_;
  platform::OwnedLazy<LexoraApiProvider> provider_;
  std::once_flag offlineQueueLoaded_;
  // After the provider: the queue's resends may ask the provider for a refresh until it goes.
  platform::OwnedLazy<NetworkService> offlineQueue_;

  std::shared_ptr<FailureReports> failureReports_ = std::make_shared<FailureReports>();
  std::atomic<bool> installed_{false};
  const platform::Clock* previousRecordClock_ = nullptr;
  platform::TaskFailureHandler previousFailureHandler_;
};

// The width of the main screen's bounds, in points, of the installed context's device.
double mainScreenWidth();

// The running executable's bundle, from the installed context.
const platform::Bundle& mainBundle();

}  // namespace lexora
