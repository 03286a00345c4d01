#pragma once
// What both INI readers share: Windows-1252 decoding and line splitting;
// names are compared with the letter-case rule of host/text.hpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_access.hpp"
#include "host/text.hpp"

namespace mirovandel::MService {

// The readers take their files from the host (host/file_access.hpp).
using FileRead = mirovandel::FileRead;
using FileSource = mirovandel::FileAccess;

// Decodes Windows-1252 text to UTF-8 with iconv. A byte that the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) becomes U+FFFD; NUL stays.
// The iconv descriptor is opened on the first non-ASCII byte and kept for the
// decoder's life. Throws VbError when the system has no such converter.
class Windows1252Decoder {
  public:
    Windows1252Decoder() = default;
    Windows1252Decoder(const Windows1252Decoder&) = delete;
    Windows1252Decoder& operator=(const Windows1252Decoder&) = delete;
    ~Windows1252Decoder();

    // Replaces out with the decoded in; keeps out's capacity.
    void decode(std::string_view in, std::string& out);

  private:
    void appendHigh(std::string_view run, std::string& out);
    void* cd_ = nullptr;  // iconv_t
};

// A file that begins with the UTF-16LE byte-order mark is Unicode text, as
// Windows' profile service takes it: bytes are replaced by its text in
// Windows-1252, as that service hands it to a program of the 8-bit code page
// (a character the code page lacks becomes "?", an odd last byte is
// dropped). Any other file, one with a UTF-8 mark too, is left as it is.
// Returns whether the file was converted.
bool unicodeFileToWindows1252(std::string& bytes);

// Position of the first CR or LF at or after start (text.size() when none);
// high tells whether a byte of 0x80 or above lies before it.
std::size_t findLineEnd(std::string_view text, std::size_t start, bool& high) noexcept;

// Calls line(std::string_view, bool high) for each line of text: CR LF, a
// lone CR and a lone LF each end a line, the end is not part of it, and a
// last line without an end still counts. Stops early when line returns false.
template <class F>
void forEachLine(std::string_view text, F&& line) {
    std::size_t i = 0;
    while (i < text.size()) {
        bool high = false;
        const std::size_t end = findLineEnd(text, i, high);
        if (!line(text.substr(i, end - i), high) || end == text.size()) return;
        i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
}

}  // namespace mirovandel::MService
