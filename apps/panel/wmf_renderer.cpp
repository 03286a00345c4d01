#include "wmf_renderer.hpp"

#include <libwmf/api.h>
#include <libwmf/svg.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace mirovandel::panel {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// libwmf looks for the standard PostScript fonts (Type 1 files from
// ghostscript) even for a metafile without text, and fails without them. The
// DejaVu faces stand in, which freetype loads just as well.
struct FontTable {
    std::string files[13];
    wmfMapping ps[14];
    FontTable() {
        static const char* const names[13][2] = {
            {"Times-Roman", "DejaVuSerif.ttf"},
            {"Times-Italic", "DejaVuSerif-Italic.ttf"},
            {"Times-Bold", "DejaVuSerif-Bold.ttf"},
            {"Times-BoldItalic", "DejaVuSerif-BoldItalic.ttf"},
            {"Helvetica", "DejaVuSans.ttf"},
            {"Helvetica-Oblique", "DejaVuSans-Oblique.ttf"},
            {"Helvetica-Bold", "DejaVuSans-Bold.ttf"},
            {"Helvetica-BoldOblique", "DejaVuSans-BoldOblique.ttf"},
            {"Courier", "DejaVuSansMono.ttf"},
            {"Courier-Oblique", "DejaVuSansMono-Oblique.ttf"},
            {"Courier-Bold", "DejaVuSansMono-Bold.ttf"},
            {"Courier-BoldOblique", "DejaVuSansMono-BoldOblique.ttf"},
            {"Symbol", "DejaVuSans.ttf"},
        };
        for (int i = 0; i < 13; ++i) {
            files[i] = std::string(kDejaVu) + names[i][1];
            ps[i] = wmfMapping{const_cast<char*>(names[i][0]), files[i].data(), FT_ENCODING_NONE};
        }
        ps[13] = wmfMapping{nullptr, nullptr, FT_ENCODING_NONE};
    }
};

struct ApiCloser {
    void operator()(wmfAPI* api) const { wmf_api_destroy(api); }
};

// libwmf asks after each stretch of records whether to go on: a metafile of
// a million records must not hold the page for minutes.
struct Deadline {
    std::chrono::steady_clock::time_point at;
    bool passed = false;
};

int pastDeadline(void* context, float) {
    auto* d = static_cast<Deadline*>(context);
    d->passed = d->passed || std::chrono::steady_clock::now() > d->at;
    return d->passed ? 1 : 0;
}

// The records of the metafile's bytes, counted up to limit + 1 (0 when the
// file is too short for its headers; libwmf then says what is wrong).
std::size_t recordCount(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    std::size_t at = 0;
    if (bytes.size() >= 22 && u16(0) == 0xCDD7 && u16(2) == 0x9AC6) at = 22;
    at += 18;
    std::size_t n = 0;
    while (at + 6 <= bytes.size() && n <= limit) {
        const std::uint32_t words = u16(at) | u16(at + 2) << 16;
        ++n;
        if (u16(at + 4) == 0 || words < 3) break;  // the end, or a damaged record
        at += static_cast<std::size_t>(words) * 2;
    }
    return n;
}

}  // namespace

namespace {

std::string playToSvg(const std::string& path, const WmfLimits& limits) {
    if (recordCount(path, limits.maxRecords) > limits.maxRecords)
        throw std::runtime_error("metafile '" + path + "' has more than " +
                                 std::to_string(limits.maxRecords) + " records");
    static FontTable fonts;
    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    options.font.ps = fonts.ps;
    const unsigned long flags =
        WMF_OPT_FUNCTION | WMF_OPT_FONTMAP | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR;
    wmfAPI* raw = nullptr;
    if (wmf_api_create(&raw, flags, &options) != wmf_E_None || raw == nullptr) {
        if (raw) wmf_api_destroy(raw);
        throw std::runtime_error("cannot start the metafile reader for '" + path + "'");
    }
    std::unique_ptr<wmfAPI, ApiCloser> api(raw);
    auto fail = [&](const char* what) {
        return std::runtime_error("metafile '" + path + "' " + what);
    };
    Deadline deadline{std::chrono::steady_clock::now() + limits.maxTime};
    wmf_status_function(api.get(), &deadline, pastDeadline);
    const auto tooSlow = [&] {
        return std::runtime_error("metafile '" + path + "' takes longer than " +
                                  std::to_string(limits.maxTime.count()) + " ms to read");
    };
    if (wmf_file_open(api.get(), path.c_str()) != wmf_E_None) throw fail("cannot be opened");
    wmfD_Rect bbox{};
    if (wmf_scan(api.get(), 0, &bbox) != wmf_E_None) {
        wmf_file_close(api.get());
        if (deadline.passed) throw tooSlow();
        throw fail("cannot be read");
    }
    unsigned int width = 0, height = 0;
    wmf_display_size(api.get(), &width, &height, 96, 96);
    if (width == 0 || height == 0) {
        wmf_file_close(api.get());
        throw fail("has no size");
    }
    // Its own size is only a claim: it is drawn at the size of its place,
    // but a claim beyond any screen tells of a damaged or hostile file.
    if (width > limits.maxSide || height > limits.maxSide) {
        wmf_file_close(api.get());
        throw std::runtime_error("metafile '" + path + "' claims " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels, more than " +
                                 std::to_string(limits.maxSide) + " on a side");
    }
    wmf_svg_t* ddata = WMF_SVG_GetData(api.get());
    ddata->bbox = bbox;
    ddata->width = width;
    ddata->height = height;
    ddata->out = wmf_stream_create(api.get(), nullptr);
    const wmf_error_t played = wmf_play(api.get(), 0, &bbox);
    char* text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api.get(), ddata->out, &text, &length);
    ddata->out = nullptr;
    wmf_file_close(api.get());
    std::string svg = text ? std::string(text, length) : std::string();
    // The memory stream is libwmf's allocation, freed by its own allocator.
    if (text) wmf_free(api.get(), text);
    if (deadline.passed) throw tooSlow();
    if (played != wmf_E_None || svg.empty()) throw fail("cannot be played");
    return svg;
}

}  // namespace
}  // namespace mirovandel::panel

extern "C" __attribute__((visibility("default"))) const mirovandel::panel::WmfModule*
mirovandel_wmf_module() {
    static const mirovandel::panel::WmfModule module{MIROVANDEL_VERSION,
                                                     mirovandel::panel::playToSvg};
    return &module;
}
