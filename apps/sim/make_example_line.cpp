// mirovandel-make-line SRC DST: assembles a runnable visualisation directory
// from the example line's text sources: copies SRC to DST, draws every
// picture the control names (GIF, BMP, WMF) for 800, 1024 and 1280 pixels,
// and builds Mirovandel/Mirovandel.mdb (SQLite) from Mirovandel/presets.sql.
// Pictures are drawn by this program so that the repository holds no binary
// files and a build on any machine gives the same bytes.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/sqlite_handle.hpp"
#include "cli_conventions.hpp"

namespace fs = std::filesystem;

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kKeyGrey{192, 192, 192};
constexpr Rgb kDark{40, 40, 48};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{200, 30, 30};
constexpr Rgb kGreen{30, 150, 50};
constexpr Rgb kBlue{30, 70, 160};
constexpr Rgb kYellow{230, 180, 20};

// 5x7 capitals and digits; each row is five bits, the highest on the left.
struct Glyph {
    char c;
    std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

class Image {
  public:
    Image(int w, int h, Rgb fill)
        : w_(w), h_(h), px_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
    int width() const { return w_; }
    int height() const { return h_; }
    const Rgb& at(int x, int y) const { return px_[index(x, y)]; }
    void set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[index(x, y)] = c;
    }
    void rect(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, c);
    }
    // A raised key: light upper-left edge, dark lower-right edge.
    void bevel(int t) {
        for (int i = 0; i < t; ++i) {
            for (int x = i; x < w_ - i; ++x) {
                set(x, i, kWhite);
                set(x, h_ - 1 - i, {96, 96, 96});
            }
            for (int y = i; y < h_ - i; ++y) {
                set(i, y, kWhite);
                set(w_ - 1 - i, y, {96, 96, 96});
            }
        }
    }
    void thickLine(double x0, double y0, double x1, double y1, double t, Rgb c) {
        const double len = std::hypot(x1 - x0, y1 - y0);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const double u =
                    len == 0
                        ? 0
                        : std::clamp(((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / (len * len),
                                     0.0, 1.0);
                const double d = std::hypot(x - (x0 + u * (x1 - x0)), y - (y0 + u * (y1 - y0)));
                if (d <= t / 2) set(x, y, c);
            }
    }
    // Filled triangle pointing up (dir -1) or down (dir 1) around the centre.
    void triangle(int dir, double size, Rgb c) {
        const double cx = w_ / 2.0, cy = h_ / 2.0;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const double v = (y - cy) * -dir / size + 0.5;  // 0 at the tip, 1 at the base
                if (v < 0 || v > 1) continue;
                if (std::abs(x - cx) <= v * size * 0.6) set(x, y, c);
            }
    }
    void gear(double r, Rgb c) {
        const double cx = w_ / 2.0, cy = h_ / 2.0;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const double d = std::hypot(x - cx, y - cy);
                const double a = std::atan2(y - cy, x - cx);
                const double tooth = std::fmod(a / (2 * M_PI) * 8 + 8, 1.0);
                if (d < r * 0.35) continue;
                if (d < r * 0.75 || (d < r && tooth < 0.5)) set(x, y, c);
            }
    }
    void text(const std::string& s, int scale, Rgb c, int cy) {
        const int width = static_cast<int>(s.size()) * 6 * scale - scale;
        int x = (w_ - width) / 2;
        const int y0 = cy - 7 * scale / 2;
        for (char ch : s) {
            for (const auto& g : kFont) {
                if (g.c != ch) continue;
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (g.rows[static_cast<std::size_t>(row)] & (0x10 >> col))
                            rect(x + col * scale, y0 + row * scale, x + (col + 1) * scale,
                                 y0 + (row + 1) * scale, c);
            }
            x += 6 * scale;
        }
    }

  private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) +
               static_cast<std::size_t>(x);
    }
    int w_, h_;
    std::vector<Rgb> px_;
};

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// GIF89a with a 256-colour table built from the picture's colours. The LZW
// stream sends a clear code before the table would grow past 9-bit codes, so
// every code is a literal of 9 bits: larger than real compression, but valid
// for every decoder and simple enough to trust.
std::string gif(const Image& img) {
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const Rgb c = img.at(x, y);
            std::size_t i = 0;
            while (i < palette.size() &&
                   (palette[i].r != c.r || palette[i].g != c.g || palette[i].b != c.b))
                ++i;
            if (i == palette.size()) {
                if (palette.size() == 256) throw std::runtime_error("more than 256 colours");
                palette.push_back(c);
            }
            indices.push_back(static_cast<std::uint8_t>(i));
        }
    palette.resize(256, Rgb{0, 0, 0});

    std::string out = "GIF89a";
    put16(out, static_cast<unsigned>(img.width()));
    put16(out, static_cast<unsigned>(img.height()));
    out += static_cast<char>(0xF7);  // global table, 8 bits colour, 256 entries
    out += '\0';
    out += '\0';
    for (const auto& c : palette) {
        out += static_cast<char>(c.r);
        out += static_cast<char>(c.g);
        out += static_cast<char>(c.b);
    }
    out += ',';
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(img.width()));
    put16(out, static_cast<unsigned>(img.height()));
    out += '\0';
    out += static_cast<char>(8);  // minimum code size

    std::string data;
    std::uint32_t acc = 0;
    int bits = 0;
    auto emit = [&](unsigned code) {
        acc |= code << bits;
        bits += 9;
        while (bits >= 8) {
            data += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    constexpr unsigned kClear = 256, kEnd = 257;
    int sinceClear = 0;
    emit(kClear);
    for (std::uint8_t i : indices) {
        if (sinceClear == 250) {
            emit(kClear);
            sinceClear = 0;
        }
        emit(i);
        ++sinceClear;
    }
    emit(kEnd);
    if (bits > 0) data += static_cast<char>(acc & 0xFF);
    for (std::size_t pos = 0; pos < data.size(); pos += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - pos);
        out += static_cast<char>(n);
        out.append(data, pos, n);
    }
    out += '\0';
    out += ';';
    return out;
}

