#include "adapters/variables_file.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "adapters/quoted_text.hpp"
#include "host/error.hpp"
#include "host/text.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "VariableServer";

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// ASCII only: type words and True/False must not depend on the locale.
bool equalsNoCase(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lower[i]) return false;
    return true;
}

template <typename T>
bool parseInteger(std::string_view s, T& out) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return false;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

template <typename T>
bool parseFloat(std::string_view s, T& out) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return false;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty() && std::isfinite(out);
}

template <typename T>
std::string shortest(T v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

// A quoted text with escapes, into out unless it is null (then it is only
// checked). error names what is wrong.
bool parseText(std::string_view s, std::string* out, std::string& error) {
    if (s.size() < 2 || s.front() != '"') {
        error = "a String value must be in double quotes";
        return false;
    }
    if (out) out->clear();
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') break;
        if (c != '\\') {
            if (out) *out += c;
            continue;
        }
        if (++i == s.size()) break;
        char unescaped;
        switch (s[i]) {
            case '"':
                unescaped = '"';
                break;
            case '\\':
                unescaped = '\\';
                break;
            case 'n':
                unescaped = '\n';
                break;
            case 'r':
                unescaped = '\r';
                break;
            case 't':
                unescaped = '\t';
                break;
            default:
                error = std::string("unknown escape '\\") + s[i] + "' in a String value";
                return false;
        }
        if (out) *out += unescaped;
    }
    if (i >= s.size()) {
        error = "the String value has no closing quote";
        return false;
    }
    if (!trimBlanks(s.substr(i + 1)).empty()) {
        error = "text after the closing quote of a String value";
        return false;
    }
    return true;
}

// "Type value" into value unless it is null (then it is only checked).
bool parseValue(std::string_view typed, Variant* value, std::string& error) {
    std::size_t cut = 0;
    while (cut < typed.size() && !isBlank(typed[cut])) ++cut;
    const std::string_view type = typed.substr(0, cut);
    const std::string_view rest = trimBlanks(typed.substr(cut));
    auto wants = [&](bool hasValue) {
        if (hasValue && rest.empty()) {
            error = "the type " + std::string(type) + " needs a value";
            return false;
        }
        if (!hasValue && !rest.empty()) {
            error = "the type " + std::string(type) + " takes no value";
            return false;
        }
        return true;
    };
    auto bad = [&](const char* what) {
        error = inQuotes(rest) + " is not " + what;
        return false;
    };
    auto store = [&](Variant v) {
        if (value) *value = std::move(v);
        return true;
    };
    if (equalsNoCase(type, "integer")) {
        std::int16_t v;
        if (!wants(true)) return false;
        if (!parseInteger(rest, v)) return bad("an Integer (-32768 to 32767)");
        return store(v);
    }
    if (equalsNoCase(type, "long")) {
        std::int32_t v;
        if (!wants(true)) return false;
        if (!parseInteger(rest, v)) return bad("a Long (-2147483648 to 2147483647)");
        return store(v);
    }
    if (equalsNoCase(type, "single")) {
        float v;
        if (!wants(true)) return false;
        if (!parseFloat(rest, v)) return bad("a Single");
        return store(v);
    }
    if (equalsNoCase(type, "double")) {
        double v;
        if (!wants(true)) return false;
        if (!parseFloat(rest, v)) return bad("a Double");
        return store(v);
    }
    if (equalsNoCase(type, "boolean")) {
        if (!wants(true)) return false;
        if (equalsNoCase(rest, "true")) return store(true);
        if (equalsNoCase(rest, "false")) return store(false);
        return bad("a Boolean (True or False)");
    }
    if (equalsNoCase(type, "string")) {
        if (!wants(true)) return false;
        if (!value) return parseText(rest, nullptr, error);
        std::string v;
        if (!parseText(rest, &v, error)) return false;
        return store(std::move(v));
    }
    if (equalsNoCase(type, "null")) return wants(false) && store(Variant::null());
    if (equalsNoCase(type, "empty")) return wants(false) && store(Variant{});
    error = type.empty() ? std::string("no type after '='")
                         : "unknown type " + inQuotes(type) +
                               " (Integer, Long, Single, Double, Boolean, String, Null or Empty)";
    return false;
}

