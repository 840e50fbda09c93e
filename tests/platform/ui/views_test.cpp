#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/animation_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/layout.h"
#include "platform/ui/view.h"
#include "ui_fixture.h"

using namespace std::chrono_literals;

namespace lexora::platform::ui {
namespace {

const TraitCollection kLight{UserInterfaceStyle::light};
const TraitCollection kDark{UserInterfaceStyle::dark};
const TraitCollection kUnspecified{};

TEST(ColorTest, ResolvesByInterfaceStyle) {
  EXPECT_EQ(Color::label().resolved(kLight), Rgba::black());
  EXPECT_EQ(Color::label().resolved(kDark), Rgba::white());
  EXPECT_EQ(Color::label().resolved(kUnspecified), Rgba::black());  // system colours: unspecified is light
  EXPECT_EQ(Color::systemBackground().resolved(kDark), Rgba::black());

  // A provider of our own decides the unspecified style itself ("light, or else").
  const Color border = Color::dynamic([](const TraitCollection& t) {
    return t.userInterfaceStyle == UserInterfaceStyle::light ? Rgba::black(0.08) : Rgba::white(0.1);
  });
  EXPECT_EQ(border.resolved(kLight), Rgba::black(0.08));
  EXPECT_EQ(border.resolved(kUnspecified), Rgba::white(0.1));

  const Color faded = Color::label().withAlphaComponent(0.1);
  EXPECT_TRUE(faded.isDynamic());
  EXPECT_EQ(faded.resolved(kLight), Rgba::black(0.1));
  EXPECT_EQ(faded.resolved(kDark), Rgba::white(0.1));
  EXPECT_EQ(faded, Color::dynamic(Rgba::black(0.1), Rgba::white(0.1)));
  EXPECT_FALSE(faded == Color(Rgba::black(0.1)));
  EXPECT_EQ(toString(Rgba::black(0.08)), "rgba(0,0,0,0.08)");
}

TEST(ViewTest, HierarchyMovesViewsAndRefusesCycles) {
  auto a = std::make_shared<View>();
  auto b = std::make_shared<View>();
  auto child = std::make_shared<View>();
  a->addSubview(child);
  b->addSubview(child);  // moves
  EXPECT_TRUE(a->subviews().empty());
  EXPECT_EQ(child->superview(), b.get());
  EXPECT_THROW(child->addSubview(b), std::logic_error);
  EXPECT_THROW(b->addSubview(b), std::logic_error);

  auto front = std::make_shared<View>();
  b->addSubview(front);
  child->setIdentifier("same");
  front->setIdentifier("same");
  EXPECT_EQ(b->find("same"), front.get());  // the frontmost one
  child->removeFromSuperview();
  EXPECT_EQ(child->superview(), nullptr);
  EXPECT_EQ(b->subviews().size(), 1u);
  b.reset();
  EXPECT_EQ(front->superview(), nullptr);  // a destroyed superview lets go
}

TEST(ViewDeathTest, AViewMadeOrChangedOffTheMainLoopEndsADebugProcess) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { std::make_shared<View>(); }).join(), "called off the main run loop");
  const auto view = std::make_shared<View>();
  EXPECT_DEATH(std::thread([&] { view->setHidden(true); }).join(), "called off the main run loop");
#endif
}

TEST(ViewTest, TintComesFromTheNearestViewThatHasOne) {
  auto root = std::make_shared<View>();
  auto leaf = std::make_shared<View>();
  root->addSubview(leaf);
  EXPECT_EQ(leaf->tintColor(), Color::systemBlue());
  root->setTintColor(Color::label());
  EXPECT_EQ(leaf->tintColor(), Color::label());
}

