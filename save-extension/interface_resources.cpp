/*
 * Registers the save extension's animations, fonts, images and colours by name, together with the
 * functions that build its two screens. Each builder fills the root view it is given, looks assets
 * up by those same names, and ties views to outlets and actions by string. A renamed asset, outlet
 * or action must therefore change on both sides, and the compiler does not notice a mismatch.
 */
#include "save-extension/interface_resources.h"

#include <memory>

#include "platform/ui/animation_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/layout.h"
#include "save-extension/edit_screen_resources.h"
#include "save-extension/gradient_view.h"
#include "save-extension/spinner_button.h"

namespace lexora::save {

namespace ui = platform::ui;

namespace {

// For a label placed straight in its parent by constraints. Labels inside a stack are made with
// make() and addArrangedSubview() instead, so that the stack lays them out.
std::shared_ptr<ui::Label> addLabel(ui::InterfaceBuilder& b, ui::View& parent, const char* outlet, const char* text,
                                    const char* font, double size) {
  auto label = b.add<ui::Label>(parent, outlet);
  label->setText(text);
  label->setFont(b.font(font, size));
  return label;
}

// Buttons stand in the row in the order of the calls. The action is given as a string, and a colon
// at its end is part of the name.
std::shared_ptr<ui::Button> addButton(ui::InterfaceBuilder& b, ui::StackView& row, const char* outlet,
                                      const char* title, const char* image, const char* action) {
  auto button = b.make<ui::Button>();
  row.addArrangedSubview(button);
  b.connect(outlet, button);
  button->setTitle(title);
  button->setImage(b.image(image));
  b.connectAction(*button, action);
  return button;
}

void buildSaveScreen(ui::InterfaceBuilder& b) {
  ui::View& root = b.root();
  auto gradient = b.add<GradientView>(root);
  gradient->setIdentifier("backgroundGradient");
  // The gradient fills the whole screen as a backdrop, so it must not take touches meant for the
  // controls.
  gradient->setUserInteractionEnabled(false);
  gradient->setStartColor(b.color("Sheet Gradient Top"));
  gradient->setEndColor(b.color("Sheet Gradient Bottom"));
  ui::makeConstraints(*gradient, ui::edgeConstraints(*gradient, root));

  auto status = b.make<ui::StackView>();
  root.addSubview(status);
  b.connect("statusStackView", status);
  status->setAxis(ui::Axis::vertical);
  status->setAlignment(ui::StackAlignment::center);
  status->setSpacing(8);
  auto spinner = b.make<ui::AnimationView>();
  status->addArrangedSubview(spinner);
  b.connect("spinnerView", spinner);
  spinner->setAnimation(b.animation(kStatusAnimation));
  // Both labels join the stack after the spinner, which makes the arranged order spinner, title,
  // description.
  for (const char* name : {"titleLabel", "descriptionLabel"}) {
    auto label = b.make<ui::Label>();
    status->addArrangedSubview(label);
    b.connect(name, label);
  }
  // Index 0 is the spinner, so the labels are 1 and 2. The static_cast checks nothing: a view
  // inserted before them must shift these indexes too.
  auto& title = static_cast<ui::Label&>(*status->arrangedSubviews()[1]);
  title.setText("Saving to Queue...");
  title.setFont(b.font("CamphorW01-Bold", 22));
  title.setNumberOfLines(3);
  auto& description = static_cast<ui::Label&>(*status->arrangedSubviews()[2]);
  description.setText("Your item is on its way to your queue.");
  description.setFont(b.font("CamphorW01-Medium", 15));
  description.setTextColor(b.color("Secondary Text"));
  // Only the status block is tied to the top of the screen. Everything below hangs from the bottom
  // of the part above it, so a title that wraps to more lines pushes the buttons down instead of
  // overlapping them.
  ui::makeConstraints(*status, {status->centerXAnchor().equalTo(root.centerXAnchor()),
                                status->topAnchor().equalTo(root.topAnchor(), 80)});
  ui::makeConstraints(*spinner, {spinner->widthAnchor().equalToConstant(120),
                                 spinner->heightAnchor().equalToConstant(120)});

  auto buttons = b.add<ui::StackView>(root);
  buttons->setIdentifier("editButtons");
  buttons->setAxis(ui::Axis::horizontal);
  buttons->setDistribution(ui::StackDistribution::fillEqually);
  buttons->setSpacing(12);
  addButton(b, *buttons, "archiveButton", "Archive", "archivebox", "archiveButtonTapped:");
  addButton(b, *buttons, "addTagsButton", "Add Tags", "tag", "addTagsButtonTapped");
  addButton(b, *buttons, "takeNoteButton", "Take Note", "note.text", "takeNoteButtonTapped:");
  // The trailing constant is negative because the row ends inside the root's edge. On a root 390
  // wide the row gets 350; less two gaps of 12, each of the three buttons is about 108.7 wide.
  ui::makeConstraints(*buttons, {buttons->leadingAnchor().equalTo(root.leadingAnchor(), 20),
                                 buttons->trailingAnchor().equalTo(root.trailingAnchor(), -20),
                                 buttons->heightAnchor().equalToConstant(60),
                                 buttons->topAnchor().equalTo(status->bottomAnchor(), 40)});

  auto readNow = b.add<SpinnerButton>(root, "readNowButton");
  readNow->setImage(b.image("book"));
  b.connectAction(*readNow, "readNowButtonTapped");
  // The button carries just an image; its words are a separate label beneath it, and that label
  // has no action of its own.
  auto readNowLabel = addLabel(b, root, "readNowLabel", "Read Now", "CamphorW01-Medium", 13);
  // From the top of the button row to the top of this label is 60 + 24 + 60 + 6 = 150, whatever
  // the height of the status block.
  ui::makeConstraints(*readNow, {readNow->widthAnchor().equalToConstant(60),
                                 readNow->heightAnchor().equalToConstant(60),
                                 readNow->centerXAnchor().equalTo(root.centerXAnchor()),
                                 readNow->topAnchor().equalTo(buttons->bottomAnchor(), 24)});
  ui::makeConstraints(*readNowLabel, {readNowLabel->centerXAnchor().equalTo(root.centerXAnchor()),
                                      readNowLabel->topAnchor().equalTo(readNow->bottomAnchor(), 6)});
}

// Views here get identifiers but no outlets, so code that needs one has to find it by its
// identifier. The close action is the screen's one connection.
void buildSignedOutScreen(ui::InterfaceBuilder& b) {
  ui::View& root = b.root();
  auto stack = b.add<ui::StackView>(root);
  stack->setAxis(ui::Axis::vertical);
  stack->setAlignment(ui::StackAlignment::center);
  stack->setSpacing(12);
  auto image = b.make<ui::ImageView>();
  image->setImage(b.image("person.crop.circle"));
  stack->addArrangedSubview(image);
  auto title = b.make<ui::Label>();
  title->setIdentifier("titleLabel");
  title->setText("You're signed out");
  title->setFont(b.font("CamphorW01-Bold", 22));
  stack->addArrangedSubview(title);
  auto message = b.make<ui::Label>();
  message->setIdentifier("messageLabel");
  message->setText("Open the Lexora app and sign in, then share again to save to your queue.");
  message->setFont(b.font("CamphorW01-Medium", 15));
  message->setTextColor(b.color("Secondary Text"));
  // Zero means no limit on lines, so the message can wrap as far as it needs.
  message->setNumberOfLines(0);
  stack->addArrangedSubview(message);
  auto close = b.make<ui::Button>();
  close->setIdentifier("closeButton");
  close->setTitle("Close");
  close->setImage(b.image("xmark"));
  b.connectAction(*close, "closeTapped");
  stack->addArrangedSubview(close);
  // As the stack is centred, a minimum on the leading side holds on the trailing side too: on a
  // root 390 wide it is at most 342 wide.
  ui::makeConstraints(*stack, {stack->centerXAnchor().equalTo(root.centerXAnchor()),
                               stack->centerYAnchor().equalTo(root.centerYAnchor()),
                               stack->leadingAnchor().greaterThanOrEqualTo(root.leadingAnchor(), 24)});
}

}  // namespace

void registerSaveExtensionResources(ui::Resources& resources) {
  // The fields are the name, the length in seconds and the key paths of the colours that can be
  // replaced.
  resources.addAnimation({kStatusAnimation, 1.6,
                          {"Circle.Stroke 1.Color", "Check.Stroke 1.Color", "Check.Fill 1.Color"}});
  resources.addAnimation({kSpinnerBlack, 1.0, {"Spinner.Stroke 1.Color"}});
  resources.addAnimation({kSpinnerWhite, 1.0, {"Spinner.Stroke 1.Color"}});
  for (const char* font : {"CamphorW01-Medium", "CamphorW01-Bold"}) resources.addFont(font);
  // These are the images the two builders ask for; a new b.image() name has to be added here as
  // well.
  for (const char* image : {"archivebox", "tag", "note.text", "book", "xmark", "person.crop.circle"}) {
    resources.addImage(image);
  }
  // Components run from 0 to 1, so 28 becomes about 0.11. The ".0" matters: the integer division
  // 28 / 255 would give 0.
  resources.addColor("Sheet Gradient Top", ui::Color::dynamic(ui::Rgba::white(), ui::Rgba{28 / 255.0, 28 / 255.0, 30 / 255.0, 1}));
  resources.addColor("Sheet Gradient Bottom",
                     ui::Color::dynamic(ui::Rgba{242 / 255.0, 242 / 255.0, 247 / 255.0, 1}, ui::Rgba::black()));
  resources.addColor("Secondary Text", ui::Color::dynamic(ui::Rgba::black(0.6), ui::Rgba::white(0.6)));
  // The builders are handed over as functions, not called here, so registering creates no views.
  resources.addInterface("DoneViewController", buildSaveScreen);
  resources.addInterface("EmptyStateViewController", buildSignedOutScreen);
  // The edit screen's resources come along, so one call registers the whole extension.
  registerEditScreenResources(resources);
}

}  // namespace lexora::save
