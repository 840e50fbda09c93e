// AnimationView: the vector-animation player's view. It plays an Animation (assets.h) along its
// progress scale, 0 to 1, on the run loop's clock, so a test on a manual clock sees it move.
//
// - play(toProgress, loopMode, completion) plays from the current progress to `toProgress`;
//   looping repeats that stretch, from where it started, until something else is played or it is
//   stopped. play() without a target plays from the current progress to 1 in the view's loop
//   mode; looping the whole play starts again at 0.
// - currentProgress() and currentTime() (seconds: progress × the animation's duration) are read
//   from the clock at the moment they are asked.
// - The completion of a play runs with `true` on the run loop when a play that does not loop
//   reaches its end, and at once with `false` when another play, stop(), pause() or a new
//   animation cuts it short. A looping play completes only when cut short.
// - stop() goes back to progress 0; pause() keeps the current progress.
// - Without an animation nothing plays; a play completes at once with `false`.
// - Value providers: setValueProvider(color, "**.Stroke 1.Color") colours every property whose
//   key path matches: the path is split at dots into keys; "*" matches one key and "**" any number
//   of keys. colorAt() reads the colour a property of the animation takes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/run_loop.h"
#include "platform/ui/assets.h"
#include "platform/ui/color.h"
#include "platform/ui/view.h"

namespace lexora::platform::ui {

enum class LoopMode { playOnce, loop };

// Whether `keypath` matches `pattern` (both split at dots; "*" one key, "**" any keys).
bool keypathMatches(std::string_view pattern, std::string_view keypath);

class AnimationView : public View {
 public:
  using Completion = std::function<void(bool finished)>;

  explicit AnimationView(RunLoop& loop);
  ~AnimationView() override;
  std::string_view className() const override { return "AnimationView"; }

  const std::optional<Animation>& animation() const { return animation_; }
  // Replaces the animation (cutting a play short) and goes back to progress 0.
  void setAnimation(std::optional<Animation> animation);

  LoopMode loopMode() const { return loopMode_; }
  void setLoopMode(LoopMode mode) { loopMode_ = mode; }

  void play(Completion completion = {});
  void play(double toProgress, std::optional<LoopMode> loopMode = std::nullopt, Completion completion = {});
  void play(double fromProgress, double toProgress, std::optional<LoopMode> loopMode, Completion completion);
  void stop();
  void pause();

  bool isAnimationPlaying() const { return playing_.has_value(); }
  double currentProgress() const;
  void setCurrentProgress(double progress);
  // Seconds into the animation; 0 without one.
  double currentTime() const;
  // The stretch being played, for descriptions and tests.
  std::optional<std::pair<double, double>> playingRange() const;
  // Whether the play in progress loops.
  bool isLooping() const { return playing_ && playing_->loop; }

  void setValueProvider(Color color, std::string keypath);
  // The colour the last matching provider gives the property at `keypath`, resolved for the
  // view's traits; none when no provider matches.
  std::optional<Rgba> colorAt(std::string_view keypath) const;

  std::string description() const override;

 private:
  struct Play {
    double from;
    double to;
    bool loop;
    Clock::TimePoint start;
    Clock::Duration length;  // of one pass from `from` to `to`
    Completion completion;
    Timer timer;
  };

  void interrupt();
  void finish();

  RunLoop& loop_;
  std::optional<Animation> animation_;
  LoopMode loopMode_ = LoopMode::playOnce;
  double progress_ = 0;  // while not playing
  std::optional<Play> playing_;
  std::vector<std::pair<std::string, Color>> providers_;
};

}  // namespace lexora::platform::ui
