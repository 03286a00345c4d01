#pragma once
// Pictures as pixels, each file read once: bitmaps, icons, GIF and JPEG
// through Qt's image readers, Windows metafiles through libwmf (as SVG,
// drawn by Qt SVG at the size asked for, never at the size they claim). A
// file that cannot be shown is logged once and gives an empty image from
// then on; so does one beyond the limits below, which keep a damaged or
// hostile file from taking the panel's memory or time.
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

// The limits of a picture file (docs/panel.md).
inline constexpr long long kMaxPictureBytes = 8ll << 20;   // any picture file
inline constexpr long long kMaxMetafileBytes = 1ll << 20;  // a metafile
inline constexpr int kMaxPictureSide = 4096;               // pixels its header claims
inline constexpr int kMaxMetafileMs = 2000;                // libwmf reading it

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
    bool usable(const std::string& path) { return !entry(path).size.isEmpty(); }

  private:
    struct Entry {
        QImage image;                          // at its own size (a metafile's made when asked)
        std::shared_ptr<QSvgRenderer> vector;  // metafiles
        QSize size;                            // its own size; empty when it cannot be shown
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
