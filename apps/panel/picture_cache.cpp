#include "picture_cache.hpp"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <chrono>

#include "adapters/file_picture_loader.hpp"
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
    const QFileInfo info(QString::fromStdString(path));
    const bool metafile = isMetafile(path);
    const long long limit = metafile ? kMaxMetafileBytes : kMaxPictureBytes;
    const auto side = [](QSize s) {
        return s.width() > kMaxPictureSide || s.height() > kMaxPictureSide;
    };
    const auto claims = [](QSize s) {
        return "it claims " + std::to_string(s.width()) + " x " + std::to_string(s.height()) +
               " pixels, more than " + std::to_string(kMaxPictureSide) + " on a side";
    };
    // The size its header claims, read without decoding a pixel.
    QSize header;
    try {
        const auto picture = FilePictureLoader().Load(path);
        const auto* file = dynamic_cast<const FilePicture*>(picture.get());
        if (file && file->width() && file->height())
            header = QSize(*file->width(), *file->height());
    } catch (const VbError&) {
        // Qt's readers below say what is wrong with it.
    }
    if (info.size() > limit) {
        why = "it has " + std::to_string(info.size()) + " bytes, more than the " +
              std::to_string(limit >> 20) + " MB a " + (metafile ? "metafile" : "picture") +
              " may have";
    } else if (side(header)) {
        why = claims(header);
    } else if (metafile) {
        try {
            WmfLimits limits;
            limits.maxSide = kMaxPictureSide;
            limits.maxTime = std::chrono::milliseconds(kMaxMetafileMs);
            const std::string svg = wmfToSvg(path, limits);
            auto renderer = std::make_shared<QSvgRenderer>(QByteArray::fromStdString(svg));
            if (!renderer->isValid() || renderer->defaultSize().isEmpty())
                why = "the metafile's drawing is not valid";
            else if (side(renderer->defaultSize()))
                why = claims(renderer->defaultSize());
            else {
                e.vector = renderer;
                e.size = renderer->defaultSize();
            }
        } catch (const std::exception& ex) {
            why = ex.what();
        }
    } else {
        QImageReader reader(QString::fromStdString(path));
        reader.setDecideFormatFromContent(true);
        // The header's size first: a few bytes may claim gigabytes of pixels.
        const QSize claimed = reader.size();
        if (claimed.isValid() && side(claimed)) {
            why = claims(claimed);
        } else {
            e.image = reader.read();
            if (e.image.isNull())
                why = reader.errorString().toStdString();
            else if (side(e.image.size()))
                why = claims(e.image.size());
            else
                e.size = e.image.size();
            if (e.size.isEmpty()) e.image = QImage();
        }
    }
    if (e.size.isEmpty() && log_) log_("picture '" + path + "' cannot be shown: " + why);
    return e;
}

QImage PictureCache::image(const std::string& path) {
    Entry& e = entry(path);
    if (e.vector && e.image.isNull()) e.image = render(*e.vector, e.size);
    return e.image;
}

QImage PictureCache::fitted(const std::string& path, QSize box) {
    Entry& e = entry(path);
    if (e.size.isEmpty() || box.isEmpty()) return {};
    if (!e.vector && e.image.width() <= box.width() && e.image.height() <= box.height())
        return e.image;
    const QSize size = e.size.scaled(box, Qt::KeepAspectRatio);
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
