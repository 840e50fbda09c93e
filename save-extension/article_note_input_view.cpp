/*
 * Builds a bar of three buttons, bracket, tag and send, under a thin line. The constructor
 * declares the actions and then has setupViews() assemble the hierarchy and constraints; the
 * button stack and the two icon buttons are made when first asked for. A tap travels from the
 * button through its declared action name to the callback the owner has set.
 */
#include "save-extension/article_note_input_view.h"

#include "platform/ui/layout.h"
#include "platform/ui/resources.h"

namespace lexora::save {

ArticleNoteInputView::ArticleNoteInputView(const ui::Environment& environment)
    : environment_(environment),
      lineView_(std::make_shared<ui::View>()),
      sendButton_(std::make_shared<ui::Button>(ui::ButtonType::custom)),
      backgroundView_(std::make_shared<ui::View>()) {
  // Each callback is read at the moment of the tap, so the owner may set or replace it after
  // construction; an unset one makes the tap do nothing.
  declareAction("sendTapped", [this] {
    if (sendAction) sendAction();
  });
  declareAction("tagTapped", [this] {
    if (addTagAction) addTagAction();
  });
  declareAction("bracketTapped", [this] {
    if (addBracketAction) addBracketAction();
  });
  // Runs last, since it lays out the views made above and wires buttons to the declared names.
  setupViews();
}

ui::StackView& ArticleNoteInputView::buttonStackView() {
  // Configured only on the first call; later calls return the same stack.
  if (!buttonStackView_) {
    buttonStackView_ = std::make_shared<ui::StackView>();
    buttonStackView_->setAxis(ui::Axis::horizontal);
    buttonStackView_->setDistribution(ui::StackDistribution::fill);
    buttonStackView_->setAlignment(ui::StackAlignment::center);
    buttonStackView_->setSpacing(10);
  }
  return *buttonStackView_;
}

ui::Button& ArticleNoteInputView::tagButton() {
  if (!tagButton_) tagButton_ = makeIconButton("Hashtab", "tagTapped");
  return *tagButton_;
}

ui::Button& ArticleNoteInputView::bracketButton() {
  if (!bracketButton_) bracketButton_ = makeIconButton("Bracket", "bracketTapped");
  return *bracketButton_;
}

// The action string has to match a name given to declareAction() in the constructor. Constraints
// fix the button at 30 x 30, whatever the image's own size.
std::shared_ptr<ui::Button> ArticleNoteInputView::makeIconButton(const char* image, const char* action) {
  auto button = std::make_shared<ui::Button>(ui::ButtonType::custom);
  button->setImage(environment_.resources.requireImage(image));
  button->setTintColor(secondaryIconColor());
  ui::makeConstraints(*button, {button->widthAnchor().equalToConstant(30), button->heightAnchor().equalToConstant(30)});
  button->addTarget(this, action);
  return button;
}

void ArticleNoteInputView::setupViews() {
  addSubview(backgroundView_);
  backgroundView_->addSubview(lineView_);
  ui::StackView& stack = buttonStackView();
  backgroundView_->addSubview(std::static_pointer_cast<ui::View>(stack.shared_from_this()));

  // Kept by reference for the spacing call below; the arranged order is bracket, tag, send.
  ui::Button& tag = tagButton();
  stack.addArrangedSubview(std::static_pointer_cast<ui::View>(bracketButton().shared_from_this()));
  stack.addArrangedSubview(std::static_pointer_cast<ui::View>(tag.shared_from_this()));
  stack.addArrangedSubview(sendButton_);
  // Leaves 15 points between tag and send, while bracket and tag keep the stack's 10.
  stack.setCustomSpacing(15, tag);

  setClipsToBounds(false);
  setBackgroundColor(ui::Color::systemBackground());
  lineView_->setBackgroundColor(lineColor());
  backgroundView_->setBackgroundColor(backgroundColor());

  sendButton_->setImage(environment_.resources.requireImage("Send Active"), ui::kNormal);
  sendButton_->setImage(environment_.resources.requireImage("Send Inactive"), ui::kDisabled);
  sendButton_->addTarget(this, "sendTapped");

  // The background ends at the safe area, while this view's own colour goes on to its bottom edge.
  // With a bottom inset of 34, the background's minimum of 50 makes the bar at least 84 high.
  ui::View& background = *backgroundView_;
  ui::makeConstraints(background, {
                                      background.leadingAnchor().equalTo(leadingAnchor()),
                                      background.trailingAnchor().equalTo(trailingAnchor()),
                                      background.topAnchor().equalTo(topAnchor()),
                                      background.heightAnchor().greaterThanOrEqualToConstant(50),
                                      background.bottomAnchor().equalTo(safeAreaLayoutGuide().bottomAnchor()),
                                  });
  ui::View& line = *lineView_;
  ui::makeConstraints(line, {
                                line.leadingAnchor().equalTo(background.leadingAnchor()),
                                line.trailingAnchor().equalTo(background.trailingAnchor()),
                                line.topAnchor().equalTo(background.topAnchor()),
                                line.heightAnchor().equalToConstant(0.5),
                            });
  // No leading constraint: the stack takes its width from the buttons and stays 15 points inside
  // the trailing edge.
  ui::makeConstraints(stack, {
                                 stack.topAnchor().equalTo(background.topAnchor()),
                                 stack.bottomAnchor().equalTo(background.bottomAnchor()),
                                 stack.trailingAnchor().equalTo(background.trailingAnchor(), -15),
                             });
  ui::makeConstraints(*sendButton_, {
                                        sendButton_->widthAnchor().equalToConstant(30),
                                        sendButton_->heightAnchor().equalToConstant(35),
                                    });
  ui::makeConstraints(*this, {heightAnchor().greaterThanOrEqualToConstant(50)});
}

}  // namespace lexora::save