// 24-bit uncompressed Windows bitmap, rows bottom-up, padded to 4 bytes.
std::string bmp(const Image& img) {
    const int rowBytes = (img.width() * 3 + 3) / 4 * 4;
    const std::uint32_t pixels = static_cast<std::uint32_t>(rowBytes * img.height());
    std::string out = "BM";
    put32(out, 54 + pixels);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(img.width()));
    put32(out, static_cast<std::uint32_t>(img.height()));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, pixels);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (int y = img.height() - 1; y >= 0; --y) {
        for (int x = 0; x < img.width(); ++x) {
            const Rgb c = img.at(x, y);
            out += static_cast<char>(c.b);
            out += static_cast<char>(c.g);
            out += static_cast<char>(c.r);
        }
        out.append(static_cast<std::size_t>(rowBytes - img.width() * 3), '\0');
    }
    return out;
}

// A placeable Windows metafile: a grey key with one thick polyline per
// stroke, in a 1000 x 750 logical window.
std::string wmf(const std::vector<std::vector<std::pair<int, int>>>& strokes, Rgb colour) {
    std::vector<std::string> records;
    auto record = [&](unsigned function, const std::vector<unsigned>& params) {
        std::string r;
        put32(r, static_cast<std::uint32_t>(3 + params.size()));
        put16(r, function);
        for (unsigned p : params) put16(r, p);
        records.push_back(r);
    };
    auto colorref = [](Rgb c) {
        return std::vector<unsigned>{static_cast<unsigned>(c.r | (c.g << 8)), c.b};
    };
    record(0x020B, {0, 0});       // SetWindowOrg(y, x)
    record(0x020C, {750, 1000});  // SetWindowExt(y, x)
    {
        auto c = colorref(kKeyGrey);
        record(0x02FC, {0, c[0], c[1], 0});  // CreateBrushIndirect solid
        record(0x012D, {0});                 // SelectObject(brush 0)
        auto d = colorref({96, 96, 96});
        record(0x02FA, {0, 20, 0, d[0], d[1]});  // CreatePenIndirect solid, width 20
        record(0x012D, {1});
        record(0x041B, {740, 990, 10, 10});  // Rectangle(bottom, right, top, left)
        record(0x01F0, {1});                 // DeleteObject(pen)
    }
    auto c = colorref(colour);
    record(0x02FA, {0, 90, 0, c[0], c[1]});  // the stroke pen, object 1 again
    record(0x012D, {1});
    for (const auto& s : strokes) {
        std::vector<unsigned> params{static_cast<unsigned>(s.size())};
        for (auto [x, y] : s) {
            params.push_back(static_cast<unsigned>(x));
            params.push_back(static_cast<unsigned>(y));
        }
        record(0x0325, params);  // Polyline
    }
    record(0x01F0, {1});
    record(0x01F0, {0});
    record(0x0000, {});  // end of file

    std::string body;
    std::uint32_t maxRecord = 0;
    for (const auto& r : records) {
        body += r;
        maxRecord = std::max<std::uint32_t>(maxRecord, static_cast<std::uint32_t>(r.size() / 2));
    }
    std::string out;
    // Placeable header: key, handle, bounding box, units per inch, reserved, checksum.
    std::string placeable;
    put32(placeable, 0x9AC6CDD7);
    put16(placeable, 0);
    put16(placeable, 0);
    put16(placeable, 0);
    put16(placeable, 1000);
    put16(placeable, 750);
    put16(placeable, 1440);
    put32(placeable, 0);
    unsigned sum = 0;
    for (std::size_t i = 0; i < placeable.size(); i += 2)
        sum ^= static_cast<unsigned char>(placeable[i]) |
               (static_cast<unsigned char>(placeable[i + 1]) << 8);
    put16(placeable, sum);
    out += placeable;
    // Metafile header: in memory, 9 words of header, version 3.0.
    put16(out, 1);
    put16(out, 9);
    put16(out, 0x0300);
    put32(out, static_cast<std::uint32_t>(9 + body.size() / 2));
    put16(out, 2);  // objects: one brush, one pen
    put32(out, maxRecord);
    put16(out, 0);
    out += body;
    return out;
}

