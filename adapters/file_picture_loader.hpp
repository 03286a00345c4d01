#pragma once
// The picture loader of our hosts: accepts an ordinary file whose header is
// that of a bitmap, icon, metafile, GIF or JPEG. It does not decode the image;
// the host that shows it loads it from the path.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/operator_controls.hpp"

namespace mirovandel {

// A file that is no picture it knows fails with kInvalidPicture (host/error_numbers.hpp).

enum class PictureFormat { Bitmap, Icon, Metafile, EnhancedMetafile, Gif, Jpeg };

const char* pictureFormatName(PictureFormat format);

class FilePicture : public Picture {
  public:
    FilePicture(std::string path, PictureFormat format, std::optional<std::int32_t> width,
                std::optional<std::int32_t> height)
        : path_(std::move(path)), format_(format), width_(width), height_(height) {}

    const std::string& path() const { return path_; }
    PictureFormat format() const { return format_; }
    // Size in pixels where the header gives it (a placeable metafile's at
    // 96 pixels per inch; a standard metafile has none).
    std::optional<std::int32_t> width() const { return width_; }
    std::optional<std::int32_t> height() const { return height_; }

  private:
    std::string path_;
    PictureFormat format_;
    std::optional<std::int32_t> width_;
    std::optional<std::int32_t> height_;
};

class FilePictureLoader : public PictureLoader {
  public:
    // Returns a FilePicture. Throws VbError 53 naming the file when it does
    // not exist, 481 "Invalid picture" naming it for anything else (a
    // directory, an unreadable file, an unknown or damaged header).
    std::shared_ptr<Picture> Load(const std::string& path) override;
};

}  // namespace mirovandel
