// The sample of the view layer's guide, run: a screen with two outlets, an action, a timer and a
// child, embedded in a root screen as the extension runtime would show it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/extension/extension_context.h"
#include "platform/ui/controls.h"
#include "platform/ui/haptics.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"
#include "platform/ui/view_controller.h"
#include "ui_fixture.h"

using namespace std::chrono_literals;

namespace lexora::platform::ui {
namespace {

// Puts `child` over the whole of `container`, a view of `parent`.
void embed(ViewController& parent, const std::shared_ptr<ViewController>& child, View& container) {
  parent.addChild(child);
  auto& view = child->view();
  container.addSubview(std::static_pointer_cast<View>(view.shared_from_this()));
  view.setPreservesSuperviewLayoutMargins(true);
  makeConstraints(view, edgeConstraints(view, container));
  child->didMove(&parent);
}

class NoteEditor : public ViewController {
 public:
  explicit NoteEditor(const Environment& env) : ViewController(env, "NoteEditor") {}
};

class SaveScreen : public ViewController {
 public:
  SaveScreen(const Environment& env, Haptics& haptics)
      : ViewController(env, "SaveScreen"), haptics_(haptics), editor_(std::make_shared<NoteEditor>(env)) {
    declareOutlet("titleLabel", titleLabel);
    declareOutlet("archiveButton", archiveButton, [this] {
      archiveButton->layer().setBorderWidth(1);
      archiveButton->layer().setCornerRadius(30);
    });
    declareAction("archiveButtonTapped:", [this] { archiveButtonTapped(); });
    declareAction("takeNoteButtonTapped:", [this] { showEditor(); });
  }

  Outlet<Label> titleLabel;
  Outlet<Button> archiveButton;

 protected:
  void traitCollectionDidChange(const TraitCollection&) override {
    const Color border = Color::dynamic([](const TraitCollection& t) {
      return t.userInterfaceStyle == UserInterfaceStyle::light ? Rgba::black(0.08) : Rgba::white(0.1);
    });
    archiveButton->layer().setBorderColor(border.resolved(traitCollection()));
  }

 private:
  void archiveButtonTapped() {
    dismissTimer_.invalidate();
    haptics_.notificationOccurred(NotificationFeedback::success);
    titleLabel->setText("Archived");
    scheduleDismissal(3s);
  }

  // A one-shot timer on the main run loop. Replacing the handle does not cancel a timer already
  // scheduled; invalidate() does.
  void scheduleDismissal(Clock::Duration delay) {
    auto self = std::static_pointer_cast<SaveScreen>(shared_from_this());  // held until it fires
    dismissTimer_ = environment().loop.scheduleTimer(delay, [self] {
      if (auto context = self->extensionContext()) context->completeRequest();
    });
  }

  void showEditor() {
    dismissTimer_.invalidate();
    transition(environment().loop, view(), 200ms, [this] { embed(*this, editor_, view()); });
  }

  Haptics& haptics_;
  std::shared_ptr<NoteEditor> editor_;
  Timer dismissTimer_;
};

void registerSaveScreen(Resources& resources) {
  resources.addFont("CamphorW01-Medium");
  resources.addImage("Archive");
  resources.addInterface("SaveScreen", [](InterfaceBuilder& b) {
    auto title = b.add<Label>(b.root(), "titleLabel");
    title->setText("Saving to Queue...");
    title->setFont(b.font("CamphorW01-Medium", 17));
    auto archive = b.add<Button>(b.root(), "archiveButton");
    archive->setTitle("Archive");
    archive->setImage(b.image("Archive"));
    b.connectAction(*archive, "archiveButtonTapped:");
    auto note = b.add<Button>(b.root());  // no outlet; an identifier for taps all the same
    note->setIdentifier("takeNoteButton");
    b.connectAction(*note, "takeNoteButtonTapped:");
  });
}

class RootScreen : public ViewController {
 public:
  RootScreen(const Environment& env, Haptics& haptics) : ViewController(env, "RootScreen"), haptics_(haptics) {}

 protected:
  void viewDidLoad() override {
    setPreferredContentSize({540, 620});
    embed(*this, std::make_shared<SaveScreen>(environment(), haptics_), view());
  }

 private:
  Haptics& haptics_;
};

TEST(GuideSampleTest, AScreenWithOutletsAnActionATimerAndAChild) {
  UiWorld world;
  registerSaveScreen(world.resources);
  auto context = std::make_shared<extension::ExtensionContext>();
  int completed = 0;
  context->setOnCompleted([&] { ++completed; });

  Sheet sheet(world.env, world.application);
  sheet.setAppearance(UserInterfaceStyle::dark);
  auto root = std::make_shared<RootScreen>(world.env, world.haptics);
  root->setExtensionContext(context);
  sheet.setRootViewController(root);
  auto save = std::dynamic_pointer_cast<SaveScreen>(root->children().at(0));
  ASSERT_TRUE(save);
  EXPECT_EQ(save->archiveButton->layer().borderColor(), Rgba::white(0.1));  // at its first appearance

  EXPECT_EQ(sheet.tap("archiveButton"), TapResult::control);
  EXPECT_EQ(world.haptics.events(), std::vector<std::string>{"success"});
  EXPECT_EQ(save->titleLabel->text(), "Archived");
  world.loop.runFor(2s);
  EXPECT_EQ(completed, 0);
  sheet.tap("archiveButton");  // cancels the first timer, starts another
  world.loop.runFor(2s);
  EXPECT_EQ(completed, 0);
  world.loop.runFor(1s);
  EXPECT_EQ(completed, 1);

  // The child covers the save screen once its transition is over.
  EXPECT_EQ(sheet.tap("takeNoteButton"), TapResult::control);
  EXPECT_EQ(save->children().size(), 1u);
  world.loop.runFor(200ms);
  EXPECT_EQ(sheet.tap("archiveButton"), TapResult::ignored);
  EXPECT_EQ(world.haptics.events().size(), 2u);
}

}  // namespace
}  // namespace lexora::platform::ui
