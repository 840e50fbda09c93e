/*
 * Drives a sheet as a person would, with taps, keys and typed text, and checks what reaches the
 * screens on it. Each test works in a fresh UiWorld, whose loop supplies the clock and the layout
 * passes, so time moves when a test runs the loop. The two screen classes log the actions and
 * notifications they receive, and the tests compare those logs in order. Taps and typing are
 * checked straight after the call, while frames and the change callback are checked after the loop
 * has run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/tags.h"
#include "platform/ui/text.h"
#include "platform/ui/view_controller.h"
#include "ui_fixture.h"

using namespace std::chrono_literals;

namespace lexora::platform::ui {
namespace {

// A screen with buttons in every state a tap can meet, and a tap recogniser on its root view.
class TapScreen : public ViewController {
 public:
  explicit TapScreen(const Environment& env) : ViewController(env, "TapScreen") {
    for (const char* action : {"readTapped", "hiddenTapped", "fadedTapped", "mutedTapped", "disabledTapped",
                               "nestedTapped", "doneTapped", "tapToDismiss"}) {
      // The handler copies the pointer, not the loop variable. The names are string literals, so
      // the pointer is still good when an action runs long after the loop has ended.
      declareAction(action, [this, action] { calls.emplace_back(action); });
    }
  }
  std::vector<std::string> calls;

 protected:
  void viewDidLoad() override {
    view().addGestureRecognizer(std::make_shared<TapGestureRecognizer>(*this, "tapToDismiss"));
    setPreferredContentSize({540, 620});
  }
};

// The interface goes by the name that TapScreen hands to its base class, and the actions connected
// here are the ones its constructor declares. The two lists have to be kept in step.
void registerTapScreen(Resources& resources) {
  resources.addInterface("TapScreen", [](InterfaceBuilder& b) {
    View& root = b.root();
    const auto button = [&](const char* id, const char* action) {
      auto made = b.add<Button>(root);
      made->setIdentifier(id);
      b.connectAction(*made, action);
      return made;
    };
    button("read", "readTapped");
    button("hidden", "hiddenTapped")->setHidden(true);
    // Not zero, yet faint enough to count as invisible: the button takes no tap and is left out of
    // the sheet's description.
    button("faded", "fadedTapped")->setAlpha(0.005);
    button("muted", "mutedTapped")->setUserInteractionEnabled(false);
    button("disabled", "disabledTapped")->setEnabled(false);
    auto box = b.add<View>(root);
    box->setIdentifier("box");
    // Interaction is switched off on the box and left alone on the nested button, so a tap that
    // misses the button can be blamed on its superview.
    box->setUserInteractionEnabled(false);
    auto nested = b.add<Button>(*box);
    nested->setIdentifier("nested");
    b.connectAction(*nested, "nestedTapped");
    auto label = b.add<Label>(root);
    label->setIdentifier("label");
    b.connectAction(*b.add<Button>(root), "doneTapped");  // no identifier: tapped by its action
  });
}

class SheetTest : public ::testing::Test {
 protected:
  UiWorld world;
  Sheet sheet{world.env, world.application};
  std::shared_ptr<TapScreen> screen;

  void SetUp() override {
    // Registration comes first, so that the interface is there when the screen's view is loaded.
    registerTapScreen(world.resources);
    screen = std::make_shared<TapScreen>(world.env);
    sheet.setRootViewController(screen);
  }

  // Embeds a plain child screen over the whole screen.
  std::shared_ptr<ViewController> cover() {
    // The steps follow the order UIKit asks of a container: add the child, place its view, tie the
    // edges, then report the move. The view goes in last among its siblings and so lies on top of
    // the buttons.
    auto child = std::make_shared<ViewController>(world.env, "Cover");
    screen->addChild(child);
    screen->view().addSubview(std::static_pointer_cast<View>(child->view().shared_from_this()));
    makeConstraints(child->view(), edgeConstraints(child->view(), screen->view()));
    child->didMove(screen.get());
    return child;
  }
};

TEST_F(SheetTest, GrantsThePreferredSizeAndTheRootFillsIt) {
  // The size is checked before the loop runs; the frame is checked after a layout pass has carried
  // that size to the root view.
  EXPECT_EQ(sheet.size(), (Size{540, 620}));
  world.loop.runUntilIdle();
  EXPECT_EQ(screen->view().frame(), (Rect{{0, 0}, {540, 620}}));
  screen->setPreferredContentSize({320, 480});
  world.loop.runUntilIdle();
  EXPECT_EQ(screen->view().frame(), (Rect{{0, 0}, {320, 480}}));
  // This replaces the preferred 320 by 480. The child is pinned to the root's edges, so its frame
  // of 600 by 700 shows the new size passing from the sheet through the root to the child.
  sheet.setSize({600, 700});  // the system may grant another size
  auto child = cover();
  world.loop.runUntilIdle();
  EXPECT_EQ(child->view().frame(), (Rect{{0, 0}, {600, 700}}));
}

TEST_F(SheetTest, TheHitRuleDecidesWhoTakesATap) {
  struct Case {
    const char* name;
    TapResult result;
    const char* call;
  };
  const Case cases[] = {
      {"read", TapResult::control, "readTapped"},
      {"hidden", TapResult::gesture, "tapToDismiss"},
      {"faded", TapResult::gesture, "tapToDismiss"},
      {"muted", TapResult::gesture, "tapToDismiss"},
      {"disabled", TapResult::gesture, "tapToDismiss"},
      {"nested", TapResult::gesture, "tapToDismiss"},  // its superview takes no touches
      {"label", TapResult::gesture, "tapToDismiss"},
      {"doneTapped", TapResult::control, "doneTapped"},
      {"doneTapped:", TapResult::control, "doneTapped"},
  };
  // Clearing the log for each case makes the one-element comparison strict: it also fails if a
  // second handler runs. For "nested" the log must hold tapToDismiss alone, without nestedTapped.
  // A control can be named by its identifier or by its action, with or without the trailing colon.
  for (const auto& c : cases) {
    screen->calls.clear();
    EXPECT_EQ(sheet.tap(c.name), c.result) << c.name;
    EXPECT_EQ(screen->calls, std::vector<std::string>{c.call}) << c.name;
  }
  EXPECT_EQ(sheet.tap("nothing"), TapResult::notFound);
  // This button belongs to no view on the sheet, so the tap is reported as not found instead of
  // falling through to the root's recogniser.
  auto offscreen = std::make_shared<Button>();
  EXPECT_EQ(sheet.tap(*offscreen), TapResult::notFound);
  screen->calls.clear();
  EXPECT_EQ(sheet.tapBackground(), TapResult::gesture);
  EXPECT_EQ(screen->calls, std::vector<std::string>{"tapToDismiss"});
}

TEST_F(SheetTest, AChildScreenCoversItsParentsControls) {
  auto child = cover();
  auto button = std::make_shared<Button>();
  button->setIdentifier("childButton");
  int childTaps = 0;
  button->addAction([&] { ++childTaps; });
  child->view().addSubview(button);

  EXPECT_EQ(sheet.tap("read"), TapResult::gesture);  // lands on the child, reaches the parent's recogniser
  EXPECT_EQ(screen->calls, std::vector<std::string>{"tapToDismiss"});
  EXPECT_EQ(sheet.tap("childButton"), TapResult::control);
  EXPECT_EQ(childTaps, 1);

  child->view().setHidden(true);  // a hidden child covers nothing
  screen->calls.clear();
  EXPECT_EQ(sheet.tap("read"), TapResult::control);
  EXPECT_EQ(screen->calls, std::vector<std::string>{"readTapped"});
}

TEST_F(SheetTest, ATransitionHoldsTapsBackForItsDurationOnTheClock) {
  std::vector<std::string> steps;
  // The changes run inside the call itself, and the completion waits for the clock. That is why
  // the first check passes before the loop has run.
  transition(world.loop, screen->view(), 200ms, [&] { steps.push_back("changes"); },
             [&] { steps.push_back("completion"); });
  EXPECT_EQ(steps, std::vector<std::string>{"changes"});
  EXPECT_TRUE(sheet.isTransitioning());
  EXPECT_EQ(sheet.tap("read"), TapResult::ignored);
  // 199 ms and then 1 ms bracket the limit of 200 ms: a tap is still ignored one millisecond
  // before it, and once it is reached the completion has run and taps go through again.
  world.loop.runFor(199ms);
  EXPECT_EQ(sheet.tap("read"), TapResult::ignored);
  world.loop.runFor(1ms);
  EXPECT_EQ(steps, (std::vector<std::string>{"changes", "completion"}));
  EXPECT_FALSE(sheet.isTransitioning());
  EXPECT_EQ(sheet.tap("read"), TapResult::control);

  steps.clear();
  animate(world.loop, 150ms, [&] { steps.push_back("changes"); }, [&] { steps.push_back("completion"); });
  EXPECT_EQ(sheet.tap("read"), TapResult::control);  // an animation does not hold taps
  world.loop.runFor(150ms);
  EXPECT_EQ(steps, (std::vector<std::string>{"changes", "completion"}));
}

TEST_F(SheetTest, OneChangeCallPerPassAfterLayoutAndADescriptionOfWhatIsShown) {
  int changes = 0;
  sheet.setOnChange([&] { ++changes; });
  // Runs whatever SetUp left pending and then zeroes the counter, so that the counts below start
  // from a settled sheet.
  world.loop.runUntilIdle();
  changes = 0;
  auto* label = dynamic_cast<Label*>(sheet.find("label"));
  ASSERT_NE(label, nullptr);
  label->setText("Saved to Queue");
  label->setText("Archived");
  // With the two texts above, this makes three changes before the loop runs, and they are reported
  // by a single call.
  dynamic_cast<Button*>(sheet.find("read"))->setEnabled(false);
  EXPECT_EQ(changes, 0);  // not inline
  world.loop.runUntilIdle();
  EXPECT_EQ(changes, 1);
  label->setText("Archived");  // the same text: no change
  world.loop.runUntilIdle();
  EXPECT_EQ(changes, 1);
  sheet.setAppearance(UserInterfaceStyle::dark);
  world.loop.runUntilIdle();
  EXPECT_EQ(changes, 2);

  const std::string shown = sheet.describe();
  // The interface never turns interaction off for the label; a label takes no touches by default.
  // That is also why a tap on "label" ends at the root's recogniser.
  EXPECT_NE(shown.find("UILabel label non-interactive text=\"Archived\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("UIButton read disabled"), std::string::npos) << shown;
  // The search covers the whole description, so these words may not turn up anywhere in it, be it
  // as an identifier or as a state.
  EXPECT_EQ(shown.find("hidden"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("faded"), std::string::npos) << shown;
}

TEST_F(SheetTest, AViewThatAsksForLayoutIsLaidOutInTheNextPass) {
  // The colour takes two steps: setStart() stores it and asks for layout, and layoutSubviews()
  // copies it to the layer. The casts to GradientLayer hold because the constructor gives the view
  // a layer of that type; with another layer they would throw.
  struct Gradient : View {
    Gradient() : View(std::make_unique<GradientLayer>()) {}
    Rgba start = Rgba{0, 0, 1, 1};
    void setStart(Rgba color) {
      start = color;
      setNeedsLayout();
    }
    void layoutSubviews() override { dynamic_cast<GradientLayer&>(layer()).setColors({start, Rgba{0, 1, 0, 1}}); }
  };
  auto gradient = std::make_shared<Gradient>();
  screen->view().addSubview(gradient);
  world.loop.runUntilIdle();
  auto& layer = dynamic_cast<GradientLayer&>(gradient->layer());
  EXPECT_EQ(layer.colors().front(), (Rgba{0, 0, 1, 1}));
  gradient->setStart(Rgba::white());
  EXPECT_EQ(layer.colors().front(), (Rgba{0, 0, 1, 1}));  // only at layout
  world.loop.runUntilIdle();
  EXPECT_EQ(layer.colors().front(), Rgba::white());
}

// A note screen: a text view that takes the keyboard, a bar, and Return without Shift or Option
// sending instead of typing.
class NoteScreen : public ViewController {
 public:
  explicit NoteScreen(const Environment& env) : ViewController(env, "NoteScreen") {}
  std::shared_ptr<TextView> textView = std::make_shared<TextView>();
  std::shared_ptr<View> bar = std::make_shared<View>();
  int sent = 0;
  std::vector<std::string> keyboard;
  NotificationCenter::Observation shows, hides;

  // The screen answers for the text view it contains: the sheet shows this bar while the text view
  // is first responder and has none once it resigns. The pointer is bare, and the screen keeps the
  // ownership.
  View* inputAccessoryView() const override { return bar.get(); }
  void pressesBegan(const std::vector<Press>& presses, PressEvent& event) override {
    for (const auto& press : presses) {
      // Returning here keeps the key from the base class, so no line break is typed. The mask
      // tests Shift and Option alone, so Return with Command also counts as sending.
      if (press.key.charactersIgnoringModifiers == "\r" && (press.key.modifierFlags & (kShift | kOption)) == 0) {
        ++sent;
        return;
      }
    }
    ViewController::pressesBegan(presses, event);
  }

 protected:
  void viewDidLoad() override {
    view().addSubview(textView);
    textView->becomeFirstResponder();  // not on a sheet yet: as soon as it joins one
    auto frameOf = [](const Notification& n) {
      // at() throws when the frame is missing, so a notification without one cannot pass
      // unnoticed. The numbers are dumped as floating-point JSON, hence "500.0" in the expected
      // text.
      const auto& f = n.userInfo.at(std::string(kKeyboardFrameEndUserInfoKey));
      return f.at("y").dump() + "/" + f.at("height").dump();
    };
    // The handlers hold a bare `this` and must not run after the screen is gone. Their handles are
    // kept as members of that same screen.
    shows = environment().notifications.addObserver(kKeyboardWillShow,
                                                    [this, frameOf](const Notification& n) { keyboard.push_back("show " + frameOf(n)); });
    hides = environment().notifications.addObserver(kKeyboardWillHide,
                                                    [this, frameOf](const Notification& n) { keyboard.push_back("hide " + frameOf(n)); });
  }
};

TEST(SheetInputTest, TypingKeysKeyboardAndTheAccessoryGoThroughTheFirstResponder) {
  UiWorld world;
  Sheet sheet(world.env, world.application, {400, 800});
  auto note = std::make_shared<NoteScreen>(world.env);
  // Loads the view before there is a sheet, so viewDidLoad() asks for the keyboard too early. The
  // request is kept and met by setRootViewController().
  note->view();
  EXPECT_FALSE(note->textView->isFirstResponder());
  sheet.setSoftwareKeyboardHeight(300);
  sheet.setRootViewController(note);
  EXPECT_TRUE(note->textView->isFirstResponder());
  EXPECT_EQ(sheet.inputAccessoryView(), note->bar.get());
  EXPECT_EQ(note->bar->window(), &sheet.window());

  EXPECT_TRUE(sheet.type("a[["));
  EXPECT_TRUE(sheet.pressKey(Key::returnKey(kShift)));  // reaches the end of the chain: a line break
  EXPECT_TRUE(sheet.pressKey(Key::returnKey(kOption)));
  EXPECT_TRUE(sheet.pressKey(Key::returnKey()));        // taken by the screen: no line break
  EXPECT_TRUE(sheet.pressKey(Key::returnKey(kCommand)));
  EXPECT_TRUE(sheet.pressKey(Key::backspace()));
  EXPECT_TRUE(sheet.pressKey(Key::character("x", kShift)));
  // Shift-Return and Option-Return add two line breaks, the plain and Command ones add none, and
  // backspace takes one away. Then x with Shift arrives as X.
  EXPECT_EQ(note->textView->text(), "a[[\nX");
  EXPECT_EQ(note->sent, 2);

  sheet.showKeyboard(250);
  note->textView->resignFirstResponder();
  EXPECT_FALSE(sheet.type("y"));
  EXPECT_FALSE(sheet.pressKey(Key::returnKey()));
  EXPECT_EQ(sheet.inputAccessoryView(), nullptr);
  world.loop.runUntilIdle();
  // The top edge is the sheet's height less the keyboard's: 800 - 300 = 500, then 800 - 250 = 550.
  // Hiding reports the bottom of the sheet, 800, and keeps the last height of 250.
  EXPECT_EQ(note->keyboard, (std::vector<std::string>{"show 500.0/300.0", "show 550.0/250.0", "hide 800.0/250.0"}));
  EXPECT_FALSE(sheet.keyboardHeight());
}

TEST(SheetInputTest, TypingIntoATagFieldCommitsOnCommaAndReturn) {
  UiWorld world;
  Sheet sheet(world.env, world.application);
  auto root = std::make_shared<ViewController>(world.env, "Tags");
  sheet.setRootViewController(root);
  auto field = std::make_shared<TagField>();
  root->view().addSubview(field);
  ASSERT_TRUE(field->textField().becomeFirstResponder());
  sheet.type("reading,later");
  sheet.pressKey(Key::returnKey());
  sheet.type("now");
  std::vector<std::string> tags;
  for (const auto& t : field->tags()) tags.push_back(t.text);
  EXPECT_EQ(tags, (std::vector<std::string>{"reading", "later"}));
  EXPECT_EQ(field->textField().text(), "now");
  // Ending the editing gives up the first responder but makes no tag: "now" stays in the entry,
  // since no comma or Return followed it.
  field->endEditing();
  EXPECT_EQ(sheet.firstResponder(), nullptr);
  EXPECT_EQ(field->textField().text(), "now");

  // Removing a view takes the first responder with it.
  ASSERT_TRUE(field->textField().becomeFirstResponder());
  field->removeFromSuperview();
  EXPECT_EQ(sheet.firstResponder(), nullptr);
}

}  // namespace
}  // namespace lexora::platform::ui
