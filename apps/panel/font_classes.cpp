#include "font_classes.hpp"

#include <QStringList>
#include <cmath>

namespace mirovandel::panel {

QFont labelFont(double points, float twipsPerPixel) {
    QFont f;
    QStringList families;
    families << QStringLiteral("Lucida Sans Unicode") << QStringLiteral("Noto Sans")
             << QStringLiteral("DejaVu Sans");
    f.setFamilies(families);
    f.setStyleHint(QFont::SansSerif);
    f.setBold(true);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * 20.0 / twipsPerPixel))));
    return f;
}

std::optional<QFont> fontForClass(const QString& fontClass, float twipsPerPixel) {
    if (!fontClass.startsWith(QLatin1String("LSU"), Qt::CaseInsensitive)) return std::nullopt;
    bool ok = false;
    const int points = fontClass.mid(3).toInt(&ok);
    if (!ok || points <= 0 || points > 200) return std::nullopt;
    return labelFont(points, twipsPerPixel);
}

}  // namespace mirovandel::panel
