/*
 * Stores gradient settings and applies them to the layer in one layout pass. Setters only record a
 * value and request layout, so a getter can be ahead of what the layer shows until that pass runs.
 */
#include "save-extension/gradient_view.h"

#include <memory>
#include <utility>

namespace lexora::save {

namespace ui = platform::ui;

GradientView::GradientView() : View(std::make_unique<ui::GradientLayer>()) {}

// The unchecked cast holds because the constructor gives the base view a GradientLayer; changing
// the layer made there would make this cast undefined behaviour.
ui::GradientLayer& GradientView::gradientLayer() const { return static_cast<ui::GradientLayer&>(layer()); }

void GradientView::setStartColor(ui::Color color) {
  startColor_ = std::move(color);
  setNeedsLayout();
}

void GradientView::setEndColor(ui::Color color) {
  endColor_ = std::move(color);
  setNeedsLayout();
}

void GradientView::setStartPointX(double x) {
  startPointX_ = x;
  setNeedsLayout();
}

void GradientView::setStartPointY(double y) {
  startPointY_ = y;
  setNeedsLayout();
}

void GradientView::setEndPointX(double x) {
  endPointX_ = x;
  setNeedsLayout();
}

void GradientView::setEndPointY(double y) {
  endPointY_ = y;
  setNeedsLayout();
}

void GradientView::layoutSubviews() {
  auto& layer = gradientLayer();
  const auto traits = traitCollection();
  layer.setColors({startColor_.resolved(traits), endColor_.resolved(traits)});
  layer.setStartPoint({startPointX_, startPointY_});
  layer.setEndPoint({endPointX_, endPointY_});
}

}  // namespace lexora::save