Image key(int w, int h) {
    Image img(w, h, kKeyGrey);
    img.bevel(std::max(1, w / 40));
    return img;
}

void drawPictures(const fs::path& dst) {
    const fs::path standard = dst / "Standard";
    struct Size {
        int res, w, h;
    };
    for (const Size s : {Size{800, 60, 45}, Size{1024, 77, 58}, Size{1280, 96, 72}}) {
        const std::string r = std::to_string(s.res);
        const int scale = std::max(1, s.h / 24);
        auto save = [&](const std::string& name, const Image& img) {
            writeFile(standard / (name + "_" + r + ".gif"), gif(img));
        };
        // Exit is a door with an arrow out of it: the red cross is the
        // discard key's (ESC.wmf), and a picture carries no words.
        Image exit = key(s.w, s.h);
        const double t = s.h / 14.0;
        exit.thickLine(s.w * 0.3, s.h * 0.18, s.w * 0.3, s.h * 0.82, t, kDark);
        exit.thickLine(s.w * 0.3, s.h * 0.18, s.w * 0.55, s.h * 0.18, t, kDark);
        exit.thickLine(s.w * 0.3, s.h * 0.82, s.w * 0.55, s.h * 0.82, t, kDark);
        exit.thickLine(s.w * 0.55, s.h * 0.18, s.w * 0.55, s.h * 0.35, t, kDark);
        exit.thickLine(s.w * 0.55, s.h * 0.65, s.w * 0.55, s.h * 0.82, t, kDark);
        exit.thickLine(s.w * 0.42, s.h * 0.5, s.w * 0.78, s.h * 0.5, t * 1.3, kBlue);
        exit.thickLine(s.w * 0.66, s.h * 0.36, s.w * 0.78, s.h * 0.5, t * 1.3, kBlue);
        exit.thickLine(s.w * 0.66, s.h * 0.64, s.w * 0.78, s.h * 0.5, t * 1.3, kBlue);
        save("F_Exit", exit);
        save("empty", Image(s.w, s.h, kKeyGrey));
        Image up = key(s.w, s.h);
        up.triangle(-1, s.h * 0.55, kBlue);
        save("F_PageUp", up);
        Image down = key(s.w, s.h);
        down.triangle(1, s.h * 0.55, kBlue);
        save("F_PageDown", down);
        Image engine = key(s.w, s.h);
        engine.gear(s.h * 0.38, kDark);
        save("F_engine", engine);
        for (const std::string mb : {"A1", "B2"}) {
            Image m = key(s.w, s.h);
            m.rect(s.w / 5, s.h / 5, s.w * 4 / 5, s.h * 4 / 5, kBlue);
            m.text(mb, scale, kWhite, s.h / 2);
            save("Machinesymbol_" + mb, m);
        }
        for (int level = 0; level <= 5; ++level) {
            Image p = key(s.w, s.h);
            p.thickLine(s.w * 0.4, s.h * 0.45, s.w * 0.4, s.h * 0.22, s.h / 14.0, kDark);
            p.thickLine(s.w * 0.4, s.h * 0.22, s.w * 0.6, s.h * 0.22, s.h / 14.0, kDark);
            p.thickLine(s.w * 0.6, s.h * 0.22, s.w * 0.6, s.h * 0.45, s.h / 14.0, kDark);
            p.rect(static_cast<int>(s.w * 0.3), static_cast<int>(s.h * 0.42),
                   static_cast<int>(s.w * 0.7), static_cast<int>(s.h * 0.85), kYellow);
            p.text(std::to_string(level), scale, kDark, static_cast<int>(s.h * 0.64));
            save("F_Pass_" + std::to_string(level), p);
        }
        // The control's background, drawn from its top left corner: the page
        // down to the footer (1280 x 1024 at 1280, 4:3 pages otherwise).
        const int pageHeight = s.res == 1280 ? 1024 : s.res * 3 / 4;
        const int bw = s.res, bh = pageHeight * 916 / 1024;
        Image service(bw, bh, {214, 220, 228});
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; x += 1)
                if ((x + y) % 48 < 2) service.set(x, y, {200, 206, 216});
        writeFile(standard / ("service_" + r + ".bmp"), bmp(service));
    }
    // The footer pictures named in Mirovandel.ini, one size for every screen:
    // symbols only, so that they read in every language beside the caption.
    const auto named = [&](const char* file, const std::function<void(Image&)>& draw) {
        Image img = key(96, 72);
        draw(img);
        writeFile(standard / (std::string(file) + ".gif"), gif(img));
    };
    named("F_Home", [](Image& i) {  // a house
        i.thickLine(22, 38, 48, 14, 5, kBlue);
        i.thickLine(48, 14, 74, 38, 5, kBlue);
        i.rect(30, 36, 66, 60, kBlue);
        i.rect(43, 44, 53, 60, kKeyGrey);
    });
    named("F_Back", [](Image& i) {  // an arrow back
        i.thickLine(26, 36, 72, 36, 7, kBlue);
        i.thickLine(26, 36, 42, 20, 7, kBlue);
        i.thickLine(26, 36, 42, 52, 7, kBlue);
    });
    named("F_Print", [](Image& i) {  // a printer with its sheet
        i.rect(34, 12, 62, 30, kWhite);
        i.rect(20, 28, 76, 50, kDark);
        i.rect(32, 44, 64, 62, kWhite);
        i.thickLine(36, 52, 60, 52, 2, kDark);
        i.thickLine(36, 57, 54, 57, 2, kDark);
    });
    named("F_Help", [](Image& i) { i.text("?", 6, kGreen, 36); });
    named("F_Recipe", [](Image& i) {  // a stack of sheets
        for (int k = 2; k >= 0; --k) {
            const int d = k * 6;
            i.rect(28 + d, 14 + d, 62 + d, 50 + d, kDark);
            i.rect(30 + d, 16 + d, 60 + d, 48 + d, kWhite);
        }
        for (int y : {36, 44, 52}) i.thickLine(34, y, 52, y, 2, kDark);
    });
    writeFile(standard / "OK.wmf", wmf({{{250, 400}, {430, 580}, {760, 190}}}, kGreen));
    writeFile(standard / "ESC.wmf",
              wmf({{{280, 170}, {720, 580}}, {{720, 170}, {280, 580}}}, kRed));
}

