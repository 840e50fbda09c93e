// Application: the object at the end of every responder chain, which opens URLs for the
// extension (the containing app's links among them).
//
// RecordingApplication is the stand-in: it records every URL it is asked to open, answers with
// the result set by setOpenResult() (true at first), and tells an optional observer (the terminal
// host prints "open: <url>"). Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/responder.h"

namespace lexora::platform::ui {

class Application : public Responder {
 public:
  std::string_view className() const override { return "UIApplication"; }
  // Asks the system to open `url`; true when it will.
  virtual bool openURL(std::string_view url) = 0;
};

class RecordingApplication final : public Application {
 public:
  bool openURL(std::string_view url) override;

  const std::vector<std::string>& openedURLs() const { return opened_; }
  void setOpenResult(bool result) { result_ = result; }
  void setOnOpen(std::function<void(const std::string& url)> observer) { onOpen_ = std::move(observer); }

 private:
  std::vector<std::string> opened_;
  bool result_ = true;
  std::function<void(const std::string&)> onOpen_;
};

}  // namespace lexora::platform::ui