TEST(LayoutTest, ConstraintsLiveInTheCommonAncestorAndLeaveWithTheirViews) {
  auto root = std::make_shared<View>();
  auto container = std::make_shared<View>();
  auto child = std::make_shared<View>();
  auto other = std::make_shared<View>();
  root->addSubview(container);
  root->addSubview(other);
  container->addSubview(child);

  auto pinned = edgeConstraints(*child, *container);
  makeConstraints(*child, pinned);
  EXPECT_FALSE(child->translatesAutoresizingMaskIntoConstraints());
  auto across = child->widthAnchor().equalTo(other->widthAnchor(), 0.5, 0);
  auto own = child->heightAnchor().lessThanOrEqualToConstant(30);
  Constraint::activate({across, own});
  EXPECT_EQ(pinned[0]->holder(), container.get());
  EXPECT_EQ(across->holder(), root.get());
  EXPECT_EQ(own->holder(), child.get());
  EXPECT_TRUE(child->fillsSuperview());

  auto stranger = std::make_shared<View>();
  EXPECT_THROW(stranger->topAnchor().equalTo(child->topAnchor())->setActive(true), LayoutError);

  // Taking the container out drops what ties its subtree to the rest, keeps what lies inside.
  container->removeFromSuperview();
  EXPECT_FALSE(across->isActive());
  EXPECT_TRUE(pinned[0]->isActive());
  EXPECT_TRUE(own->isActive());
  pinned[3]->setActive(false);
  EXPECT_FALSE(child->fillsSuperview());
}

TEST(LayoutTest, OnlyFourEqualZeroEdgesFillTheSuperview) {
  struct Case {
    const char* name;
    std::function<void(View&, View&)> constrain;
    bool fills;
  };
  const Case cases[] = {
      {"four edges", [](View& v, View& s) { Constraint::activate(edgeConstraints(v, s)); }, true},
      {"reversed order",
       [](View& v, View& s) {
         Constraint::activate({s.leadingAnchor().equalTo(v.leadingAnchor()), s.trailingAnchor().equalTo(v.trailingAnchor()),
                               s.topAnchor().equalTo(v.topAnchor()), s.bottomAnchor().equalTo(v.bottomAnchor())});
       },
       true},
      {"an inset",
       [](View& v, View& s) {
         auto c = edgeConstraints(v, s);
         c[2]->setConstant(8);
         Constraint::activate(c);
       },
       false},
      {"three edges",
       [](View& v, View& s) {
         auto c = edgeConstraints(v, s);
         c.pop_back();
         Constraint::activate(c);
       },
       false},
      {"at most", [](View& v, View& s) {
         auto c = edgeConstraints(v, s);
         c[0] = v.leadingAnchor().greaterThanOrEqualTo(s.leadingAnchor());
         Constraint::activate(c);
       },
       false},
  };
  for (const auto& c : cases) {
    auto superview = std::make_shared<View>();
    auto view = std::make_shared<View>();
    superview->addSubview(view);
    c.constrain(*view, *superview);
    EXPECT_EQ(view->fillsSuperview(), c.fills) << c.name;
  }
}

TEST(LayoutTest, LayoutGivesFillingViewsTheirSuperviewsBoundsAndCallsTheHook) {
  struct Counting : View {
    int passes = 0;
    void layoutSubviews() override {
      ++passes;
      View::layoutSubviews();
    }
  };
  auto root = std::make_shared<View>();
  auto filler = std::make_shared<Counting>();
  auto loose = std::make_shared<View>();
  root->addSubview(filler);
  filler->addSubview(loose);
  Constraint::activate(edgeConstraints(*filler, *root));
  root->setFrame({{0, 0}, {540, 620}});
  loose->layoutIfNeeded();  // lays out the whole hierarchy
  EXPECT_EQ(filler->frame(), (Rect{{0, 0}, {540, 620}}));
  EXPECT_EQ(loose->frame(), Rect{});
  const int passes = filler->passes;
  root->layoutIfNeeded();
  EXPECT_EQ(filler->passes, passes);  // nothing needed it
  filler->setNeedsLayout();
  root->layoutIfNeeded();
  EXPECT_EQ(filler->passes, passes + 1);
}