// Eight bytes a step, then mixed so that the low bits, which pick the slot,
// depend on every byte. Not seeded: whoever can write the file can break it
// more simply than by colliding names.
std::uint32_t hashName(std::string_view name) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = name.size() * kMul;
    const char* p = name.data();
    std::size_t n = name.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (std::rotl(h, 5) ^ word) * kMul;
    }
    if (n > 0) {
        // The last eight bytes, overlapping the ones before, when there are.
        std::uint64_t word = 0;
        if (name.size() >= 8)
            std::memcpy(&word, name.data() + name.size() - 8, 8);
        else
            std::memcpy(&word, p, n);
        h = (std::rotl(h, 5) ^ word) * kMul;
    }
    h ^= h >> 32;
    h *= kMul;
    return static_cast<std::uint32_t>(h ^ (h >> 29));
}

// How many bytes a and b have in common from the front, of n.
std::size_t samePrefix(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    // The library's compare is fastest over long runs; the words find where.
    for (constexpr std::size_t kBlock = 4096; i + kBlock <= n; i += kBlock)
        if (std::memcmp(a + i, b + i, kBlock) != 0) break;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t wa[4], wb[4];
        std::memcpy(wa, a + i, 32);
        std::memcpy(wb, b + i, 32);
        if (((wa[0] ^ wb[0]) | (wa[1] ^ wb[1]) | (wa[2] ^ wb[2]) | (wa[3] ^ wb[3])) != 0) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// How many bytes right before aEnd and bEnd are the same, of n.
std::size_t sameSuffix(const char* aEnd, const char* bEnd, std::size_t n) {
    std::size_t i = 0;
    for (constexpr std::size_t kBlock = 4096; i + kBlock <= n; i += kBlock)
        if (std::memcmp(aEnd - i - kBlock, bEnd - i - kBlock, kBlock) != 0) break;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t wa[4], wb[4];
        std::memcpy(wa, aEnd - i - 32, 32);
        std::memcpy(wb, bEnd - i - 32, 32);
        if (((wa[0] ^ wb[0]) | (wa[1] ^ wb[1]) | (wa[2] ^ wb[2]) | (wa[3] ^ wb[3])) != 0) break;
    }
    while (i < n && *(aEnd - i - 1) == *(bEnd - i - 1)) ++i;
    return i;
}

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// Bytes a name read from a line may not hold: '=' and control characters.
constexpr std::array<bool, 256> kNotInName = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t[0x7f] = t['='] = true;
    return t;
}();

}  // namespace

const char* variableNameProblem(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (isBlank(name.front()) || isBlank(name.back()))
        return "the name starts or ends with a blank";
    if (name.front() == '#' || name.front() == ';') return "the name starts with a comment sign";
    for (char c : name) {
        if (!kNotInName[static_cast<unsigned char>(c)]) continue;
        return c == '=' ? "the name contains '='" : "the name contains a control character";
    }
    return nullptr;
}

const char* storableNameProblem(std::string_view name) {
    if (const char* problem = variableNameProblem(name)) return problem;
    if (name.find("\xEF\xBB\xBF") != std::string_view::npos)
        return "the name contains a byte-order mark (U+FEFF)";
    // U+0080 to U+009F in UTF-8.
    for (std::size_t i = 0; i + 1 < name.size(); ++i)
        if (name[i] == '\xC2' && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return "the name contains a control character";
    return nullptr;
}

std::string formatVariableValue(const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Empty:
            return "Empty";
        case Variant::Type::Null:
            return "Null";
        case Variant::Type::Integer:
            return "Integer " + std::to_string(value.toInteger());
        case Variant::Type::Long:
            return "Long " + std::to_string(value.toLong());
        case Variant::Type::Single:
            return "Single " + shortest(value.toSingle());
        case Variant::Type::Double:
            return "Double " + shortest(value.toDouble());
        case Variant::Type::Boolean:
            return value.toBoolean() ? "Boolean True" : "Boolean False";
        case Variant::Type::String:
            return "String " + quoteText(value.toString());
    }
    return "Empty";
}

VariablesFile VariablesFile::parse(std::string text, const std::string& fileName) {
    return parse(std::move(text), fileName, VariablesFile{});
}

