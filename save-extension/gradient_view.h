// GradientView: a view whose layer is a two-colour gradient along the line from a start point to
// an end point (unit coordinates: 0,0 top left). Made for interface resources, which set its six
// properties; each setter asks for layout, and layout hands the values to the layer (colours
// resolved for the view's traits at that moment).
//
// Starts blue to green, from top centre to bottom centre.
#pragma once

#include <string_view>

#include "platform/ui/color.h"
#include "platform/ui/view.h"

namespace lexora::save {

class GradientView : public platform::ui::View {
 public:
  GradientView();
  std::string_view className() const override { return "GradientView"; }

  platform::ui::GradientLayer& gradientLayer() const;

  const platform::ui::Color& startColor() const { return startColor_; }
  void setStartColor(platform::ui::Color color);
  const platform::ui::Color& endColor() const { return endColor_; }
  void setEndColor(platform::ui::Color color);
  double startPointX() const { return startPointX_; }
  void setStartPointX(double x);
  double startPointY() const { return startPointY_; }
  void setStartPointY(double y);
  double endPointX() const { return endPointX_; }
  void setEndPointX(double x);
  double endPointY() const { return endPointY_; }
  void setEndPointY(double y);

 protected:
  void layoutSubviews() override;

 private:
  platform::ui::Color startColor_ = platform::ui::Rgba{0, 0, 1, 1};
  platform::ui::Color endColor_ = platform::ui::Rgba{0, 1, 0, 1};
  double startPointX_ = 0.5;
  double startPointY_ = 0;
  double endPointX_ = 0.5;
  double endPointY_ = 1;
};

}  // namespace lexora::save
