/*
 * Wires one process's services together and publishes them through a single global pointer. Each
 * getter builds its service on first use and asks other getters for what it needs, so a call to
 * provider() can pull in the HTTP client, login store and logger. Callbacks given to those
 * services capture the context and look things up when they run, which is why the context must
 * outlive them all. Installing also swaps in the record clock and the task failure handler, and
 * uninstalling puts the earlier ones back.
 */
#include "shared/context/process_context.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/pathmonitor/system_path_monitor.h"
#include "shared/records/dates.h"

namespace lexora {
namespace {

std::atomic<ProcessContext*> gInstalled{nullptr};

[[noreturn]] void endProcess(std::string_view message) {
  // A string_view need not end in a null character, so its length is passed along with the
  // pointer.
  std::fprintf(stderr, "lexora: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace

// The member order matters: clock_ binds to the caller's clock or to systemClock_, and mainLoop_
// is then built on it. A caller's clock must outlive the context.
ProcessContext::ProcessContext(ProcessOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : static_cast<platform::Clock&>(systemClock_)),
      mainLoop_(clock_),
      device_(options_.deviceRoot, options_.bundleIdentifier) {
  failureReports_->context = this;
}

ProcessContext::~ProcessContext() {
  // Puts the earlier handler back first, so that new failures go there before the parts are
  // destroyed.
  uninstall();
  // A handler still running on another thread keeps the logger until it is done.
  std::lock_guard lock(failureReports_->mutex);
  // The handler shares ownership of this record, so a late call finds the null and returns without
  // touching the destroyed context.
  failureReports_->context = nullptr;
}

void ProcessContext::install() {
  ProcessContext* none = nullptr;
  // When the exchange fails, `none` receives the context already installed, which decides between
  // the two messages.
  if (!gInstalled.compare_exchange_strong(none, this)) {
    endProcess(none == this ? "this process context is installed already"
                            : "a second process context cannot be installed while one is");
  }
  installed_ = true;
  previousRecordClock_ = setRecordClock(&clock_);
  // The handler logs while holding the mutex. The destructor takes the same mutex, so the logger
  // cannot go away in the middle of a report.
  previousFailureHandler_ = platform::setTaskFailureHandler(
      [reports = failureReports_](std::string_view label, std::string_view what) {
        std::lock_guard lock(reports->mutex);
        if (reports->context == nullptr) return;
        reports->context->logger().warn("A task on " + std::string(label) + " threw and was dropped: " +
                                        std::string(what));
      });
}

void ProcessContext::uninstall() {
  // The exchange lets the restoring run once. A context that was never installed stops here and
  // leaves the process's clock and handler alone.
  if (!installed_.exchange(false)) return;
  platform::setTaskFailureHandler(std::move(previousFailureHandler_));
  setRecordClock(previousRecordClock_);
  ProcessContext* self = this;
  // Clears the global pointer only if it still names this context.
  gInstalled.compare_exchange_strong(self, nullptr);
}

bool ProcessContext::isInstalled() const { return installed_.load(); }

ProcessContext* ProcessContext::current() { return gInstalled.load(); }

ProcessContext& ProcessContext::installed(std::string_view what) {
  ProcessContext* context = gInstalled.load();
  if (context == nullptr) {
    endProcess(std::string(what) + " was used before the process context was installed: main() builds and "
                                   "installs it first");
  }
  return *context;
}

platform::HttpClient& ProcessContext::http() {
  return *http_.get([this] { return std::make_unique<platform::HttpClient>(mainLoop_, options_.http); });
}

LoginStore& ProcessContext::logins() {
  return *logins_.get([this] { return std::make_unique<LoginStore>(device_.appGroupDefaults()); });
}

ApiRootSwitch& ProcessContext::apiRoot() {
  return *apiRoot_.get([this] {
    return std::make_unique<ApiRootSwitch>(device_.appGroupDefaults(), options_.testApiRoot,
                                           options_.testApiRootMoved);
  });
}

RemoteLogger& ProcessContext::logger() {
  // The options are copied, and a reader already set in them wins over the defaults filled in
  // here.
  RemoteLogger* logger = logger_.get([this] {
    RemoteLoggerOptions options = options_.logger;
    // The user attributes are read just after the logger is made, below, so nothing that the
    // login store does while it is read can wait for a logger that is being made.
    options.readUserAttributesAtStart = false;
    if (!options.secrets) options.secrets = [this] { return logins().secrets(); };
    if (!options.deviceModel) options.deviceModel = [this] { return device_.settings().modelName; };
    return std::make_unique<RemoteLogger>(
        http(), mainLoop_,
        [this] {
          LoginProfileIds ids;
          // Without a login, or with one that has no current profile, the ids stay as they were
          // default-made.
          if (auto login = logins().current(); login && login->current_profile) {
            ids.profileId = login->current_profile->id;
            ids.accountUuid = login->current_profile->uuid;
          }
          return ids;
        },
        [this] { return apiRoot().usesTestRoot(); }, std::move(options));
  });
  // Runs once per context; a thread that arrives during the first read waits for it to finish.
  std::call_once(loggerAttributesRead_, [logger] { logger->updateUserAttributes(); });
  return *logger;
}

LexoraApiProvider& ProcessContext::provider() {
  // The provider is made before the queue is loaded below, because the queue's refresh callback
  // asks for it.
  LexoraApiProvider* provider = provider_.get([this] {
    return std::make_unique<LexoraApiProvider>(ProviderCollaborators{
        .http = http(),
        .main = mainLoop_,
        .queues = serviceQueues(),
        .logins = logins(),
        .notifications = notifications_,
        .logger = logger(),
        // A request that cannot be kept is warned about by the queue itself.
        .offline =
            {
                .keep = [this](NetworkRequest request) { return offlineQueue().keepWhileSending(std::move(request)); },
                .settle = [this](const std::string& uuid, bool delivered) { offlineQueue().settle(uuid, delivered); },
            },
        .clock = clock_,
        .baseUrl = std::string(apiRootUrl()),
    });
  });
  // What earlier processes queued goes out with this one.
  std::call_once(offlineQueueLoaded_, [this] { loadOfflineQueueIfStored(); });
  return *provider;
}

NetworkService& ProcessContext::offlineQueue() {
  return *offlineQueue_.get([this] {
    NetworkServiceOptions options;
    options.file = device_.documentsFile(kOfflineStoreFilename);
    // Every executable's queue meets the others' here, so the newest edit of an item wins.
    if (auto group = device_.containers().appGroupContainer()) {
      // Mode 0700 keeps the folder to its owner. If there is no group container or the folder
      // cannot be made, updatesFile is left unset here.
      if (platform::ensureFolder(*group / "Library", 0700).ok()) {
        options.updatesFile = *group / "Library" / "NetworkService.updates.json";
      }
    }
    options.currentRoot = std::string(apiRootUrl());
    // Asked at each call, so a resend sees the login of that moment, or none after a logout.
    options.login = [this]() -> std::optional<QueueLogin> {
      auto login = logins().current();
      if (!login) return std::nullopt;
      return QueueLogin{login->account_id, login->access_token};
    };
    options.refresh = [this](std::string refused, std::function<void(bool)> done) {
      auto& provider = this->provider();
      // Posting makes the refresh run on the main loop, whichever thread the queue asks from.
      mainLoop_.post([&provider, refused = std::move(refused), done = std::move(done)]() mutable {
        provider.refreshForReplay(std::move(refused), std::move(done));
      });
    };
    options.warn = [this](const std::string& message) { logger().warn(message); };
    // A local stand-in of the service is reachable without any other network.
    const bool loopback = isLoopbackUrl(apiRootUrl());
    std::unique_ptr<platform::PathMonitor> monitor;
    // A monitor maker in the options replaces the system monitor and is told about loopback too.
    if (options_.pathMonitor) {
      monitor = options_.pathMonitor(loopback);
    } else {
      platform::SystemPathMonitorOptions system;
      system.loopbackSatisfies = loopback;
      monitor = std::make_unique<platform::SystemPathMonitor>(std::move(system));
    }
    return std::make_unique<NetworkService>(std::move(monitor), http(), std::move(options));
  });
}

void ProcessContext::loadOfflineQueueIfStored() {
  auto file = device_.documentsFile(kOfflineStoreFilename);
  std::error_code error;
  // symlink_status() does not follow links, so a link whose target is gone still counts as a
  // stored file. The error is read after that call has set it, and on an error no queue is made
  // here.
  if (file && std::filesystem::symlink_status(*file, error).type() != std::filesystem::file_type::not_found &&
      !error) {
    offlineQueue();
  }
}

}  // namespace lexora