std::string VariablesFile::releaseBuffer() {
    linesHint_ = std::max(linesHint_, lines_.size());
    namesHint_ = std::max(namesHint_, entries_);
    std::swap(kept_, buf_);
    std::swap(keptLines_, lines_);
    keptParsed_ = parsedSize_;
    parsedSize_ = 0;
    keptAsParsed_ = asParsed_;
    asParsed_ = false;
    keptEntries_ = entries_;
    // The one table's storage, kept with its entries for the next parse.
    keptSlots_ = std::move(slots_);
    slots_ = {};
    std::string out = std::move(buf_);
    out.clear();
    buf_.clear();
    lines_.clear();
    entries_ = 0;
    return out;
}

void VariablesFile::clearTable(std::size_t capacity) {
    std::size_t slots = 16;
    while (slots < 2 * capacity) slots *= 2;
    slots_.assign(slots, Slot{});
    entries_ = 0;
}

VariablesFile VariablesFile::parse(std::string text, const std::string& fileName,
                                   VariablesFile&& earlier) {
    VariablesFile file;
    // Spans are 32 bits; room is left for the lines a write appends.
    if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2)
        throw VbError(kServiceError, "Variables file " + inQuotes(fileName) + " is too large",
                      kSource);
    file.buf_ = std::move(text);
    const char* const data = file.buf_.data();
    const std::size_t size = file.buf_.size();

    // An earlier reading of the file knows how many names there are; else
    // lines are rarely shorter than 24 bytes. When they are, both grow.
    const std::size_t linesBefore = std::max(earlier.linesHint_, earlier.lines_.size());
    const std::size_t namesBefore = std::max(earlier.namesHint_, earlier.entries_);
    const std::size_t lineCount = linesBefore == 0 ? size / 24 + 1 : linesBefore + 16;
    const std::size_t nameCount = linesBefore == 0 ? lineCount : namesBefore + namesBefore / 8 + 16;
    file.lines_ = std::move(earlier.lines_);
    file.lines_.clear();
    file.slots_ = std::move(earlier.keptSlots_);
    if (file.slots_.empty()) file.slots_ = std::move(earlier.slots_);
    file.kept_ = std::move(earlier.kept_);
    file.keptLines_ = std::move(earlier.keptLines_);
    file.keptParsed_ = earlier.keptParsed_;
    file.keptEntries_ = earlier.keptEntries_;
    const bool keptAsParsed = earlier.keptAsParsed_;
    earlier = VariablesFile{};
    file.parsedSize_ = size;
    file.asParsed_ = true;
    if (keptAsParsed && file.rereadStretch()) return file;

    const std::size_t keptParsed = file.keptParsed_;
    const char* const keptData = file.kept_.data();
    const Line* const kept = file.keptLines_.data();
    const std::size_t keptCount = file.keptLines_.size();
    file.lines_.clear();
    file.lines_.reserve(lineCount);
    file.clearTable(nameCount);

    // A name goes into the table some lines after it was read, its slot
    // fetched from memory meanwhile: the table is larger than the caches.
    // Every failure first enters the names before it, so that a repeated
    // name is reported before any later fault, as it stands in the file.
    constexpr std::size_t kAhead = 32;
    struct Pending {
        std::uint32_t line, hash;
    };
    std::array<Pending, kAhead> pending{};
    std::size_t pendingFirst = 0, pendingCount = 0;
    const auto enter = [&](const Pending& p) {
        const std::uint32_t earlierLine = file.insert(p.line, p.hash);
        if (earlierLine != kNone)
            throw VbError(kServiceError,
                          "Variables file " + inQuotes(fileName) + " line " +
                              std::to_string(p.line + 1) + ": variable " +
                              inQuotes(file.view(file.lines_[p.line].name)) +
                              " is already defined in line " + std::to_string(earlierLine + 1),
                          kSource);
    };
    const auto drain = [&] {
        for (; pendingCount > 0; --pendingCount, pendingFirst = (pendingFirst + 1) % kAhead)
            enter(pending[pendingFirst]);
    };

    std::size_t pos = file.buf_.starts_with(kMark) ? kMark.size() : 0;
    std::uint32_t lineNo = 0;
    std::string error;
    // Up to here the text is the one read before, byte for byte.
    const std::size_t same = samePrefix(data, keptData, std::min(size, keptParsed));
    while (pos < size) {
        const std::uint32_t at = lineNo++;
        auto fail = [&](const std::string& why) {
            drain();
            return VbError(kServiceError,
                           "Variables file " + inQuotes(fileName) + " line " +
                               std::to_string(lineNo) + ": " + why,
                           kSource);
        };
        // Every check of a line depends on its bytes alone: a line as it was
        // in the reading before (and read then, not written since) passed
        // them, and its name and value lie at the same offsets in it.
        // Repeated names are still looked for below.
        Line line;
        std::size_t end = size;  // of the line: its '\n', or the end of the text
        bool taken = false;
        if (at < keptCount && kept[at].raw.begin == pos) {
            // In the same place, its line end too: its own line, with the
            // same CR cut off.
            const std::size_t rawEnd = pos + kept[at].raw.size;
            if (rawEnd < same && data[rawEnd] == '\n' &&
                (rawEnd == pos || data[rawEnd - 1] != '\r')) {
                end = rawEnd;
                taken = true;
            } else if (rawEnd + 1 < same && data[rawEnd] == '\r' && data[rawEnd + 1] == '\n') {
                end = rawEnd + 1;
                taken = true;
            }
            if (taken) line = kept[at];
        }
        if (!taken) {
            if (const void* nl = std::memchr(data + pos, '\n', size - pos))
                end = static_cast<std::size_t>(static_cast<const char*>(nl) - data);
            std::size_t rawEnd = end;
            if (rawEnd > pos && data[rawEnd - 1] == '\r') --rawEnd;
            const std::size_t rawSize = rawEnd - pos;
            if (at < keptCount && kept[at].raw.size == rawSize &&
                kept[at].raw.begin + std::size_t{kept[at].raw.size} <= keptParsed &&
                std::memcmp(keptData + kept[at].raw.begin, data + pos, rawSize) == 0) {
                // The same bytes elsewhere, e.g. after a line that changed length.
                const Line& was = kept[at];
                line = Line{{static_cast<std::uint32_t>(pos), was.raw.size}, {}, {}, 0};
                if (was.name.size != 0) {
                    line.name = {was.name.begin - was.raw.begin + line.raw.begin, was.name.size};
                    line.value = {was.value.begin - was.raw.begin + line.raw.begin, was.value.size};
                    line.hash = was.hash;
                }
            } else if (!file.readLine(pos, rawEnd, line, error)) {
                throw fail(error);
            }
        }
        file.lines_.push_back(line);
        if (line.name.size != 0) {
            const Pending p{at, line.hash};
            __builtin_prefetch(&file.slots_[p.hash & (file.slots_.size() - 1)]);
            if (pendingCount == kAhead) {
                enter(pending[pendingFirst]);
                pendingFirst = (pendingFirst + 1) % kAhead;
                --pendingCount;
            }
            pending[(pendingFirst + pendingCount) % kAhead] = p;
            ++pendingCount;
        }
        pos = end + 1;
    }
    drain();
    return file;
}

