#pragma once
// Pictures as pixels, each file read once: bitmaps, icons, GIF and JPEG
// through Qt's image readers, Windows metafiles through libwmf (as SVG,
// drawn by Qt SVG at the size asked for). A file that cannot be shown is
// logged once and gives an empty image from then on.
#include <QImage>
#include <QSize>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "host/operator_controls.hpp"

class QSvgRenderer;

namespace mirovandel::panel {

class PictureCache {
  public:
    using Log = std::function<void(const std::string&)>;
    explicit PictureCache(Log log);
    ~PictureCache();
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    // The picture at its own size (a metafile at 96 pixels per inch), or
    // an empty image.
    QImage image(const std::string& path);
    // The picture scaled to fit into box, keeping its proportions; a raster
    // picture that fits already keeps its size. Empty when it cannot be shown.
    QImage fitted(const std::string& path, QSize box);
    // Whether the file can be shown (reads it on first use).
    bool usable(const std::string& path) { return !image(path).isNull(); }

  private:
    struct Entry {
        QImage image;                          // at its own size
        std::shared_ptr<QSvgRenderer> vector;  // metafiles
        std::map<std::pair<int, int>, QImage> sized;
    };
    Entry& entry(const std::string& path);
    Log log_;
    std::map<std::string, Entry> entries_;
};

// The control's picture loader for this host: the file must pass the header
// check of the file loader and be one this host can show.
class CheckedPictureLoader final : public PictureLoader {
  public:
    CheckedPictureLoader(PictureLoader& inner, PictureCache& cache)
        : inner_(inner), cache_(cache) {}
    std::shared_ptr<Picture> Load(const std::string& path) override;

  private:
    PictureLoader& inner_;
    PictureCache& cache_;
};

}  // namespace mirovandel::panel
