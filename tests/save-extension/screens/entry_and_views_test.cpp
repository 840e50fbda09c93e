// The entry screen's login test and child, the signed-out screen, embedChild, the spinner button
// and the gradient view.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_folder.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"
#include "save-extension/action_view_controller.h"
#include "save-extension/edit_screen_resources.h"
#include "save-extension/gradient_view.h"
#include "save-extension/save_service.h"
#include "save_screen_world.h"
#include "shared/context/process_context.h"

namespace lexora::save::testing {
namespace {

using platform::PlistValue;

// The login test against real defaults files.
TEST(LoginStored, WhatCountsAsALogin) {
  // One defaults store in a throwaway folder serves the whole table, so a value left by one case
  // is still there when the next one starts.
  const lexora::testing::TempFolder home("save-login");
  auto defaults = platform::UserDefaults::open(platform::Containers(home.path()), platform::kAppGroupIdentifier,
                                               platform::kAppBundleIdentifier);
  ASSERT_TRUE(defaults);
  struct Case {
    const char* name;
    std::optional<PlistValue> stored;
    bool login;
  };
  // The stored type decides, not the content: a dictionary counts even when it is empty or has no
  // access token, while a string that holds the JSON text of a login does not.
  const Case cases[] = {
      {"nothing", std::nullopt, false},
      {"empty dictionary", PlistValue(platform::PlistDictionary{}), true},
      {"no access token", PlistValue(platform::PlistDictionary{{"account_id", 5}, {"refresh_token", "r"}}), true},
      {"string", PlistValue("{\"account_id\": 5}"), false},
      {"array", PlistValue(platform::PlistArray{PlistValue(1)}), false},
      {"number", PlistValue(5), false},
      {"data", PlistValue(platform::PlistData{{1, 2, 3}}), false},
  };
  // Each round puts the key into its own state first, by writing or by removing it, so the cases
  // can be reordered or extended without one seeing the value of another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      ASSERT_TRUE(defaults->set("CurrentLogin", *c.stored).ok());
    } else {
      ASSERT_TRUE(defaults->remove("CurrentLogin").ok());
    }
    EXPECT_EQ(isLoginStored(defaults.get()), c.login);
  }
  // A null store is a valid argument and answers as signed out.
  EXPECT_FALSE(isLoginStored(nullptr));
}

// The sheet's login test answers for the login the process's requests go out under: once the
// process holds a login, a sign-out or another account written by another process meanwhile does
// not change either.
TEST(LoginStored, TheSheetAsksTheLoginItsRequestsGoOutUnder) {
  const lexora::testing::TempFolder home("save-login-store");
  ProcessOptions options;
  options.bundleIdentifier = std::string(platform::kShareBundleIdentifier);
  options.deviceRoot = home.path();
  ProcessContext context(options);
  ServiceStack stack(context);
  auto& defaults = *context.device().appGroupDefaults();
  // Asking before anything is stored must not fix the answer at "no login": the same stack has to
  // find account 3 a few lines further down.
  EXPECT_FALSE(stack.hasStoredLogin());

  // Builds the dictionary as it would lie in the defaults; account(3) carries the token "a3".
  auto account = [](std::int64_t id) {
    return *platform::fromJson(Json{{"account_id", id}, {"access_token", "a" + std::to_string(id)}});
  };
  ASSERT_TRUE(defaults.set("CurrentLogin", account(3)).ok());
  // This has to be asked while account 3 is still stored. The rounds below then overwrite and
  // remove the key, and account 3 must stay the one in use.
  EXPECT_TRUE(stack.hasStoredLogin());
  // Two rounds: the first replaces account 3 by account 4, the second passes an empty optional and
  // removes the key. Both expect the stack to report a login and the process to stay with account
  // 3.
  for (const auto& stored : {std::optional<PlistValue>(account(4)), std::optional<PlistValue>()}) {
    if (stored) {
      ASSERT_TRUE(defaults.set("CurrentLogin", *stored).ok());
    } else {
      ASSERT_TRUE(defaults.remove("CurrentLogin").ok());
    }
    EXPECT_TRUE(stack.hasStoredLogin());
    ASSERT_TRUE(context.logins().current());
    EXPECT_EQ(context.logins().current()->account_id, 3);
  }
}

