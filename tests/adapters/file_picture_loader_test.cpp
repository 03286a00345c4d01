/*
 * Gives the loader picture files put together byte by byte and checks the format, the size and the
 * errors it reports. A small builder assembles the headers, one table pairs each header with the
 * expected format and pixel size, and the second test lists files to be refused with error number
 * and reason. The files hold hardly more than a header, as the tests look at nothing beyond it.
 */
#include "adapters/file_picture_loader.hpp"

#include <gtest/gtest.h>
#include <filesystem>

#include "host/error.hpp"
#include "support.hpp"

namespace mirovandel {
namespace {

using testing::TempDir;

// Little-endian and big-endian pieces of a file header.
struct Bytes {
    // Every call appends here and returns the object, so a header is written as one chain that
    // ends by taking this string.
    std::string s;
    Bytes& raw(const std::string& t) {
        s += t;
        return *this;
    }
    // The cast keeps the low 8 bits, which is why the wider functions mask each byte before
    // passing it on.
    Bytes& u8(unsigned v) {
        s += static_cast<char>(v);
        return *this;
    }
    Bytes& le16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    // The low half goes first. A negative value keeps its sign in the shift and is masked in le16,
    // so -16 is written as F0 FF FF FF.
    Bytes& le32(long v) {
        return le16(static_cast<int>(v & 0xFFFF)).le16(static_cast<int>(v >> 16));
    }
    // JPEG stores segment lengths and picture sizes with the high byte first, unlike the other
    // formats here.
    Bytes& be16(int v) { return u8((v >> 8) & 0xFF).u8(v & 0xFF); }
    Bytes& zeros(std::size_t n) {
        s.append(n, '\0');
        return *this;
    }
};

struct Case {
    const char* what;
    std::string bytes;
    PictureFormat format;
    // Empty where the header gives no size, as in the standard metafile and the JPEG without a
    // frame header.
    std::optional<int> width, height;
};

// The sizes follow from the headers. A bitmap height of -16 means rows stored from the top and
// must come out as 16; an icon size byte of 0 means 256. The placeable metafile has 1440 by 720
// units at 1440 per inch, so 1 by 0.5 inch, or 96 by 48 pixels at 96 per inch. The enhanced
// metafile's frame counts hundredths of a millimetre, 2540 to the inch, so 2540 by 5080 gives 96
// by 192.
std::vector<Case> pictures() {
    // In the JPEG entry the first segment is 16 bytes long with its length field (2 + 4 + 10), and
    // an extra 0xFF fills the space before the frame marker. The size is found only by stepping
    // over both. The height, 480, stands before the width, 640.
    return {
        {"bitmap",
         Bytes{}
             .raw("BM")
             .le32(70)
             .zeros(4)
             .le32(54)
             .le32(40)
             .le32(32)
             .le32(-16)
             .le16(1)
             .le16(24)
             .zeros(24)
             .s,
         PictureFormat::Bitmap, 32, 16},
        {"OS/2 bitmap",
         Bytes{}.raw("BM").le32(26).zeros(4).le32(26).le32(12).le16(8).le16(4).le16(1).le16(24).s,
         PictureFormat::Bitmap, 8, 4},
        {"icon", Bytes{}.le16(0).le16(1).le16(1).u8(48).u8(0).zeros(14).s, PictureFormat::Icon, 48,
         256},
        {"placeable metafile",
         Bytes{}
             .le32(0x9AC6CDD7L)
             .le16(0)
             .le16(0)
             .le16(0)
             .le16(1440)
             .le16(720)
             .le16(1440)
             .zeros(6)
             .s,
         PictureFormat::Metafile, 96, 48},
        {"standard metafile",
         Bytes{}.le16(1).le16(9).le16(0x0300).le32(100).le16(0).le32(20).le16(0).s,
         PictureFormat::Metafile, std::nullopt, std::nullopt},
        {"enhanced metafile",
         Bytes{}
             .le32(1)
             .le32(88)
             .zeros(16)
             .le32(0)
             .le32(0)
             .le32(2540)
             .le32(5080)
             .le32(0x464D4520L)
             .zeros(44)
             .s,
         PictureFormat::EnhancedMetafile, 96, 192},
        {"GIF", Bytes{}.raw("GIF89a").le16(100).le16(50).zeros(3).s, PictureFormat::Gif, 100, 50},
        {"GIF87a", Bytes{}.raw("GIF87a").le16(1).le16(2).zeros(3).s, PictureFormat::Gif, 1, 2},
        {"JPEG",
         Bytes{}
             .u8(0xFF)
             .u8(0xD8)
             .u8(0xFF)
             .u8(0xE0)
             .be16(16)
             .raw("JFIF")
             .zeros(10)
             .u8(0xFF)
             .u8(0xFF)
             .u8(0xC2)
             .be16(17)
             .u8(8)
             .be16(480)
             .be16(640)
             .zeros(12)
             .s,
         PictureFormat::Jpeg, 640, 480},
        {"JPEG without frame header", Bytes{}.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xDA).zeros(8).s,
         PictureFormat::Jpeg, std::nullopt, std::nullopt},
    };
}

TEST(FilePictureLoader, RecognisesEachFormatByItsHeader) {
    TempDir dir;
    FilePictureLoader loader;
    int n = 0;
    for (const auto& c : pictures()) {
        // A misleading extension: only the header counts.
        const std::string path = dir.write("picture" + std::to_string(++n) + ".txt", c.bytes);
        // The cast gives null for another kind of picture, and the ASSERT stops the test before
        // the pointer is used.
        const auto picture = std::dynamic_pointer_cast<FilePicture>(loader.Load(path));
        ASSERT_TRUE(picture) << c.what;
        EXPECT_EQ(picture->path(), path) << c.what;
        EXPECT_EQ(picture->format(), c.format) << c.what;
        EXPECT_EQ(picture->width(), c.width) << c.what;
        EXPECT_EQ(picture->height(), c.height) << c.what;
    }
}

TEST(FilePictureLoader, RefusesWhatIsNoPicture) {
    TempDir dir;
    std::filesystem::create_directory(dir / "Standard");
    // The files are written while the table is built. In nopixels.bmp the header is complete (54
    // bytes) but the width is 0; in broken.jpg a segment claims length 1, less than the 2 bytes of
    // the length field itself. The PNG is a real signature of a format that is not supported. A
    // directory counts as an invalid picture, a missing file as not found.
    const std::vector<std::tuple<std::string, std::int32_t, std::string>> cases = {
        {dir.write("notes.bmp", "this is text, not a bitmap\n"), kInvalidPicture,
         "not a bitmap, icon, metafile, GIF or JPEG"},
        {dir.write("empty.gif", ""), kInvalidPicture, "not a bitmap"},
        {dir.write("modern.png", "\x89PNG\r\n\x1a\n" + std::string(20, '\0')), kInvalidPicture,
         "not a bitmap"},
        {dir.write("short.bmp", "BM"), kInvalidPicture, "not a bitmap"},
        {dir.write("nopixels.bmp",
                   Bytes{}.raw("BM").le32(54).zeros(8).le32(40).le32(0).le32(16).zeros(28).s),
         kInvalidPicture, "without pixels"},
        {dir.write("broken.jpg", Bytes{}.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).be16(1).s),
         kInvalidPicture, "damaged JPEG"},
        {dir / "Standard", kInvalidPicture, "not an ordinary file"},
        {dir / "missing_1280.bmp", kFileNotFound, "File not found"},
        {dir / "nowhere/missing_1280.bmp", kFileNotFound, "File not found"},
    };
    FilePictureLoader loader;
    for (const auto& [path, number, why] : cases) {
        try {
            loader.Load(path);
            ADD_FAILURE() << path << " was accepted";
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), number) << path;
            EXPECT_NE(e.description().find("'" + path + "'"), std::string::npos) << e.description();
            EXPECT_NE(e.description().find(why), std::string::npos) << e.description();
            if (number == kInvalidPicture) {
                // Searching backwards from position 0 can match at the start only, so this tests
                // the beginning of the text.
                EXPECT_EQ(e.description().rfind("Invalid picture", 0), 0u) << e.description();
            }
        }
    }
}

}  // namespace
}  // namespace mirovandel
