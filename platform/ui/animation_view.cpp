/*
 * Derives the animation's position from the clock instead of stepping it. While a play is set,
 * progress is computed from its start time and length; otherwise the stored progress holds. A play
 * ends either through its timer, in finish(), or by being cut short, in interrupt(), and both
 * clear the play before running its completion. Colour providers are kept apart from playback and
 * looked up by key path.
 */
#include "platform/ui/animation_view.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace lexora::platform::ui {
namespace {

// The keys are views into the path, so its text must outlive them. An empty path gives one empty
// key, and so does the gap between two adjacent dots.
std::vector<std::string_view> splitKeys(std::string_view path) {
  std::vector<std::string_view> keys;
  for (;;) {
    const std::size_t dot = path.find('.');
    keys.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return keys;
    path.remove_prefix(dot + 1);
  }
}

bool matchKeys(const std::vector<std::string_view>& pattern, std::size_t p, const std::vector<std::string_view>& keys,
               std::size_t k) {
  if (p == pattern.size()) return k == keys.size();
  if (pattern[p] == "**") {
    // Tries letting "**" take zero keys, then one more each time, up to all that remain. With
    // "**.Stroke 1.Color" against "Check.Stroke 1.Color", taking none fails on "Check" and taking
    // one matches.
    for (std::size_t skip = k; skip <= keys.size(); ++skip) {
      if (matchKeys(pattern, p + 1, keys, skip)) return true;
    }
    return false;
  }
  if (k == keys.size()) return false;
  return (pattern[p] == "*" || pattern[p] == keys[k]) && matchKeys(pattern, p + 1, keys, k + 1);
}

}  // namespace

bool keypathMatches(std::string_view pattern, std::string_view keypath) {
  return matchKeys(splitKeys(pattern), 0, splitKeys(keypath), 0);
}

AnimationView::AnimationView(RunLoop& loop) : loop_(loop) {}

AnimationView::~AnimationView() {
  // Only the timer is cancelled here; the completion of a play still running is not called.
  if (playing_) playing_->timer.invalidate();
}

void AnimationView::setAnimation(std::optional<Animation> animation) {
  interrupt();
  animation_ = std::move(animation);
  progress_ = 0;
  changed();
}

void AnimationView::play(Completion completion) {
  const double from = currentProgress();
  if (loopMode_ == LoopMode::loop) {
    // The whole animation loops; the first pass starts where it stands.
    play(0, 1, LoopMode::loop, std::move(completion));
    if (playing_) {
      // Moves the start back by the part already covered: at progress 0.25 of a 4-second animation
      // the play counts as begun 1 second ago, so the view does not jump to 0.
      playing_->start -= std::chrono::duration_cast<Clock::Duration>(playing_->length * from);
    }
    return;
  }
  play(from, 1, LoopMode::playOnce, std::move(completion));
}

void AnimationView::play(double toProgress, std::optional<LoopMode> loopMode, Completion completion) {
  play(currentProgress(), toProgress, loopMode, std::move(completion));
}

void AnimationView::play(double fromProgress, double toProgress, std::optional<LoopMode> loopMode,
                         Completion completion) {
  interrupt();
  fromProgress = std::clamp(fromProgress, 0.0, 1.0);
  toProgress = std::clamp(toProgress, 0.0, 1.0);
  if (!animation_) {
    if (completion) completion(false);
    return;
  }
  const bool loop = loopMode.value_or(loopMode_) == LoopMode::loop;
  // The absolute difference lets a play run backwards: 0.75 to 0.25 of a 2-second animation lasts
  // 1 second.
  const auto length = std::chrono::duration_cast<Clock::Duration>(
      std::chrono::duration<double>(std::abs(toProgress - fromProgress) * animation_->duration));
  progress_ = fromProgress;
  playing_ = Play{fromProgress, toProgress, loop, loop_.clock().now(), length, std::move(completion), {}};
  // A loop gets no timer, so its completion can come only from interrupt(). The weak reference
  // covers a view that is gone when the timer fires.
  if (!loop) {
    playing_->timer = loop_.scheduleTimer(length, [weak = WeakRef<AnimationView>(this)] {
      if (AnimationView* self = weak.get()) self->finish();
    });
  }
  changed();
}

void AnimationView::finish() {
  if (!playing_) return;
  // The completion is moved out and the play cleared first, so the callback sees a view at rest
  // and may start a new play.
  Completion completion = std::move(playing_->completion);
  progress_ = playing_->to;
  playing_.reset();
  changed();
  if (completion) completion(true);
}

void AnimationView::interrupt() {
  if (!playing_) return;
  // Must come before the reset: once the play is gone, currentProgress() returns the stored value
  // from when it began.
  progress_ = currentProgress();
  playing_->timer.invalidate();
  Completion completion = std::move(playing_->completion);
  playing_.reset();
  changed();
  if (completion) completion(false);
}

void AnimationView::stop() {
  interrupt();
  // Set after interrupt(), which stores the position reached; the cut-short completion therefore
  // still sees that position.
  progress_ = 0;
  changed();
}

void AnimationView::pause() { interrupt(); }

double AnimationView::currentProgress() const {
  if (!playing_) return progress_;
  const Play& p = *playing_;
  // Equal ends or a zero duration give an empty pass, which would otherwise divide by zero below.
  if (p.length <= Clock::Duration::zero()) return p.to;
  const double elapsed = std::chrono::duration<double>(loop_.clock().now() - p.start).count();
  const double pass = std::chrono::duration<double>(p.length).count();
  double fraction = elapsed / pass;
  if (p.loop) {
    // Keeps the part within the current pass: 2.3 passes give 0.3.
    fraction -= std::floor(fraction);
  } else {
    // The clock may be past the end before the timer has run.
    fraction = std::min(fraction, 1.0);
  }
  return p.from + (p.to - p.from) * fraction;
}

void AnimationView::setCurrentProgress(double progress) {
  interrupt();
  progress_ = std::clamp(progress, 0.0, 1.0);
  changed();
}

double AnimationView::currentTime() const { return animation_ ? currentProgress() * animation_->duration : 0; }

std::optional<std::pair<double, double>> AnimationView::playingRange() const {
  if (!playing_) return std::nullopt;
  return std::make_pair(playing_->from, playing_->to);
}

void AnimationView::setValueProvider(Color color, std::string keypath) {
  // Setting the same pattern again replaces its entry and moves it to the back, where colorAt()
  // looks first.
  std::erase_if(providers_, [&](const auto& p) { return p.first == keypath; });
  providers_.emplace_back(std::move(keypath), std::move(color));
  changed();
}

std::optional<Rgba> AnimationView::colorAt(std::string_view keypath) const {
  for (auto it = providers_.rbegin(); it != providers_.rend(); ++it) {
    if (keypathMatches(it->first, keypath)) return it->second.resolved(traitCollection());
  }
  return std::nullopt;
}

std::string AnimationView::description() const {
  std::ostringstream out;
  out << View::description();
  if (animation_) out << " animation=\"" << animation_->name << "\"";
  if (playing_) out << " playing " << playing_->from << "->" << playing_->to << (playing_->loop ? " loop" : "");
  return out.str();
}

}  // namespace lexora::platform::ui
