/*
 * Keeps assets and interface-building functions by name, and gives those functions the builder
 * they run against. Plain lookups return a copy or nothing, and the require forms run the same
 * lookups but throw when nothing comes back. The builder reports instead of throwing: a missing
 * asset, an undeclared action or a layout failure adds a line to problems_ and the build goes on
 * with a fallback. Its caller has to read problems() and connections() afterwards.
 */
#include "platform/ui/resources.h"

namespace lexora::platform::ui {
namespace {

template <class Map>
auto lookUp(const Map& map, std::string_view name) -> std::optional<typename Map::mapped_type> {
  const auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The builder's lookups word their problems the same way, for example "no colour asset 'Accent'".
template <class T>
T require(std::optional<T> value, std::string_view kind, std::string_view name) {
  if (!value) throw ResourceError("no " + std::string(kind) + " asset '" + std::string(name) + "'");
  return std::move(*value);
}

}  // namespace

void Resources::addInterface(std::string className, Build build) { interfaces_[std::move(className)] = std::move(build); }

// The pointer leads into the map. Adding other names leaves it valid, but registering the same
// name again overwrites the function it points to.
const Resources::Build* Resources::interface(std::string_view className) const {
  const auto it = interfaces_.find(className);
  return it == interfaces_.end() ? nullptr : &it->second;
}

void Resources::addColor(std::string name, Color color) { colors_.insert_or_assign(std::move(name), std::move(color)); }
void Resources::addImage(std::string name) { images_.insert_or_assign(name, Image{name}); }
// Only the key counts: font() tests for its presence and the stored value is not read.
void Resources::addFont(std::string name) { fonts_[std::move(name)] = true; }
void Resources::addAnimation(Animation animation) { animations_.insert_or_assign(animation.name, animation); }

std::optional<Color> Resources::color(std::string_view name) const { return lookUp(colors_, name); }
std::optional<Image> Resources::image(std::string_view name) const { return lookUp(images_, name); }
std::optional<Animation> Resources::animation(std::string_view name) const { return lookUp(animations_, name); }

std::optional<Font> Resources::font(std::string_view name, double size) const {
  if (name != Font::kSystemName && !fonts_.contains(name)) return std::nullopt;
  return Font{std::string(name), size};
}

Color Resources::requireColor(std::string_view name) const { return require(color(name), "colour", name); }
Image Resources::requireImage(std::string_view name) const { return require(image(name), "image", name); }
Font Resources::requireFont(std::string_view name, double size) const { return require(font(name, size), "font", name); }
Animation Resources::requireAnimation(std::string_view name) const {
  return require(animation(name), "animation", name);
}

InterfaceBuilder::InterfaceBuilder(const Environment& environment, Responder& owner, View& root)
    : environment_(environment), owner_(owner), root_(root) {}

// The identifiers are set before `name` is moved into the list. A null object fails both casts and
// is still recorded, and a repeated name gives a second entry.
void InterfaceBuilder::connect(std::string name, std::shared_ptr<Object> object) {
  if (auto* view = dynamic_cast<View*>(object.get())) view->setIdentifier(name);
  if (auto* constraint = dynamic_cast<Constraint*>(object.get())) constraint->setIdentifier(name);
  connections_.emplace_back(std::move(name), std::move(object));
}

// The check is made now, not when the control fires, so the owner must have declared its actions
// before the build function runs.
void InterfaceBuilder::connectAction(Control& control, std::string_view action, ControlEvent event) {
  if (!owner_.respondsToAction(action)) {
    problems_.push_back("action '" + actionName(action) + "' is not an action of " + std::string(owner_.className()));
    return;
  }
  control.addTarget(&owner_, action, event);
}

// Each successful call adds another recogniser, yet Sheet::deliver() fires only the first enabled
// one it meets.
void InterfaceBuilder::addTapAction(View& view, std::string_view action) {
  if (!owner_.respondsToAction(action)) {
    problems_.push_back("action '" + actionName(action) + "' is not an action of " + std::string(owner_.className()));
    return;
  }
  view.addGestureRecognizer(std::make_shared<TapGestureRecognizer>(owner_, action));
}

void InterfaceBuilder::activate(const std::vector<ConstraintRef>& constraints) {
  try {
    Constraint::activate(constraints);
  } catch (const LayoutError& e) {
    problems_.emplace_back(e.what());
  }
}

Color InterfaceBuilder::color(std::string_view name) {
  if (auto c = environment_.resources.color(name)) return *c;
  problems_.push_back("no colour asset '" + std::string(name) + "'");
  return Color::clear();
}

Image InterfaceBuilder::image(std::string_view name) {
  if (auto i = environment_.resources.image(name)) return *i;
  problems_.push_back("no image asset '" + std::string(name) + "'");
  return Image{std::string(name)};
}

// The fallback keeps the requested size. Asking twice for a missing font records two problems.
Font InterfaceBuilder::font(std::string_view name, double size) {
  if (auto f = environment_.resources.font(name, size)) return *f;
  problems_.push_back("no font asset '" + std::string(name) + "'");
  return Font::system(size);
}

Animation InterfaceBuilder::animation(std::string_view name) {
  if (auto a = environment_.resources.animation(name)) return *a;
  problems_.push_back("no animation asset '" + std::string(name) + "'");
  return Animation{std::string(name), 1, {}};
}

}  // namespace lexora::platform::ui
