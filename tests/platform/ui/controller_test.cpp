/*
 * Checks how view controllers load their views from named interface resources, connect outlets and
 * actions, contain one another and receive trait changes. Asking for a view the first time runs
 * the registered build function, connects the outlets and then calls viewDidLoad. Screens append
 * each event to a log owned by the fixture, and most tests compare that log to prove the order of
 * calls. Later tests place a host and its child on a sheet to follow traits down the tree and
 * responders up it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/extension/extension_context.h"
#include "platform/ui/animation_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/view_controller.h"
#include "ui_fixture.h"

namespace lexora::platform::ui {
namespace {

// A screen with a label, a button and a constraint outlet; it logs what happens to it.
class StatusScreen : public ViewController {
 public:
  // The name also selects the interface resource, which is how one class can be loaded from a
  // broken resource or from none. The log is held by reference and must outlive the screen.
  explicit StatusScreen(const Environment& env, std::vector<std::string>& log, std::string name = "StatusScreen")
      : ViewController(env, std::move(name)), log_(log) {
    // The callback runs when the outlet is connected, before viewDidLoad, so it may already use
    // the object, as the one for the button does.
    declareOutlet("titleLabel", titleLabel, [this] { log_.push_back("titleLabel set"); });
    declareOutlet("archiveButton", archiveButton, [this] {
      log_.push_back("archiveButton set");
      archiveButton->layer().setCornerRadius(30);
    });
    declareOutlet("bottomConstraint", bottomConstraint);
    // The name ends in a colon here but not where the resource connects it. The tap test shows
    // that both forms lead to the same action.
    declareAction("archiveButtonTapped:", [this] { log_.push_back("archive"); });
  }

  Outlet<Label> titleLabel;
  Outlet<Button> archiveButton;
  Outlet<Constraint> bottomConstraint;

  // A null parent means the screen is leaving its container, and the log keeps the two directions
  // apart.
  void willMove(ViewController* parent) override { log_.push_back(parent ? "willMove parent" : "willMove none"); }
  void didMove(ViewController* parent) override { log_.push_back(parent ? "didMove parent" : "didMove none"); }

 protected:
  void viewDidLoad() override { log_.push_back("viewDidLoad"); }
  // Logs the old and the new style, so a test sees both that the call came and what each screen
  // believed before it. The new traits must already be in place when this runs.
  void traitCollectionDidChange(const TraitCollection& previous) override {
    log_.push_back(std::string(className()) + " traits " + toString(previous.userInterfaceStyle) + "->" +
                   toString(traitCollection().userInterfaceStyle));
  }

 private:
  std::vector<std::string>& log_;
};

// Assets are registered next to the interface that uses them, since asking the builder for an
// unknown one makes the load fail.
void registerStatusScreen(Resources& resources) {
  resources.addFont("CamphorW01-Medium");
  resources.addImage("Archive");
  resources.addColor("Accent", Color::label());
  // The build function is stored and runs when a screen's view is loaded, not during registration.
  resources.addInterface("StatusScreen", [](InterfaceBuilder& b) {
    View& root = b.root();
    // The name given to add serves twice: it becomes the view's identifier and names the outlet to
    // connect.
    auto title = b.add<Label>(root, "titleLabel");
    title->setText("Saving to Queue...");
    title->setFont(b.font("CamphorW01-Medium", 15));
    auto archive = b.add<Button>(root, "archiveButton");
    archive->setTitle("Archive");
    archive->setImage(b.image("Archive"));
    archive->setTintColor(b.color("Accent"));
    b.connectAction(*archive, "archiveButtonTapped");
    // A negative constant lifts the label's bottom edge 20 points above the bottom of the root
    // view.
    auto bottom = title->bottomAnchor().equalTo(root.bottomAnchor(), -20);
    b.activate({bottom});
    // A constraint is not a view and has no place in the tree, so its outlet is connected
    // explicitly. The name becomes its identifier too.
    b.connect("bottomConstraint", bottom);
  });
}

class ControllerTest : public ::testing::Test {
 protected:
  UiWorld world;
  std::vector<std::string> log;
  void SetUp() override { registerStatusScreen(world.resources); }
};

// Constructing the screen must load nothing; the first call of view does all of it, and a second
// returns the same view without new log entries.
TEST_F(ControllerTest, LoadsTheViewLazilyFromItsResourceAndConnectsOutletsBeforeViewDidLoad) {
  auto screen = std::make_shared<StatusScreen>(world.env, log);
  EXPECT_FALSE(screen->isViewLoaded());
  EXPECT_FALSE(screen->titleLabel);
  View& root = screen->view();
  // The callbacks follow the order in which the resource adds its views, and viewDidLoad comes
  // last.
  EXPECT_EQ(log, (std::vector<std::string>{"titleLabel set", "archiveButton set", "viewDidLoad"}));
  EXPECT_EQ(&screen->view(), &root);  // once
  EXPECT_EQ(screen->titleLabel->text(), "Saving to Queue...");
  EXPECT_EQ(screen->titleLabel->identifier(), "titleLabel");
  EXPECT_EQ(root.find("archiveButton"), screen->archiveButton.get());
  EXPECT_EQ(screen->archiveButton->layer().cornerRadius(), 30);
  EXPECT_EQ(screen->bottomConstraint->constant(), -20);
  EXPECT_EQ(screen->bottomConstraint->identifier(), "bottomConstraint");
  EXPECT_EQ(root.owningController(), screen.get());
  // Sending the event by hand runs the path of a real tap: from the button through the connected
  // name to the action declared by the screen.
  screen->archiveButton->sendActions(ControlEvent::touchUpInside);
  EXPECT_EQ(log.back(), "archive");
}

// Each case builds one kind of mismatch, and loading must throw an error that names it, rather
// than leave an outlet empty until it is used.
TEST_F(ControllerTest, AMismatchedResourceFailsLoudlyWhenTheViewLoads) {
  struct Case {
    const char* name;
    std::function<void(InterfaceBuilder&)> build;
    std::vector<std::string> messages;
  };
  // Satisfies all three outlets, so a case that starts with it fails only for the fault it adds.
  const auto complete = [](InterfaceBuilder& b) {
    auto title = b.add<Label>(b.root(), "titleLabel");
    b.add<Button>(b.root(), "archiveButton");
    auto bottom = title->bottomAnchor().equalTo(b.root().bottomAnchor());
    b.activate({bottom});
    b.connect("bottomConstraint", bottom);
  };
  const Case cases[] = {
      {"an outlet the screen lacks",
       [&](InterfaceBuilder& b) {
         complete(b);
         b.add<Label>(b.root(), "subtitleLabel");
       },
       {"interface of Broken", "outlet 'subtitleLabel' is not an outlet of Broken"}},
      {"an unconnected outlet",
       [&](InterfaceBuilder& b) { b.add<Label>(b.root(), "titleLabel"); },
       {"outlet 'archiveButton' is not connected", "outlet 'bottomConstraint' is not connected"}},
      {"the wrong class",
       [&](InterfaceBuilder& b) {
         complete(b);
         b.connect("titleLabel", std::make_shared<Button>());
       },
       {"outlet 'titleLabel' cannot hold the UIButton"}},
      {"a missing action",
       [&](InterfaceBuilder& b) {
         complete(b);
         b.connectAction(*b.add<Button>(b.root()), "readNowButtonTapped");
       },
       {"action 'readNowButtonTapped' is not an action of Broken"}},
      {"missing assets",
       [&](InterfaceBuilder& b) {
         complete(b);
         // Four assets are missing, and all four must appear in one error. The builder therefore
         // carries on after a missing asset and reports at the end.
         b.image("Bracket");
         b.color("Tags Caret");
         b.font("CamphorW01-Bold", 12);
         b.animation("spinner-white");
       },
       {"no image asset 'Bracket'", "no colour asset 'Tags Caret'", "no font asset 'CamphorW01-Bold'",
        "no animation asset 'spinner-white'"}},
      {"a custom view that requires a missing asset",
       [&](InterfaceBuilder& b) {
         complete(b);
         // Here the asset is requested from the resources and not through the builder, but the
         // failure must still reach the caller as a ResourceError.
         auto spinner = b.add<AnimationView>(b.root());
         spinner->setAnimation(b.environment().resources.requireAnimation("spinner-black"));
       },
       {"no animation asset 'spinner-black'"}},
      {"a constraint without a common ancestor",
       [&](InterfaceBuilder& b) {
         complete(b);
         // This view is never added to the tree, so the constraint would tie together two views
         // with no shared superview.
         auto loose = std::make_shared<View>();
         b.activate({loose->topAnchor().equalTo(b.root().topAnchor())});
       },
       {"has no common ancestor"}},
  };
  for (const auto& c : cases) {
    // Registers the same name in each round, and the new build function takes the place of the
    // last.
    world.resources.addInterface("Broken", c.build);
    auto screen = std::make_shared<StatusScreen>(world.env, log, "Broken");
    try {
      screen->view();
      // Reached only if loading did not throw, which is the failure this loop looks for.
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const ResourceError& e) {
      // Looks for parts of the text, as the error may hold other messages around the expected
      // ones.
      for (const auto& m : c.messages) EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << c.name << ": " << e.what();
    }
    // A failed load must leave the controller without a view, not with a half-connected one.
    EXPECT_FALSE(screen->isViewLoaded()) << c.name;
    // Searches the log instead of comparing it whole, because outlets may have been connected, and
    // logged, before the fault was found.
    EXPECT_EQ(std::find(log.begin(), log.end(), "viewDidLoad"), log.end()) << c.name;
  }
}

// A missing resource is acceptable for a controller that needs nothing from it, which then gets an
// empty view. With outlets declared, the same absence is an error.
TEST_F(ControllerTest, WithoutAResourceAControllerGetsAPlainViewUnlessItDeclaresOutlets) {
  auto plain = std::make_shared<ViewController>(world.env, "ActionScreen");
  EXPECT_EQ(plain->view().subviews().size(), 0u);
  auto needy = std::make_shared<StatusScreen>(world.env, log, "NoResourceScreen");
  EXPECT_THROW(needy->view(), ResourceError);
  EXPECT_THROW(needy->titleLabel->text(), std::logic_error);  // using a loose outlet says so
}

// The duties are split: addChild calls willMove with the parent and removeFromParent calls didMove
// with null, while the caller makes the other two calls once the view is in place or about to go.
TEST_F(ControllerTest, ContainmentCallsWillMoveAndDidMoveAsThePhoneDoes) {
  auto parent = std::make_shared<ViewController>(world.env, "Parent");
  auto child = std::make_shared<StatusScreen>(world.env, log);
  parent->addChild(child);
  EXPECT_EQ(child->parent(), parent.get());
  EXPECT_EQ(parent->children().size(), 1u);
  // The view is passed on as shared ownership. The shared pointer it yields has a base type and is
  // cast back to View.
  parent->view().addSubview(std::static_pointer_cast<View>(child->view().shared_from_this()));
  child->didMove(parent.get());
  child->willMove(nullptr);
  child->view().removeFromSuperview();
  child->removeFromParent();
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_TRUE(parent->children().empty());
  EXPECT_EQ(log, (std::vector<std::string>{"willMove parent", "titleLabel set", "archiveButton set", "viewDidLoad",
                                           "didMove parent", "willMove none", "didMove none"}));
}

// The context is set on the parent before the child joins, and the child still finds it, so the
// lookup goes through the parent when asked. With neither parent nor own context the answer is
// null.
TEST_F(ControllerTest, ExtensionContextComesFromTheParentWhenNotItsOwn) {
  auto root = std::make_shared<ViewController>(world.env, "Root");
  auto child = std::make_shared<ViewController>(world.env, "Child");
  auto context = std::make_shared<extension::ExtensionContext>();
  EXPECT_EQ(child->extensionContext(), nullptr);
  root->setExtensionContext(context);
  root->addChild(child);
  EXPECT_EQ(child->extensionContext(), context);
}

// A parent that embeds a child over its whole view.
class HostScreen : public ViewController {
 public:
  HostScreen(const Environment& env, std::vector<std::string>& log) : ViewController(env, "HostScreen"), log_(log) {}
  std::shared_ptr<StatusScreen> child;

  // The order matters: the child's view must be under the host's view before constraints tie the
  // two, because they need a common ancestor. The closing didMove tells the child that the move is
  // complete.
  void embed() {
    child = std::make_shared<StatusScreen>(environment(), log_);
    addChild(child);
    view().addSubview(std::static_pointer_cast<View>(child->view().shared_from_this()));
    makeConstraints(child->view(), edgeConstraints(child->view(), view()));
    child->didMove(this);
  }

 protected:
  void traitCollectionDidChange(const TraitCollection& previous) override {
    log_.push_back(std::string("HostScreen traits ") + toString(previous.userInterfaceStyle) + "->" +
                   toString(traitCollection().userInterfaceStyle));
  }

 private:
  std::vector<std::string>& log_;
};

TEST_F(ControllerTest, TraitsReachEveryScreenOnTheSheetParentsFirst) {
  Sheet sheet(world.env, world.application);
  sheet.setAppearance(UserInterfaceStyle::dark);
  auto host = std::make_shared<HostScreen>(world.env, log);
  host->view();
  host->embed();  // before the host is on screen: nothing yet
  // Drops the entries from loading and embedding, so the next comparison sees trait changes alone.
  log.clear();
  // Going on screen is what brings the sheet's style to the controllers. Both start from
  // unspecified, and the host hears of it before its child.
  sheet.setRootViewController(host);
  EXPECT_EQ(log, (std::vector<std::string>{"HostScreen traits unspecified->dark",
                                           "StatusScreen traits unspecified->dark"}));
  log.clear();
  sheet.setAppearance(UserInterfaceStyle::light);
  sheet.setAppearance(UserInterfaceStyle::light);  // no change, no call
  EXPECT_EQ(log, (std::vector<std::string>{"HostScreen traits dark->light", "StatusScreen traits dark->light"}));
  EXPECT_EQ(host->child->traitCollection().userInterfaceStyle, UserInterfaceStyle::light);

  // A child taken off and put back in the same appearance hears nothing new; a new one does.
  log.clear();
  // Keeps the first child alive while it is taken off, since embed later overwrites the host's
  // pointer to it.
  auto old = host->child;
  old->view().removeFromSuperview();
  // No willMove with null was sent by hand, so the log shows just the didMove from this call.
  old->removeFromParent();
  sheet.setAppearance(UserInterfaceStyle::dark);
  // The host is already on screen, so the new child gets its traits as soon as its view is added:
  // after viewDidLoad and before didMove. The removed child must not log the change to dark.
  host->embed();
  EXPECT_EQ(log, (std::vector<std::string>{"didMove none", "HostScreen traits light->dark", "willMove parent",
                                           "titleLabel set", "archiveButton set", "viewDidLoad",
                                           "StatusScreen traits unspecified->dark", "didMove parent"}));
}

// A view passes on to its controller if it is that controller's root view, otherwise to its
// superview. The controller passes on to the superview of its root view, which is how the chain
// climbs from the child's screen into the host's and on to the window and the application.
TEST_F(ControllerTest, TheResponderChainRunsFromViewToApplication) {
  Sheet sheet(world.env, world.application);
  auto host = std::make_shared<HostScreen>(world.env, log);
  sheet.setRootViewController(host);
  host->embed();
  std::vector<std::string> chain;
  // Ends at the first responder with no next one, so the comparison also shows that nothing
  // follows the application.
  for (Responder* r = host->child->titleLabel.get(); r != nullptr; r = r->nextResponder()) {
    chain.emplace_back(r->className());
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"UILabel", "UIView", "StatusScreen", "UIView", "HostScreen", "UIWindow",
                                             "UIApplication"}));
}

}  // namespace
}  // namespace lexora::platform::ui
