#include "service/ini_text.hpp"

#include <iconv.h>

#include <bit>
#include <cstring>

#include "host/error.hpp"

namespace mirovandel::MService {

namespace {

// Windows-1252's bytes 0x80 to 0x9F by the character each stands for; the
// five the code page leaves undefined stand for the C1 control of their value.
constexpr char16_t kHighRow[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char windows1252Of(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (std::size_t k = 0; k < 32; ++k)
        if (kHighRow[k] == c) return static_cast<char>(0x80 + k);
    return '?';
}

}  // namespace

bool unicodeFileToWindows1252(std::string& bytes) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xFE)
        return false;
    std::size_t out = 0;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
        // A pair of surrogates is one character beyond the code page.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const auto low = static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 2]) |
                                                   (static_cast<unsigned char>(bytes[i + 3]) << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) i += 2;
        }
        bytes[out++] = windows1252Of(c);  // never ahead of i: one byte for two or four
    }
    bytes.resize(out);
    return true;
}

std::size_t findLineEnd(std::string_view text, std::size_t i, bool& high) noexcept {
    const std::size_t n = text.size();
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: a byte equal to CR or LF gives a zero in
        // v ^ pattern, found with the has-zero-byte test.
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        std::uint64_t seen = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, text.data() + i, 8);
            const std::uint64_t cr = v ^ (kOnes * '\r');
            const std::uint64_t lf = v ^ (kOnes * '\n');
            const std::uint64_t ends = (((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs;
            if (ends != 0) {
                const int bits = std::countr_zero(ends) - 7;  // bits before the first end
                const std::uint64_t before = bits == 0 ? 0 : ~std::uint64_t{0} >> (64 - bits);
                high = high || ((seen | (v & before)) & kHighs) != 0;
                return i + static_cast<std::size_t>(bits / 8);
            }
            seen |= v;
        }
        high = high || (seen & kHighs) != 0;
    }
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') return i;
        high = high || c >= 0x80;
    }
    return n;
}

Windows1252Decoder::~Windows1252Decoder() {
    if (cd_ != nullptr) ::iconv_close(static_cast<iconv_t>(cd_));
}

void Windows1252Decoder::decode(std::string_view in, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t j = i;
        while (j < in.size() && static_cast<unsigned char>(in[j]) < 0x80) ++j;
        // ASCII is the same in both encodings: copied without iconv.
        out.append(in.data() + i, j - i);
        i = j;
        while (j < in.size() && static_cast<unsigned char>(in[j]) >= 0x80) ++j;
        if (j > i) appendHigh(in.substr(i, j - i), out);
        i = j;
    }
}

void Windows1252Decoder::appendHigh(std::string_view run, std::string& out) {
    if (cd_ == nullptr) {
        iconv_t cd = ::iconv_open("UTF-8", "WINDOWS-1252");
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw VbError(kIniReadError, "No Windows-1252 decoder on this system");
        cd_ = cd;
    }
    auto cd = static_cast<iconv_t>(cd_);
    char buffer[256];
    char* src = const_cast<char*>(run.data());
    std::size_t srcLeft = run.size();
    while (srcLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        const int err = errno;
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r == static_cast<std::size_t>(-1) && err != E2BIG) {
            // An undefined byte: kept as the replacement character.
            out.append("\xEF\xBF\xBD");
            ++src;
            --srcLeft;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

}  // namespace mirovandel::MService
