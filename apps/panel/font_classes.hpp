#pragma once
// Font classes of the language labels: "LSU" followed by a size in points
// names Lucida Sans Unicode bold at that size. Where that face is missing
// (Linux as a rule) Noto Sans, then DejaVu Sans stand in; both cover Latin,
// Greek and Cyrillic, and fontconfig finds the Noto face of any other script
// glyph by glyph. Sizes become pixels through twips (20 to the point), so a
// label is as large on every screen as the control's layout is.
#include <QFont>
#include <QString>
#include <optional>

namespace mirovandel::panel {

// The font of a class, or none for a name that is no "LSU" + number.
std::optional<QFont> fontForClass(const QString& fontClass, float twipsPerPixel);
// The label font at a size in points.
QFont labelFont(double points, float twipsPerPixel);

}  // namespace mirovandel::panel