TEST(ControlTest, ButtonTitlesFallBackToNormalAndConfigurationWins) {
  auto button = std::make_shared<Button>();
  button->setTitle("Read now");
  button->setTitle("Wait", kDisabled);
  button->setImage(Image{"book"});
  EXPECT_EQ(button->currentTitle(), "Read now");
  button->setEnabled(false);
  EXPECT_EQ(button->currentTitle(), "Wait");
  EXPECT_EQ(button->currentImage(), Image{"book"});  // no disabled image: the normal one
  EXPECT_EQ(button->title(kSelected), "Read now");
  button->setTitle(std::nullopt, kDisabled);
  EXPECT_EQ(button->currentTitle(), "Read now");

  button->setConfiguration(ButtonConfiguration{"Configured", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(button->currentTitle(), "Configured");
  EXPECT_EQ(button->currentImage(), Image{"book"});
}

TEST(ControlTest, TargetsNeedTheirActionAndANullTargetGoesUpTheChain) {
  struct Screen : View {
    std::vector<std::string> calls;
    Screen() {
      declareAction("archiveTapped:", [this](Object* sender) { calls.push_back(sender != nullptr ? "archive" : "?"); });
      declareAction("closeTapped", [this] { calls.push_back("close"); });
    }
  };
  auto screen = std::make_shared<Screen>();
  auto button = std::make_shared<Button>();
  screen->addSubview(button);
  EXPECT_THROW(button->addTarget(screen.get(), "missingTapped"), std::logic_error);
  button->addTarget(screen.get(), "archiveTapped");  // the colon is not part of the name
  button->addTarget(nullptr, "closeTapped:");
  int callbacks = 0;
  button->addAction([&] { ++callbacks; });
  EXPECT_EQ(button->actionNames(), (std::vector<std::string>{"archiveTapped", "closeTapped"}));
  button->sendActions(ControlEvent::touchUpInside);
  EXPECT_EQ(screen->calls, (std::vector<std::string>{"archive", "close"}));
  EXPECT_EQ(callbacks, 1);
  button->sendActions(ControlEvent::valueChanged);
  EXPECT_EQ(callbacks, 1);
}

// A bar that makes its button, wires it to itself and constrains it in its constructor, as a view
// made in code does.
class Bar : public View {
 public:
  Bar() {
    declareAction("sendTapped", [this] { ++sent; });
    send->addTarget(this, "sendTapped");
    addSubview(send);
    makeConstraints(*send, {send->widthAnchor().equalToConstant(30),
                            send->trailingAnchor().equalTo(trailingAnchor(), -15)});
  }
  std::shared_ptr<Button> send = std::make_shared<Button>(ButtonType::custom);
  int sent = 0;
};

TEST(ControlTest, AViewCanWireAndConstrainItselfWhileItIsMade) {
  auto bar = std::make_shared<Bar>();
  ASSERT_EQ(bar->constraints().size(), 1u);  // the trailing edge, held by the bar
  EXPECT_EQ(bar->send->constraints().size(), 1u);  // the width, held by the button
  bar->send->sendActions(ControlEvent::touchUpInside);
  EXPECT_EQ(bar->sent, 1);

  // A target that is gone is skipped, not called.
  auto button = std::make_shared<Button>();
  {
    auto gone = std::make_shared<Bar>();
    button->addTarget(gone.get(), "sendTapped");
  }
  button->sendActions(ControlEvent::touchUpInside);
  auto constraint = bar->send->widthAnchor().equalTo(bar->widthAnchor());
  bar.reset();
  EXPECT_EQ(constraint->firstAnchor().view(), nullptr);
  EXPECT_THROW(constraint->setActive(true), LayoutError);
}

TEST(ControlTest, StackViewCustomSpacing) {
  auto stack = std::make_shared<StackView>();
  auto spinner = std::make_shared<View>();
  auto label = std::make_shared<Label>();
  stack->setSpacing(8);
  stack->addArrangedSubview(spinner);
  stack->addArrangedSubview(label);
  EXPECT_EQ(stack->subviews().size(), 2u);
  EXPECT_FALSE(stack->customSpacing(*spinner));
  stack->setCustomSpacing(20, *spinner);
  EXPECT_EQ(stack->customSpacing(*spinner), 20);
  EXPECT_EQ(stack->spacingAfter(*spinner), 20);
  EXPECT_EQ(stack->spacingAfter(*label), 8);
  stack->removeArrangedSubview(*label);
  EXPECT_EQ(stack->arrangedSubviews().size(), 1u);
  EXPECT_EQ(label->superview(), stack.get());
}

TEST(GradientLayerTest, DefaultsRunTopCentreToBottomCentre) {
  GradientLayer layer;
  EXPECT_EQ(layer.startPoint(), (Point{0.5, 0}));
  EXPECT_EQ(layer.endPoint(), (Point{0.5, 1}));
  EXPECT_FALSE(layer.locations());
  layer.setColors({Rgba{0, 0, 1, 1}, Rgba{0, 1, 0, 1}});
  EXPECT_EQ(layer.colors().size(), 2u);
}

class AnimationViewTest : public ::testing::Test {
 protected:
  UiWorld world;
  std::shared_ptr<AnimationView> view = std::make_shared<AnimationView>(world.loop);
  void SetUp() override {
    view->setAnimation(Animation{"status", 1.6, {"Check.Stroke 1.Color", "Check.Fill 1.Color", "Ring.Stroke 1.Color"}});
  }
};

TEST_F(AnimationViewTest, LoopsAStretchThenPlaysOnToTheEndOnTheRunLoopsClock) {
  std::vector<bool> completions;
  view->play(0.6, LoopMode::loop, [&](bool finished) { completions.push_back(finished); });
  EXPECT_TRUE(view->isAnimationPlaying());
  world.loop.runFor(480ms);  // 0.96 s is one pass of 0 → 0.6
  EXPECT_NEAR(view->currentProgress(), 0.3, 1e-9);
  world.loop.runFor(720ms);  // 1.2 s: a quarter into the second pass
  EXPECT_NEAR(view->currentProgress(), 0.15, 1e-9);
  EXPECT_NEAR(view->currentTime(), 0.24, 1e-9);
  EXPECT_TRUE(completions.empty());  // a loop completes only when cut short

  view->play(1.0, LoopMode::playOnce, [&](bool finished) { completions.push_back(finished); });
  EXPECT_EQ(completions, std::vector<bool>{false});
  ASSERT_TRUE(view->playingRange());
  EXPECT_NEAR(view->playingRange()->first, 0.15, 1e-9);
  EXPECT_EQ(view->playingRange()->second, 1.0);
  world.loop.runFor(1s);
  EXPECT_NEAR(view->currentTime(), 0.24 + 1.0, 1e-9);
  world.loop.runFor(360ms);  // 0.85 × 1.6 s = 1.36 s after it started
  EXPECT_EQ(completions, (std::vector<bool>{false, true}));
  EXPECT_FALSE(view->isAnimationPlaying());
  EXPECT_DOUBLE_EQ(view->currentProgress(), 1.0);
}

TEST_F(AnimationViewTest, StopPauseAndPlayWithoutAnAnimation) {
  view->play(1.0);
  world.loop.runFor(800ms);
  view->pause();
  EXPECT_NEAR(view->currentProgress(), 0.5, 1e-9);
  world.loop.runFor(1s);
  EXPECT_NEAR(view->currentProgress(), 0.5, 1e-9);
  view->stop();
  EXPECT_EQ(view->currentProgress(), 0);

  view->setLoopMode(LoopMode::loop);
  view->setCurrentProgress(0.5);
  view->play();  // loops the whole animation, from where it stands
  world.loop.runFor(1200ms);
  EXPECT_NEAR(view->currentProgress(), 0.25, 1e-9);

  std::vector<bool> completions;
  view->setAnimation(std::nullopt);
  view->play(1.0, std::nullopt, [&](bool finished) { completions.push_back(finished); });
  EXPECT_EQ(completions, std::vector<bool>{false});
  EXPECT_EQ(view->currentTime(), 0);
}

TEST_F(AnimationViewTest, ValueProvidersColourEveryMatchingKeypath) {
  EXPECT_TRUE(keypathMatches("**.Stroke 1.Color", "Check.Stroke 1.Color"));
  EXPECT_TRUE(keypathMatches("**.Stroke 1.Color", "Stroke 1.Color"));
  EXPECT_TRUE(keypathMatches("**.Stroke 1.Color", "Layer.Group.Stroke 1.Color"));
  EXPECT_FALSE(keypathMatches("**.Stroke 1.Color", "Check.Fill 1.Color"));
  EXPECT_TRUE(keypathMatches("*.Fill 1.Color", "Check.Fill 1.Color"));
  EXPECT_FALSE(keypathMatches("*.Fill 1.Color", "A.B.Fill 1.Color"));

  view->setValueProvider(Color(Rgba::white()), "**.Stroke 1.Color");
  view->setValueProvider(Color(Rgba::white()), "**.Fill 1.Color");
  for (const auto& path : view->animation()->colorKeypaths) EXPECT_EQ(view->colorAt(path), Rgba::white()) << path;
  view->setValueProvider(Color(Rgba::black()), "**.Stroke 1.Color");  // replaces the white one
  EXPECT_EQ(view->colorAt("Ring.Stroke 1.Color"), Rgba::black());
  EXPECT_EQ(view->colorAt("Check.Fill 1.Color"), Rgba::white());
  EXPECT_FALSE(view->colorAt("Check.Opacity"));
}

}  // namespace
}  // namespace lexora::platform::ui
