// A small stand-in for the system's intents runtime: intents that keep their parameters in a
// parameter store, responses that may carry a user activity, and the extension base whose
// handler lookup the system asks for each intent it delivers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lexora::platform::intents {

// An activity the system may continue in the containing app.
struct UserActivity {
  std::string activityType;
};

// An intent: a class name registered with the runtime and a store of named parameters.
class Intent {
 public:
  virtual ~Intent() = default;
  const std::string& className() const { return className_; }

  std::optional<std::string> parameter(const std::string& name) const;
  void setParameter(const std::string& name, std::optional<std::string> value);

 protected:
  explicit Intent(std::string className) : className_(std::move(className)) {}

 private:
  std::string className_;
  std::map<std::string, std::string> parameters_;
};

// The base of every intent's response.
class IntentResponse {
 public:
  virtual ~IntentResponse() = default;
  std::shared_ptr<UserActivity> userActivity;
};

// What a handler object is to the runtime; the intent's own handling protocol derives from it.
class IntentHandling {
 public:
  virtual ~IntentHandling() = default;
};

// The extension's principal class: the runtime creates one and asks it for a handler per intent.
class IntentsExtension {
 public:
  virtual ~IntentsExtension() = default;
  virtual std::shared_ptr<IntentHandling> handlerForIntent(const Intent& intent) = 0;
};

}  // namespace lexora::platform::intents