void buildDatabase(const fs::path& sql, const fs::path& db) {
    std::ifstream in(sql);
    if (!in) throw std::runtime_error("cannot read " + sql.string());
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(db);
    fs::create_directories(db.parent_path());
    try {
        const mirovandel::sqlite::Connection c(
            db.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
            {mirovandel::kDatabaseError, true, "file", "mirovandel-make-line"});
        c.exec(text.str(), "Cannot build it from " + sql.string());
        // A page change selects the definitions of one machine type by this index.
        c.exec("CREATE INDEX IF NOT EXISTS PRESET_DEFS_machine_type ON PRESET_DEFS(machine_type)",
               "Cannot index it");
    } catch (...) {
        fs::remove(db);
        throw;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string srcText, dstText;
    CLI::App app{
        "Copies the example line SRC to DST, draws its pictures and builds "
        "DST/Mirovandel/Mirovandel.mdb from SRC/Mirovandel/presets.sql",
        "mirovandel-make-line"};
    mirovandel::cli::applyConventions(app);
    app.add_option("SRC", srcText, "the example line's sources (examples/line)")
        ->required()
        ->check(mirovandel::cli::kExistingFolder);
    app.add_option("DST", dstText, "the folder to assemble the line in")->required();
    MIROVANDEL_CLI_PARSE(app, argc, argv);
    try {
        const fs::path src = srcText, dst = dstText;
        fs::create_directories(dst);
        fs::copy(src, dst, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        drawPictures(dst);
        const fs::path sql = src / "Mirovandel" / "presets.sql";
        if (fs::exists(sql))
            buildDatabase(sql, dst / "Mirovandel" / "Mirovandel.mdb");
        else
            std::cerr << "mirovandel-make-line: " << sql.string()
                      << " is missing; the line has no preset database\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "mirovandel-make-line: " << e.what() << "\n";
        return 1;
    }
}
