// Haptics: the feedback generators' sink. Screens play notification feedback (success, warning,
// error) and impacts (light, medium, heavy, soft, rigid) through it.
//
// RecordingHaptics is the stand-in: it keeps every event as its name ("success", "soft") and
// tells an optional observer (the terminal host prints "haptic: <name>"). Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lexora::platform::ui {

enum class NotificationFeedback { success, warning, error };
enum class ImpactStyle { light, medium, heavy, soft, rigid };

const char* toString(NotificationFeedback type);
const char* toString(ImpactStyle style);

class Haptics {
 public:
  virtual ~Haptics() = default;
  virtual void notificationOccurred(NotificationFeedback type) = 0;
  virtual void impactOccurred(ImpactStyle style) = 0;
};

class RecordingHaptics final : public Haptics {
 public:
  void notificationOccurred(NotificationFeedback type) override { record(toString(type)); }
  void impactOccurred(ImpactStyle style) override { record(toString(style)); }

  const std::vector<std::string>& events() const { return events_; }
  void clear() { events_.clear(); }
  void setOnEvent(std::function<void(const std::string& name)> observer) { onEvent_ = std::move(observer); }

 private:
  void record(std::string name);

  std::vector<std::string> events_;
  std::function<void(const std::string&)> onEvent_;
};

}  // namespace lexora::platform::ui
