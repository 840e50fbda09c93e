/*
 * Fills a resource registry with what the two editing screens are built from. Plain assets go in
 * first: colours from one constant table, then fonts and images by name. Each screen is registered
 * as a name with a builder callback that makes the views, constrains them and connects outlets and
 * actions by string. The callbacks capture nothing, so they do not depend on the registering
 * call's locals. Names are the only link between assets, layouts and controllers, so a renamed
 * string must change on both sides.
 */
#include "save-extension/edit_screen_resources.h"

#include "platform/ui/layout.h"
#include "platform/ui/tags.h"
#include "platform/ui/text.h"

namespace lexora::save {
namespace {

namespace ui = platform::ui;
namespace graphics = platform::graphics;

// The sheet's assets resolve the unspecified style (a view outside a sheet) as light.
constexpr ui::Rgba rgb(int red, int green, int blue) { return {red / 255.0, green / 255.0, blue / 255.0, 1}; }
constexpr auto kLight = ui::UserInterfaceStyle::light;
// Each row gives the asset's name, its light colour, its dark colour and the style used when none
// is specified. The overlay rows swap black for white, so a faint border or placeholder contrasts
// with either background.
constexpr graphics::ColorAsset kColorAssets[] = {
    {"Tags Caret", rgb(0xE0, 0x5A, 0x2B), rgb(0xFF, 0x7A, 0x4A), kLight},
    {"Tags List Background", rgb(0xF4, 0xF4, 0xF5), rgb(0x2A, 0x2A, 0x2E), kLight},
    {"Tags List Border", ui::Rgba::black(0.08), ui::Rgba::white(0.1), kLight},
    {"Tags Tag Background", rgb(0x1F, 0x1F, 0x22), rgb(0xE8, 0xE8, 0xEA), kLight},
    {"Tags Tag Selected Background", rgb(0xE0, 0x5A, 0x2B), rgb(0xFF, 0x7A, 0x4A), kLight},
    {"Tags Tag Text", rgb(0x1F, 0x1F, 0x22), rgb(0xF4, 0xF4, 0xF5), kLight},
    {"Tags Text Background", rgb(0xF4, 0xF4, 0xF5), rgb(0x1C, 0x1C, 0x1E), kLight},
    {"Tags Text Placeholder", ui::Rgba::black(0.4), ui::Rgba::white(0.4), kLight},
};

void addColors(ui::Resources& r) {
  for (const auto& asset : kColorAssets) r.addColor(std::string(asset.name), ui::Color::dynamic(asset.color()));
}

void addAddTagsInterface(ui::Resources& resources) {
  resources.addInterface("AddTagsViewController", [](ui::InterfaceBuilder& b) {
    ui::View& root = b.root();
    auto field = b.add<ui::TagField>(root, "tagsField");
    auto done = b.add<ui::Button>(root);
    done->setTitle("Done");
    done->setTitleColor(b.color("Tags Caret"));
    b.connectAction(*done, "doneTapped");
    auto scroll = b.add<ui::ScrollView>(root, "tagsScrollView");
    auto container = b.add<ui::View>(*scroll, "tagsListContainerView");
    auto list = b.add<ui::TagListView>(*container, "tagsListView");

    ui::makeConstraints(*field, {
                                    field->topAnchor().equalTo(root.topAnchor(), 16),
                                    field->leadingAnchor().equalTo(root.leadingAnchor(), 16),
                                    field->heightAnchor().greaterThanOrEqualToConstant(40),
                                });
    // The field has no trailing constraint of its own, so this chain sets its width. In a root 390
    // wide with a button 50 wide, the button spans 324 to 374 and the field ends at 312. Trailing
    // constants are negative because they move inward.
    ui::makeConstraints(*done, {
                                   done->leadingAnchor().equalTo(field->trailingAnchor(), 12),
                                   done->trailingAnchor().equalTo(root.trailingAnchor(), -16),
                                   done->centerYAnchor().equalTo(field->centerYAnchor()),
                               });
    // Written from the root's side so that a larger constant lifts the scroll view: with a root
    // 600 high, 20 puts its bottom at 580. The constraint is kept in a variable because the same
    // object is activated and connected as an outlet.
    auto bottom = root.bottomAnchor().equalTo(scroll->bottomAnchor(), 20);
    ui::makeConstraints(*scroll, {
                                     scroll->topAnchor().equalTo(field->bottomAnchor(), 16),
                                     scroll->leadingAnchor().equalTo(root.leadingAnchor()),
                                     scroll->trailingAnchor().equalTo(root.trailingAnchor()),
                                     bottom,
                                 });
    b.connect("tagsListViewBottomConstraint", bottom);
    ui::makeConstraints(*container, ui::edgeConstraints(*container, *scroll));
    ui::makeConstraints(*list, ui::edgeConstraints(*list, *container));
  });
}

void addNoteInterface(ui::Resources& resources) {
  resources.addInterface("ArticleNoteViewController", [](ui::InterfaceBuilder& b) {
    ui::View& root = b.root();
    auto close = b.add<ui::Button>(root);
    close->setTitle("Close");
    b.connectAction(*close, "closeButtonTapped");
    auto stack = b.add<ui::StackView>(root);
    stack->setAxis(ui::Axis::vertical);
    // Made without a parent, since the stack takes it in as an arranged subview; its outlet is
    // therefore connected by hand.
    auto text = b.make<ui::TextView>();
    text->setFont(b.font("CamphorW01-Medium", 17));
    text->setTextColor(ui::Color::label());
    stack->addArrangedSubview(text);
    b.connect("textView", text);

    ui::makeConstraints(*close, {
                                    close->topAnchor().equalTo(root.topAnchor(), 16),
                                    close->leadingAnchor().equalTo(root.leadingAnchor(), 16),
                                });
    // An inequality, because the text view's fixed height already decides how tall the stack is.
    // In a root 600 high the stack may end anywhere down to 584; an equality would compete with
    // that height.
    auto bottom = root.bottomAnchor().greaterThanOrEqualTo(stack->bottomAnchor(), 16);
    ui::makeConstraints(*stack, {
                                    stack->topAnchor().equalTo(close->bottomAnchor(), 12),
                                    stack->leadingAnchor().equalTo(root.leadingAnchor(), 16),
                                    stack->trailingAnchor().equalTo(root.trailingAnchor(), -16),
                                    bottom,
                                });
    b.connect("stackViewBottomConstraint", bottom);
    auto height = text->heightAnchor().equalToConstant(40);
    ui::makeConstraints(*text, {height});
    b.connect("textViewHeightConstraint", height);
  });
}

}  // namespace

void registerEditScreenResources(ui::Resources& resources) {
  addColors(resources);
  resources.addFont("CamphorW01-Medium");
  resources.addFont("CamphorW01-Bold");
  for (const char* image : {"Bracket", "Hashtab", "Send Active", "Send Inactive"}) resources.addImage(image);
  addAddTagsInterface(resources);
  addNoteInterface(resources);
}

}  // namespace lexora::save
