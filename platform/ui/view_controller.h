// ViewController: a screen. It owns its root view, loads it lazily and holds the behaviour.
//
// Writing one:
//   class NoteViewController : public ui::ViewController {
//    public:
//     explicit NoteViewController(const ui::Environment& env) : ViewController(env, "NoteViewController") {
//       declareOutlet("titleLabel", titleLabel);
//       declareOutlet("saveButton", saveButton, [this] { saveButton->layer().setCornerRadius(30); });
//       declareAction("saveButtonTapped", [this] { ... });
//     }
//     ui::Outlet<ui::Label> titleLabel;
//     ui::Outlet<ui::Button> saveButton;
//    protected:
//     void viewDidLoad() override { ... }
//   };
// Controllers are made with std::make_shared (parents hold their children through it).
//
// - view() loads the view on first use: loadView() (by default: the interface resource registered
//   under the class name given to the constructor, or a plain view when none is), the outlets
//   connected (each outlet's didSet runs as it is connected, and must not ask for view()), then
//   viewDidLoad(). A resource that does not match the controller throws ResourceError from
//   view() (resources.h); so does a loadView() of its own that leaves a declared outlet
//   unconnected. The view is then not loaded.
// - Containment: addChild() (calls the child's willMove(this)), removeFromParent() (calls the
//   child's didMove(nullptr)); the caller adds the child's view, calls didMove(this), and calls
//   willMove(nullptr) before removing, as on the phone. A parent holds its children strongly; a
//   child's parent() is a plain pointer.
// - Traits: a controller's trait collection is its parent's, or the sheet's for the root one.
//   traitCollectionDidChange(previous) runs whenever the controller's loaded view is in a sheet
//   and its traits differ from those it last saw (at first: unspecified), so it also runs when
//   the view first appears and after each change of the sheet's appearance, parents first.
// - extensionContext(): the one the runtime gave this controller, else its parent's.
// - Responder chain: see responder.h.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/environment.h"
#include "platform/ui/geometry.h"
#include "platform/ui/responder.h"
#include "platform/ui/view.h"

namespace lexora::platform::extension {
class ExtensionContext;
}

namespace lexora::platform::ui {

class Sheet;

// A weak reference to a view or constraint that an interface resource connects.
template <class T>
class Outlet {
 public:
  Outlet() = default;

  // The object, or null when it is not connected (or gone).
  T* get() const { return ref_.lock().get(); }
  std::shared_ptr<T> lock() const { return ref_.lock(); }
  explicit operator bool() const { return !ref_.expired(); }
  // Using an outlet that is not connected is a programming error (std::logic_error).
  T* operator->() const { return &**this; }
  T& operator*() const {
    T* object = get();
    if (object == nullptr) throw std::logic_error("outlet '" + name_ + "' is not connected");
    return *object;
  }
  Outlet& operator=(const std::shared_ptr<T>& object) {
    ref_ = object;
    return *this;
  }

 private:
  friend class ViewController;
  std::weak_ptr<T> ref_;
  std::string name_;
};

class ViewController : public Responder {
 public:
  // `className` names the interface resource (and the controller in errors).
  ViewController(const Environment& environment, std::string className);
  ~ViewController() override;
  std::string_view className() const override { return className_; }
  const Environment& environment() const { return environment_; }

  View& view();
  View* viewIfLoaded() const { return view_.get(); }
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { view(); }

  void addChild(std::shared_ptr<ViewController> child);
  void removeFromParent();
  virtual void willMove(ViewController* parent);
  virtual void didMove(ViewController* parent);
  ViewController* parent() const { return parent_; }
  const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }

  Size preferredContentSize() const { return preferredContentSize_; }
  void setPreferredContentSize(Size size);

  TraitCollection traitCollection() const;

  std::shared_ptr<extension::ExtensionContext> extensionContext() const;
  void setExtensionContext(std::shared_ptr<extension::ExtensionContext> context);

  // The sheet this controller is the root of, if any.
  Sheet* sheet() const { return sheet_; }

  Responder* nextResponder() const override;

 protected:
  virtual void loadView();
  // For a loadView() of its own.
  void setView(std::shared_ptr<View> view);
  virtual void viewDidLoad() {}
  virtual void traitCollectionDidChange(const TraitCollection& previous);

  template <class T>
  void declareOutlet(std::string name, Outlet<T>& outlet, std::function<void()> didSet = {}) {
    outlet.name_ = name;
    Slot slot;
    slot.name = std::move(name);
    slot.connect = [&outlet, didSet = std::move(didSet)](const std::shared_ptr<Object>& object) {
      auto typed = std::dynamic_pointer_cast<T>(object);
      if (!typed) return false;
      outlet.ref_ = typed;
      if (didSet) didSet();
      return true;
    };
    slot.isConnected = [&outlet] { return static_cast<bool>(outlet); };
    slots_.push_back(std::move(slot));
  }

  Window* responderWindow() const override;

 private:
  friend class View;
  friend class Sheet;

  struct Slot {
    std::string name;
    std::function<bool(const std::shared_ptr<Object>&)> connect;
    std::function<bool()> isConnected;
  };

  void deliverTraitsIfChanged();

  const Environment& environment_;
  const std::string className_;
  std::shared_ptr<View> view_;
  bool loading_ = false;
  std::vector<Slot> slots_;
  ViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> children_;
  Size preferredContentSize_;
  TraitCollection seenTraits_;
  std::shared_ptr<extension::ExtensionContext> extensionContext_;
  Sheet* sheet_ = nullptr;
};

}  // namespace lexora::platform::ui