// Shows the real entry controller as the root of the sheet. A test sets service.signedIn before it
// calls showRoot(), because the child is chosen by the time showRoot() returns: the tests look at
// children() right after it.
class EntryScreen : public SaveScreenTest {
 protected:
  std::shared_ptr<ActionViewController> showRoot() {
    makeEnvironment(std::string(platform::kActionBundleIdentifier));
    auto action = std::make_shared<ActionViewController>(*env, services());
    root = action;
    // The context and the completion watch are in place before the sheet gets the controller, so
    // that nothing the controller does while it loads can come before them.
    action->setExtensionContext(context());
    watchCompletion();
    sheet->setRootViewController(action);
    return action;
  }
};

TEST_F(EntryScreen, SignedInShowsTheSaveScreenFillingTheSheet) {
  service.signedIn = true;
  auto action = showRoot();
  // The sheet takes its size from the root's preferred size; nothing in the test sets 540 by 620
  // itself.
  EXPECT_EQ(action->preferredContentSize(), (ui::Size{540, 620}));
  EXPECT_EQ(sheet->size(), (ui::Size{540, 620}));
  ASSERT_EQ(action->children().size(), 1u);
  auto* save = dynamic_cast<DoneViewController*>(action->children()[0].get());
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->parent(), action.get());
  EXPECT_EQ(save->view().superview(), &action->view());
  // The child is tied to its container by constraints, so its autoresizing mask must not be
  // translated into constraints as well; the two sets would conflict.
  EXPECT_TRUE(save->view().fillsSuperview());
  EXPECT_TRUE(save->view().preservesSuperviewLayoutMargins());
  EXPECT_FALSE(save->view().translatesAutoresizingMaskIntoConstraints());
  // Frames are read after a turn of the loop, since layout has to run before they mean anything.
  runFor(0);
  EXPECT_EQ(save->view().frame().size, (ui::Size{540, 620}));
  // A second size shows that the child follows the sheet and did not merely start out with the
  // right frame.
  sheet->setSize({320, 480});
  runFor(0);
  EXPECT_EQ(save->view().frame().size, (ui::Size{320, 480}));
}

TEST_F(EntryScreen, SignedOutShowsTheSignedOutScreenWhoseCloseCompletes) {
  service.signedIn = false;
  auto action = showRoot();
  ASSERT_EQ(action->children().size(), 1u);
  ASSERT_NE(dynamic_cast<EmptyStateViewController*>(action->children()[0].get()), nullptr);
  // The signed-out path leaves the saved flag alone, whereas the save screen writes it once for
  // each showing, even when it finds no URL.
  EXPECT_EQ(service.savedFlagWrites, 0);
  runFor(60);
  EXPECT_FALSE(completedAt);  // it never completes by itself
  EXPECT_EQ(sheet->tap("closeButton"), ui::TapResult::control);
  // The completion is checked straight after the tap, with no turn of the loop between them, so
  // closing must complete synchronously.
  EXPECT_TRUE(completedAt);
  // The request completes with a list of returned items that is present but empty, which differs
  // from returning no list.
  ASSERT_TRUE(ctx->returnedItems());
  EXPECT_TRUE(ctx->returnedItems()->empty());
}

// The screen gets no extension context here. The tap must still reach the control, and its handler
// has to cope with having nothing to complete.
TEST_F(EntryScreen, CloseWithoutAContextDoesNothing) {
  makeEnvironment(std::string(platform::kShareBundleIdentifier));
  auto empty = std::make_shared<EmptyStateViewController>(*env);
  sheet->setRootViewController(empty);
  EXPECT_EQ(sheet->tap("closeTapped"), ui::TapResult::control);
}