bool VariablesFile::readLine(std::size_t begin, std::size_t end, Line& line,
                             std::string& error) const {
    const char* const data = buf_.data();
    const auto span = [&](std::string_view s) {
        return Span{static_cast<std::uint32_t>(s.data() - data),
                    static_cast<std::uint32_t>(s.size())};
    };
    const std::string_view raw(data + begin, end - begin);
    line = Line{span(raw), {}, {}, 0};
    const std::string_view body = trimBlanks(raw);
    if (body.empty() || body.front() == '#' || body.front() == ';') return true;
    const std::size_t eq = body.find('=');
    if (eq == std::string_view::npos) {
        error = "no '=' between name and value";
        return false;
    }
    const std::string_view name = trimBlanks(body.substr(0, eq));
    if (name.empty()) {
        error = "no variable name before '='";
        return false;
    }
    if (const char* problem = variableNameProblem(name)) {
        error = problem;
        return false;
    }
    const std::string_view typed = trimBlanks(body.substr(eq + 1));
    if (!parseValue(typed, nullptr, error)) return false;
    line.name = span(name);
    line.value = span(typed);
    line.hash = hashName(name);
    return true;
}

bool VariablesFile::rereadStretch() {
    const char* const data = buf_.data();
    const std::size_t size = buf_.size();
    const char* const old = kept_.data();
    const std::size_t oldSize = keptParsed_;
    const Line* const kept = keptLines_.data();
    const std::size_t count = keptLines_.size();
    if (slots_.empty()) return false;  // no table came with the kept reading
    entries_ = keptEntries_;
    const std::size_t prefix = samePrefix(data, old, std::min(size, oldSize));
    if (prefix == size && size == oldSize) {
        std::swap(lines_, keptLines_);
        return true;
    }
    const std::size_t suffix =
        sameSuffix(data + size, old + oldSize, std::min(size, oldSize) - prefix);

    // Where kept line i ends: past its '\n', or one past the end of the text.
    const auto next = [&](std::size_t i) -> std::size_t {
        if (i + 1 < count) return kept[i + 1].raw.begin;
        return oldSize + (oldSize > 0 && old[oldSize - 1] == '\n' ? 0 : 1);
    };
    // The kept lines [0, first) lie wholly in the same start, line end too.
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (next(mid) <= prefix)
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::size_t first = lo;
    // The kept lines [last, count) lie wholly in the same end, and so does
    // the line end before each: they are lines of the new text too, moved.
    const std::size_t sameFrom = oldSize - suffix;
    lo = std::min(std::max<std::size_t>(first, 1), count);
    hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (kept[mid].raw.begin > sameFrom)
            hi = mid;
        else
            lo = mid + 1;
    }
    const std::size_t last = lo;
    // The changed stretch of the new text, whole lines.
    const std::size_t from =
        first > 0 ? next(first - 1) : (buf_.starts_with(kMark) ? kMark.size() : 0);
    const std::size_t to = last < count ? kept[last].raw.begin + size - oldSize : size;
    // A change across most of the file is parsed whole.
    if (to - from > size / 2 + 256 || last - first > count / 2 + 8) return false;

    stretch_.clear();
    std::string error;
    for (std::size_t pos = from; pos < to;) {
        const void* nl = std::memchr(data + pos, '\n', to - pos);
        const std::size_t end =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : size;
        std::size_t rawEnd = end;
        if (rawEnd > pos && data[rawEnd - 1] == '\r') --rawEnd;
        Line line;
        if (!readLine(pos, rawEnd, line, error)) return false;
        stretch_.push_back(line);
        pos = end + 1;
    }

    for (std::size_t i = first; i < last; ++i)
        if (kept[i].name.size != 0) erase(static_cast<std::uint32_t>(i), kept[i].hash);
    std::swap(lines_, keptLines_);
    const std::size_t took = stretch_.size(), gave = last - first;
    if (took > gave)
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last), took - gave, Line{});
    else
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first + took),
                     lines_.begin() + static_cast<std::ptrdiff_t>(last));
    std::copy(stretch_.begin(), stretch_.end(),
              lines_.begin() + static_cast<std::ptrdiff_t>(first));
    // Offsets and line numbers move modulo 2^32, backwards too.
    const auto moved = static_cast<std::uint32_t>(size - oldSize);
    for (std::size_t i = first + took; i < lines_.size(); ++i) {
        Line& line = lines_[i];
        line.raw.begin += moved;
        if (line.name.size != 0) {
            line.name.begin += moved;
            line.value.begin += moved;
        }
    }
    if (took != gave && last < count) {
        const auto shift = static_cast<std::uint32_t>(took - gave);
        const auto after = static_cast<std::uint32_t>(last);  // slots count lines from 1
        for (Slot& slot : slots_)
            if (slot.line > after) slot.line += shift;
    }
    for (std::size_t i = first; i < first + took; ++i) {
        if (lines_[i].name.size == 0) continue;
        if (insert(static_cast<std::uint32_t>(i), lines_[i].hash) != kNone) {
            // A repeated name: the full parse reports it, or a fault before it.
            lines_.clear();
            keptLines_.clear();
            keptParsed_ = 0;
            return false;
        }
    }
    return true;
}

