/*
 * Recognises a picture file by its leading bytes and takes the size from its header. Load opens
 * the file, readHeader tries the known signatures in turn, and jpegHeader reads on because a JPEG
 * holds its size at no fixed offset. Damage is reported by exception through invalid, while a
 * header that merely gives no size leaves width and height unset. The resulting FilePicture holds
 * the path, not the open file.
 */
#include "adapters/file_picture_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "adapters/posix_file.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "PictureLoader";

VbError invalid(const std::string& path, const std::string& why) {
    return VbError(kInvalidPicture, "Invalid picture '" + path + "': " + why, kSource);
}

// Reads up to n bytes at offset; the count read, or -1 with errno set.
ssize_t readAt(int fd, unsigned char* buf, std::size_t n, off_t offset) {
    // pread may deliver less than asked or be interrupted by a signal, so it is repeated; a count
    // below n therefore means the file ended. It does not move the file position.
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, buf + done, n - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint16_t u16be(const unsigned char* p) {
    // JPEG stores its numbers high byte first, unlike the other formats here.
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::int16_t i16(const unsigned char* p) {
    return static_cast<std::int16_t>(u16(p));
}
std::uint32_t u32(const unsigned char* p) {
    // Widening before the shift matters: p[3] << 24 as an int could reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t i32(const unsigned char* p) {
    return static_cast<std::int32_t>(u32(p));
}

// A metafile length in logical units at unitsPerInch, in pixels at 96 per inch.
std::int32_t at96Dpi(double length, double unitsPerInch) {
    // fabs lets a mirrored frame, with right below left, still give a positive size. A length of
    // 2880 at 1440 units per inch gives 192 pixels.
    return static_cast<std::int32_t>(std::lround(std::fabs(length) * 96.0 / unitsPerInch));
}

struct PictureHeader {
    PictureFormat format;
    std::optional<std::int32_t> width, height;
};

bool isStartOfFrame(unsigned char m) {
    // The three values left out lie in the same range but start no frame: they mark Huffman
    // tables, a reserved code and arithmetic coding conditioning.
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the JPEG segments up to the frame header, which holds the size.
PictureHeader jpegHeader(int fd, off_t fileSize, const std::string& path) {
    PictureHeader h{PictureFormat::Jpeg, {}, {}};
    // Skips the two bytes FF D8, which readHeader has already checked.
    off_t pos = 2;
    unsigned char b[9];
    while (pos + 4 <= fileSize) {
        if (readAt(fd, b, 4, pos) != 4) break;
        if (b[0] != 0xFF) throw invalid(path, "damaged JPEG segment");
        const unsigned char marker = b[1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) break;  // image data without a frame header
        // These markers stand alone, without a length field.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        const std::uint16_t length = u16be(b + 2);
        if (length < 2) throw invalid(path, "damaged JPEG segment");
        if (isStartOfFrame(marker)) {
            // Seven bytes are the length field, the precision, the height and the width; with the
            // marker that makes the nine read here.
            if (length < 7 || readAt(fd, b, 9, pos) != 9)
                throw invalid(path, "damaged JPEG frame header");
            h.height = u16be(b + 5);
            h.width = u16be(b + 7);
            return h;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        pos += 2 + length;
    }
    return h;
}

PictureHeader readHeader(int fd, off_t fileSize, const std::string& path) {
    std::array<unsigned char, 88> b{};
    const ssize_t got = readAt(fd, b.data(), b.size(), 0);
    if (got < 0) throw invalid(path, std::string("cannot be read: ") + std::strerror(errno));
    const auto n = static_cast<std::size_t>(got);
    const unsigned char* p = b.data();

    // 26 bytes are the 14 of the file header and the 12 of the smallest bitmap header.
    if (n >= 26 && p[0] == 'B' && p[1] == 'M') {
        const std::uint32_t dib = u32(p + 14);
        std::int64_t w = 0, h = 0;
        if (dib == 12) {
            w = u16(p + 18);
            h = u16(p + 20);
        } else if (dib >= 40 && dib <= 124) {
            w = i32(p + 18);
            h = i32(p + 22);
            h = h < 0 ? -h : h;  // negative: stored top-down
        } else {
            throw invalid(path, "unknown bitmap header");
        }
        if (w <= 0 || h <= 0) throw invalid(path, "bitmap without pixels");
        return {PictureFormat::Bitmap, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    }
    if (n >= 22 && u16(p) == 0 && u16(p + 2) == 1) {
        if (u16(p + 4) == 0) throw invalid(path, "icon without images");
        // The size is that of the first image in the file. One byte cannot hold 256, so 0 stands
        // for it.
        return {PictureFormat::Icon, p[6] == 0 ? 256 : p[6], p[7] == 0 ? 256 : p[7]};
    }
    if (n >= 22 && u32(p) == 0x9AC6CDD7u) {
        const std::uint16_t inch = u16(p + 14);
        if (inch == 0) throw invalid(path, "metafile without units per inch");
        return {PictureFormat::Metafile, at96Dpi(i16(p + 10) - i16(p + 6), inch),
                at96Dpi(i16(p + 12) - i16(p + 8), inch)};
    }
    if (n >= 18 && (u16(p) == 1 || u16(p) == 2) && u16(p + 2) == 9 &&
        (u16(p + 4) == 0x0100 || u16(p + 4) == 0x0300))
        return {PictureFormat::Metafile, {}, {}};
    if (n >= 88 && u32(p) == 1 && u32(p + 40) == 0x464D4520u) {
        // The frame, in hundredths of a millimetre.
        const std::int64_t fw = std::int64_t{i32(p + 32)} - i32(p + 24);
        const std::int64_t fh = std::int64_t{i32(p + 36)} - i32(p + 28);
        PictureHeader h{PictureFormat::EnhancedMetafile, {}, {}};
        // An empty or reversed frame leaves the size unset instead of failing. An inch has 2540
        // hundredths of a millimetre, so a frame 5080 wide gives 192 pixels.
        if (fw > 0 && fh > 0) {
            h.width = at96Dpi(static_cast<double>(fw), 2540);
            h.height = at96Dpi(static_cast<double>(fh), 2540);
        }
        return h;
    }
    if (n >= 10 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0))
        return {PictureFormat::Gif, u16(p + 6), u16(p + 8)};
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
        return jpegHeader(fd, fileSize, path);
    throw invalid(path, "not a bitmap, icon, metafile, GIF or JPEG file");
}

}  // namespace

const char* pictureFormatName(PictureFormat format) {
    switch (format) {
        case PictureFormat::Bitmap:
            return "Bitmap";
        case PictureFormat::Icon:
            return "Icon";
        case PictureFormat::Metafile:
            return "Metafile";
        case PictureFormat::EnhancedMetafile:
            return "EnhancedMetafile";
        case PictureFormat::Gif:
            return "GIF";
        case PictureFormat::Jpeg:
            return "JPEG";
    }
    return "?";
}

std::shared_ptr<Picture> FilePictureLoader::Load(const std::string& path) {
    const posix::OpenedFile f = posix::openRegularFile(path);
    if (f.error != 0) {
        // An empty path is reported as not found whatever the error.
        if (f.error == ENOENT || f.error == ENOTDIR || path.empty())
            throw VbError(kFileNotFound, "File not found: '" + path + "'", kSource);
        throw invalid(path, "cannot be opened: " + f.why());
    }
    if (!f.ok()) throw invalid(path, "not an ordinary file");
    PictureHeader h = readHeader(f.fd.get(), f.st.st_size, path);
    return std::make_shared<FilePicture>(path, h.format, h.width, h.height);
}

}  // namespace mirovandel