TEST_F(EntryScreen, EmbedChildInOrder) {
  makeEnvironment(std::string(platform::kShareBundleIdentifier));
  // Each override records the call before it passes it on to the base class, so the list shows the
  // order in which embedChild made the calls.
  struct Recorder : ui::ViewController {
    using ViewController::ViewController;
    void willMove(ViewController* parent) override {
      calls.push_back(parent ? "willMove(parent)" : "willMove(none)");
      ViewController::willMove(parent);
    }
    void didMove(ViewController* parent) override {
      // The suffix tells whether the view already had a superview at the moment of the call. That
      // is how the test proves that embedChild adds the view before it announces didMove.
      calls.push_back(std::string(parent ? "didMove(parent)" : "didMove(none)") +
                      (view().superview() ? " in container" : ""));
      ViewController::didMove(parent);
    }
    std::vector<std::string> calls;
  };
  auto parent = std::make_shared<ui::ViewController>(*env, "Parent");
  auto child = std::make_shared<Recorder>(*env, "Child");
  embedChild(*parent, child, parent->view());
  EXPECT_EQ(child->calls, (std::vector<std::string>{"willMove(parent)", "didMove(parent) in container"}));
  EXPECT_EQ(parent->children().size(), 1u);
  // The four constraints belong to the container's view, not to the child's.
  EXPECT_EQ(parent->view().constraints().size(), 4u);
}

// A resource with a missing asset fails when the screen loads.
TEST_F(EntryScreen, MissingAssetFailsAtLoad) {
  // The environment is put together by hand so that the test decides which resources are
  // registered.
  env.emplace(ui::Environment{loop, notifications, resources, std::string(platform::kShareBundleIdentifier)});
  // The child screens' assets are there; the save screen's own "book" is not.
  registerEditScreenResources(resources);
  // The interface asks for "book" while it is being built, and the asset was never added to these
  // resources.
  resources.addInterface("DoneViewController", [](ui::InterfaceBuilder& b) { b.image("book"); });
  // Construction must succeed, as the interface is built on the first use of view(); only that
  // call may throw.
  auto done = std::make_shared<DoneViewController>(*env, services());
  EXPECT_THROW(done->view(), ui::ResourceError);
}

// The spinner button.
class SpinnerButtonTest : public SaveScreenTest {
 protected:
  // The buttons need an environment but no save screen, so nothing is shown here.
  void SetUp() override { makeEnvironment(std::string(platform::kShareBundleIdentifier)); }
};

// The rows fit the button's height less 15, held between 0 and 30: 44 gives 29, 60 gives 45 and is
// cut to 30, and 10 gives -5 and is raised to 0.
TEST_F(SpinnerButtonTest, SpinnerSizeFollowsTheButtonUpToThirtyPoints) {
  for (auto [height, side] : {std::pair{44.0, 29.0}, {60.0, 30.0}, {10.0, 0.0}}) {
    auto button = std::make_shared<SpinnerButton>(*env);
    button->setFrame({{0, 0}, {200, height}});
    button->layoutIfNeeded();
    EXPECT_EQ(button->animationView().frame().size, (ui::Size{side, side})) << height;
    // The spinner is centred in the button: at height 44 the side is 29, so the origin is (85.5,
    // 7.5).
    EXPECT_EQ(button->animationView().frame().origin, (ui::Point{(200 - side) / 2, (height - side) / 2}));
  }
}

// A button can hold its title and image per state or in a configuration. Both kinds go through the
// same steps, because the spinner has to take the content away and restore it either way.
TEST_F(SpinnerButtonTest, ShowAndHideKeepTheTitleAndImage) {
  auto perState = std::make_shared<SpinnerButton>(*env);
  perState->setTitle("Read");
  perState->setImage(ui::Image{"book"});
  auto configured = std::make_shared<SpinnerButton>(*env);
  configured->setConfiguration(ui::ButtonConfiguration{"Open", ui::Image{"book"}, {}, {}});
  for (auto* button : {perState.get(), configured.get()}) {
    const auto title = button->currentTitle();
    EXPECT_EQ(button->animationView().alpha(), 0);
    button->showSpinner(true);
    button->showSpinner(true);  // a second showing keeps the first one's title
    EXPECT_FALSE(button->currentTitle());
    EXPECT_FALSE(button->currentImage());
    EXPECT_FALSE(button->isUserInteractionEnabled());
    EXPECT_EQ(button->animationView().alpha(), 1);
    EXPECT_TRUE(button->animationView().isAnimationPlaying());
    EXPECT_TRUE(button->animationView().isLooping());
    // One hide undoes both showings, so showings are not counted.
    button->showSpinner(false);
    EXPECT_EQ(button->currentTitle(), title);
    EXPECT_EQ(button->currentImage(), ui::Image{"book"});
    EXPECT_TRUE(button->isUserInteractionEnabled());
    EXPECT_EQ(button->animationView().alpha(), 0);
    EXPECT_FALSE(button->animationView().isAnimationPlaying());
  }
  // Hiding restores what an earlier showing put aside, not what the button has now. Here nothing
  // was put aside, so the title is lost; a caller must show before it hides.
  auto fresh = std::make_shared<SpinnerButton>(*env);
  fresh->setTitle("Kept?");
  fresh->showSpinner(false);  // hiding without showing puts back nothing
  EXPECT_FALSE(fresh->currentTitle());
}