void VariablesFile::erase(std::uint32_t line, std::uint32_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = hash & mask;
    for (; slots_[hole].line != line + 1; hole = (hole + 1) & mask)
        if (slots_[hole].line == 0) return;
    // The entries after it in the same run move into the hole unless their
    // own slot lies after the hole: a look-up must meet them before a free slot.
    for (std::size_t s = (hole + 1) & mask; slots_[s].line != 0; s = (s + 1) & mask) {
        const std::size_t home = slots_[s].hash & mask;
        if (((s - home) & mask) >= ((s - hole) & mask)) {
            slots_[hole] = slots_[s];
            hole = s;
        }
    }
    slots_[hole] = Slot{};
    --entries_;
}

void VariablesFile::rebuildTable(std::size_t capacity) {
    // At most half full, so that probes stay short.
    std::size_t slots = 16;
    while (slots < 2 * capacity) slots *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    entries_ = 0;
    for (const Slot& s : old)
        if (s.line != 0) insert(s.line - 1, s.hash);
}

std::uint32_t VariablesFile::insert(std::uint32_t line, std::uint32_t hash) {
    if (2 * (entries_ + 1) > slots_.size()) rebuildTable(2 * (entries_ + 1));
    const std::string_view name = view(lines_[line].name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        Slot& slot = slots_[s];
        if (slot.line == 0) {
            slot = {line + 1, hash};
            ++entries_;
            return kNone;
        }
        if (slot.hash == hash && view(lines_[slot.line - 1].name) == name) return slot.line - 1;
    }
}

