#include "picture_cache.hpp"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include "file_picture_loader.hpp"
#include "wmf_renderer.hpp"

namespace mirovandel::panel {
namespace {

bool isMetafile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray h = f.read(6);
    if (h.size() < 6) return false;
    auto u16 = [&](int i) {
        return static_cast<unsigned>(static_cast<unsigned char>(h[i])) |
               static_cast<unsigned>(static_cast<unsigned char>(h[i + 1])) << 8;
    };
    // A placeable metafile's key, or a standard header (type 1 or 2, 9 words).
    if (u16(0) == 0xCDD7 && u16(2) == 0x9AC6) return true;
    return (u16(0) == 1 || u16(0) == 2) && u16(2) == 9 && (u16(4) == 0x0100 || u16(4) == 0x0300);
}

QImage render(QSvgRenderer& svg, QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return img;
}

}  // namespace

PictureCache::PictureCache(Log log) : log_(std::move(log)) {}
PictureCache::~PictureCache() = default;

PictureCache::Entry& PictureCache::entry(const std::string& path) {
    auto it = entries_.find(path);
    if (it != entries_.end()) return it->second;
    Entry& e = entries_[path];
    std::string why;
    if (isMetafile(path)) {
        try {
            const std::string svg = wmfToSvg(path);
            auto renderer = std::make_shared<QSvgRenderer>(QByteArray::fromStdString(svg));
            if (renderer->isValid() && !renderer->defaultSize().isEmpty()) {
                e.vector = renderer;
                e.image = render(*renderer, renderer->defaultSize());
            } else {
                why = "the metafile's drawing is not valid";
            }
        } catch (const std::exception& ex) {
            why = ex.what();
        }
    } else {
        QImageReader reader(QString::fromStdString(path));
        reader.setDecideFormatFromContent(true);
        e.image = reader.read();
        if (e.image.isNull()) why = reader.errorString().toStdString();
    }
    if (e.image.isNull() && log_) log_("picture '" + path + "' cannot be shown: " + why);
    return e;
}

QImage PictureCache::image(const std::string& path) {
    return entry(path).image;
}

QImage PictureCache::fitted(const std::string& path, QSize box) {
    Entry& e = entry(path);
    if (e.image.isNull() || box.isEmpty()) return {};
    if (!e.vector && e.image.width() <= box.width() && e.image.height() <= box.height())
        return e.image;
    const QSize size = e.image.size().scaled(box, Qt::KeepAspectRatio);
    if (size.isEmpty()) return {};
    auto key = std::make_pair(size.width(), size.height());
    auto it = e.sized.find(key);
    if (it != e.sized.end()) return it->second;
    QImage img = e.vector ? render(*e.vector, size)
                          : e.image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    e.sized.emplace(key, img);
    return img;
}

std::shared_ptr<Picture> CheckedPictureLoader::Load(const std::string& path) {
    auto picture = inner_.Load(path);
    if (!cache_.usable(path))
        throw VbError(kInvalidPicture, "Invalid picture '" + path + "'", "PictureLoader");
    return picture;
}

}  // namespace mirovandel::panel