TEST_F(SpinnerButtonTest, TapsDoNothingWhileTheSpinnerShows) {
  auto controller = std::make_shared<ui::ViewController>(*env, "Holder");
  auto button = std::make_shared<SpinnerButton>(*env);
  // The sheet finds the button by this identifier when it is tapped by name.
  button->setIdentifier("spin");
  int taps = 0;
  button->addAction([&] { ++taps; });
  controller->view().addSubview(button);
  sheet->setRootViewController(controller);
  button->showSpinner(true);
  // The count decides, not the tap's result; the same tap is repeated once the spinner is gone to
  // show that the action was connected all along.
  sheet->tap("spin");
  EXPECT_EQ(taps, 0);
  button->showSpinner(false);
  sheet->tap("spin");
  EXPECT_EQ(taps, 1);
}

TEST_F(SpinnerButtonTest, DarkAppearanceGetsTheWhiteSpinner) {
  for (auto [style, name] : {std::pair{ui::UserInterfaceStyle::dark, "spinner-white"},
                             {ui::UserInterfaceStyle::light, "spinner-black"}}) {
    // The appearance is set before the button enters the sheet, and each style gets a new button,
    // so the animation found is the one picked for that style.
    sheet->setAppearance(style);
    auto controller = std::make_shared<ui::ViewController>(*env, "Holder");
    auto button = std::make_shared<SpinnerButton>(*env);
    controller->view().addSubview(button);
    sheet->setRootViewController(controller);
    EXPECT_EQ(button->animationView().animation()->name, name);
    // An unknown name clears the animation instead of keeping the previous one.
    button->setSpinnerAnimation("no such animation");
    EXPECT_FALSE(button->animationView().animation());
  }
}

TEST(GradientViewTest, DefaultsAndLayout) {
  auto view = std::make_shared<GradientView>();
  // The layer gets its colours and points during layout, so one pass is needed even to see the
  // defaults: blue to green, from top to bottom.
  view->layoutIfNeeded();
  EXPECT_EQ(view->gradientLayer().colors(), (std::vector<ui::Rgba>{{0, 0, 1, 1}, {0, 1, 0, 1}}));
  EXPECT_EQ(view->gradientLayer().startPoint(), (ui::Point{0.5, 0}));
  EXPECT_EQ(view->gradientLayer().endPoint(), (ui::Point{0.5, 1}));
  EXPECT_FALSE(view->gradientLayer().locations());

  // Together the four setters turn the gradient from vertical to horizontal, from (0, 0.5) to (1,
  // 0.5).
  view->setStartPointX(0);
  view->setEndPointX(1);
  view->setStartPointY(0.5);
  view->setEndPointY(0.5);
  view->setStartColor(ui::Rgba::white());
  // A setter stores its value and asks for layout; the layer keeps the old points until that
  // layout runs.
  EXPECT_TRUE(view->needsLayout());
  EXPECT_EQ(view->gradientLayer().startPoint(), (ui::Point{0.5, 0}));  // only at the next layout
  view->layoutIfNeeded();
  EXPECT_EQ(view->gradientLayer().startPoint(), (ui::Point{0, 0.5}));
  EXPECT_EQ(view->gradientLayer().endPoint(), (ui::Point{1, 0.5}));
  EXPECT_EQ(view->gradientLayer().colors()[0], ui::Rgba::white());
}

}  // namespace
}  // namespace lexora::save::testing