std::uint32_t VariablesFile::lineOf(std::string_view name) const {
    return lineOf(name, hashName(name));
}

std::uint32_t VariablesFile::lineOf(std::string_view name, std::uint32_t hash) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask; slots_[s].line != 0; s = (s + 1) & mask) {
        const Slot& slot = slots_[s];
        if (slot.hash == hash && view(lines_[slot.line - 1].name) == name) return slot.line - 1;
    }
    return kNone;
}

std::optional<Variant> VariablesFile::find(std::string_view name) const {
    const std::uint32_t line = lineOf(name, hashName(name));
    if (line == kNone) return std::nullopt;
    Variant value;
    std::string error;
    // Checked when the file was parsed or the line written: cannot fail.
    parseValue(view(lines_[line].value), &value, error);
    return value;
}

void VariablesFile::set(std::string_view name, const Variant& value) {
    // Before the buffer grows: name may be a view into it.
    const std::uint32_t hash = hashName(name);
    const std::uint32_t existing = lineOf(name, hash);
    asParsed_ = false;
    std::string text(name);
    const std::size_t nameSize = text.size();
    text += " = ";
    const std::size_t valueAt = text.size();
    text += formatVariableValue(value);
    if (buf_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw VbError(kServiceError, "The variables file would become too large", kSource);
    const auto at = static_cast<std::uint32_t>(buf_.size());
    buf_ += text;
    Line line{{at, static_cast<std::uint32_t>(text.size())},
              {at, static_cast<std::uint32_t>(nameSize)},
              {static_cast<std::uint32_t>(at + valueAt),
               static_cast<std::uint32_t>(text.size() - valueAt)},
              hash};
    if (existing != kNone) {
        lines_[existing] = line;  // same name: the table entry stays valid
        return;
    }
    lines_.push_back(line);
    insert(static_cast<std::uint32_t>(lines_.size() - 1), hash);
}

bool VariablesFile::remove(std::string_view name) {
    const std::uint32_t line = lineOf(name, hashName(name));
    if (line == kNone) return false;
    asParsed_ = false;
    lines_.erase(lines_.begin() + line);
    // The lines after it move up by one; the table is built again from its
    // own hashes.
    for (Slot& slot : slots_) {
        if (slot.line == line + 1)
            slot = Slot{};
        else if (slot.line > line + 1)
            --slot.line;
    }
    rebuildTable(entries_);
    return true;
}

std::string VariablesFile::text() const {
    std::size_t size = 0;
    for (const auto& line : lines_) size += line.raw.size + 1;
    std::string out;
    out.reserve(size + 3);
    // A first line that itself starts with a byte-order mark gets one in
    // front, so that reading skips that one and not the line's own.
    if (!lines_.empty() && view(lines_.front().raw).starts_with("\xEF\xBB\xBF"))
        out += "\xEF\xBB\xBF";
    for (const auto& line : lines_) {
        out += view(line.raw);
        out += '\n';
    }
    return out;
}

}  // namespace mirovandel
