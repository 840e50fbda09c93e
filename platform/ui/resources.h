// Resources: the main bundle's interface resources and assets, our own data in place of the
// phone's interface files and asset catalogues.
//
// Assets are registered by name: colours (dynamic or fixed), images (a name; no artwork), fonts
// (a name; any size), animations (name, length, colour key paths). Font::kSystemName ("System")
// is always there. A lookup by name gives none for a missing asset; a require...() lookup throws
// ResourceError, which is what code-made views use for the assets they cannot do without.
//
// An interface resource is a function registered under a controller's class name. When the
// controller's view loads, the function builds the view tree under the root view the builder
// gives it, naming the views and constraints that the controller's outlets take, wiring controls
// to the controller's actions and asking for assets by name. Loading then fails at once, with a
// ResourceError that lists every problem, when the resource:
//   - names an outlet the controller does not declare, or gives it an object of the wrong class;
//   - leaves an outlet the controller declares unconnected;
//   - wires a control to an action the controller does not declare;
//   - asks for an image, colour, font or animation that is not registered;
//   - or throws while it builds (a custom view that requires a missing asset, a constraint
//     without a common ancestor).
//
// A resource, for a screen with a label, a button and a constraint outlet:
//   resources.addColor("Accent", ui::Color::dynamic(ui::Rgba::black(), ui::Rgba::white()));
//   resources.addFont("CamphorW01-Medium");
//   resources.addInterface("NoteViewController", [](ui::InterfaceBuilder& b) {
//     ui::View& root = b.root();
//     auto title = b.add<ui::Label>(root, "titleLabel");    // outlet "titleLabel"
//     title->setText("Saving to Queue...");
//     title->setFont(b.font("CamphorW01-Medium", 15));
//     auto close = b.add<ui::Button>(root);                 // no outlet
//     close->setTitle("Close");
//     close->setTintColor(b.color("Accent"));
//     b.connectAction(*close, "closeTapped");               // sends closeTapped to the controller
//     auto bottom = title->bottomAnchor().equalTo(root.bottomAnchor(), -20);
//     b.activate({bottom});
//     b.connect("titleBottomConstraint", bottom);          // a constraint outlet
//   });
// Each screen's resources live with the screen; the executable registers them all once at start.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ui/assets.h"
#include "platform/ui/color.h"
#include "platform/ui/controls.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

namespace lexora::platform::ui {

class ResourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InterfaceBuilder;

class Resources {
 public:
  using Build = std::function<void(InterfaceBuilder&)>;

  void addInterface(std::string className, Build build);
  const Build* interface(std::string_view className) const;

  void addColor(std::string name, Color color);
  void addImage(std::string name);
  void addFont(std::string name);
  void addAnimation(Animation animation);

  std::optional<Color> color(std::string_view name) const;
  std::optional<Image> image(std::string_view name) const;
  std::optional<Font> font(std::string_view name, double size) const;
  std::optional<Animation> animation(std::string_view name) const;

  Color requireColor(std::string_view name) const;
  Image requireImage(std::string_view name) const;
  Font requireFont(std::string_view name, double size) const;
  Animation requireAnimation(std::string_view name) const;

 private:
  std::map<std::string, Build, std::less<>> interfaces_;
  std::map<std::string, Color, std::less<>> colors_;
  std::map<std::string, Image, std::less<>> images_;
  std::map<std::string, bool, std::less<>> fonts_;
  std::map<std::string, Animation, std::less<>> animations_;
};

// What an interface resource builds with. Lookups of missing assets are recorded (and give a
// stand-in value so that building goes on); loading then fails with all of them listed.
class InterfaceBuilder {
 public:
  InterfaceBuilder(const Environment& environment, Responder& owner, View& root);

  const Environment& environment() const { return environment_; }
  // The controller's root view.
  View& root() const { return root_; }

  // Makes a view of class T (from the Environment, from the run loop, or plainly, whichever T
  // takes), adds it to `parent` and, with a name, connects it to the outlet of that name.
  template <class T>
  std::shared_ptr<T> add(View& parent, std::string outlet = {}) {
    return add(parent, make<T>(), std::move(outlet));
  }
  // Adds a view made by the resource itself (a class with constructor arguments of its own).
  template <class T>
  std::shared_ptr<T> add(View& parent, std::shared_ptr<T> view, std::string outlet = {}) {
    parent.addSubview(view);
    if (!outlet.empty()) connect(std::move(outlet), view);
    return view;
  }
  // Makes a view of class T without adding it anywhere.
  template <class T>
  std::shared_ptr<T> make() {
    if constexpr (std::is_constructible_v<T, const Environment&>) {
      return std::make_shared<T>(environment_);
    } else if constexpr (std::is_constructible_v<T, RunLoop&>) {
      return std::make_shared<T>(environment_.loop);
    } else {
      return std::make_shared<T>();
    }
  }

  // Connects the outlet `name` to `object`; a view or constraint also takes `name` as identifier.
  void connect(std::string name, std::shared_ptr<Object> object);
  // Wires `control`'s event to the controller's action `action`.
  void connectAction(Control& control, std::string_view action, ControlEvent event = ControlEvent::touchUpInside);
  // Adds a tap recogniser to `view` that sends the controller's action `action`.
  void addTapAction(View& view, std::string_view action);
  // Activates constraints; a failure is recorded.
  void activate(const std::vector<ConstraintRef>& constraints);

  Color color(std::string_view name);
  Image image(std::string_view name);
  Font font(std::string_view name, double size);
  Animation animation(std::string_view name);

  // What the resource connected, in order, and what went wrong.
  const std::vector<std::pair<std::string, std::shared_ptr<Object>>>& connections() const { return connections_; }
  const std::vector<std::string>& problems() const { return problems_; }
  void addProblem(std::string problem) { problems_.push_back(std::move(problem)); }

 private:
  const Environment& environment_;
  Responder& owner_;
  View& root_;
  std::vector<std::pair<std::string, std::shared_ptr<Object>>> connections_;
  std::vector<std::string> problems_;
};

}  // namespace lexora::platform::ui
