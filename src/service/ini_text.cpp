#include "service/ini_text.hpp"

#include <iconv.h>

#include <bit>
#include <cstring>

#include "host/error.hpp"

namespace mirovandel::MService {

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
