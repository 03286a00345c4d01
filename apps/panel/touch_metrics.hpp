#pragma once
// Physical sizes on the panel's screen: the host settings give its diagonal
// (screen_diagonal_inches, a 15-inch panel by default) and the page gives its
// pixels, so a touch target of 15 mm has as many pixels as that screen needs.
#include <QSize>
#include <cmath>

namespace mirovandel::panel {

class TouchMetrics {
  public:
    static constexpr double kTargetMm = 15;  // a fingertip, with room to spare
    // The capitals of a key's short text (a language code): readable at arm's length.
    static constexpr double kKeyCapMm = 3.5;

    TouchMetrics(QSize pixels, double diagonalInches)
        : mmPerPixel_(diagonalInches * 25.4 /
                      std::hypot(static_cast<double>(std::max(1, pixels.width())),
                                 static_cast<double>(std::max(1, pixels.height())))) {}

    double mmPerPixel() const { return mmPerPixel_; }
    int pixels(double mm) const { return static_cast<int>(std::ceil(mm / mmPerPixel_)); }
    double millimetres(int pixels) const { return pixels * mmPerPixel_; }
    // The least side of a touch target.
    int target() const { return pixels(kTargetMm); }
    // Text that reads at a metre: capitals of about 6 mm.
    int readablePixelSize() const { return pixels(6.5); }

  private:
    double mmPerPixel_;
};

}  // namespace mirovandel::panel
