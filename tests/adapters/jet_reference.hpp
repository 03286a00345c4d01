#pragma once
// What mdbtools' own command-line tools print for a Jet file: the reference
// the Jet reader and the converter are compared with. Shared by the adapter
// and the converter tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace jetref {

// Fails the calling test by name when the file is missing, so a checkout
// without the test data says why instead of failing in the reader.
inline std::string sharedJet(const std::string& file) {
    const std::string path = std::string(MIROVANDEL_JET_DIR) + "/" + file;
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        ADD_FAILURE() << "Jet test file missing: " << path;
    return path;
}

// The shared Jet files: name and whether it is Jet 3 (else Jet 4).
struct SharedFile {
    const char* file;
    bool jet3;
};
inline void PrintTo(const SharedFile& f, std::ostream* os) {
    *os << f.file;
}
inline const std::vector<SharedFile>& sharedFiles() {
    static const std::vector<SharedFile> files{
        {"testV1997.mdb", true},
        {"test2V1997.mdb", true},
        {"test2V2000.mdb", false},
        {"test2V2003.mdb", false},
        {"fixedNumericTestV2000.mdb", false},
        {"testUnicodeCompV2003.mdb", false},
    };
    return files;
}

inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command and returns its standard output; status in *status.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

inline std::vector<std::string> mdbTables(const std::string& path) {
    std::vector<std::string> names;
    std::istringstream in(run("mdb-tables -1 " + shellQuote(path)));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

struct CsvField {
    std::string text;
    bool quoted = false;
    bool isNull() const { return !quoted && text.empty(); }
};

struct Export {
    std::vector<std::string> header;
    std::vector<std::vector<CsvField>> rows;
};

// RFC 4180 as mdb-export writes it: quoted fields may hold commas, doubled
// quotes, CR and LF; rows end with LF (or CRLF).
inline std::vector<std::vector<CsvField>> parseCsv(const std::string& s) {
    std::vector<std::vector<CsvField>> rows;
    std::vector<CsvField> row;
    CsvField field;
    std::size_t i = 0;
    bool any = false;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"' && field.text.empty() && !field.quoted) {
            field.quoted = true;
            ++i;
            while (i < s.size()) {
                if (s[i] == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        field.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.text += s[i++];
            }
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field = {};
            ++i;
            any = true;
        } else if (c == '\n' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
            row.push_back(std::move(field));
            field = {};
            rows.push_back(std::move(row));
            row.clear();
            i += c == '\r' ? 2 : 1;
            any = false;
        } else {
            field.text += c;
            ++i;
            any = true;
        }
    }
    if (any) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

inline Export mdbExport(const std::string& path, const std::string& table) {
    std::string csv = run("mdb-export -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' -b hex " +
                          shellQuote(path) + " " + shellQuote(table));
    auto rows = parseCsv(csv);
    Export e;
    if (rows.empty()) return e;
    for (auto& f : rows.front()) e.header.push_back(f.text);
    rows.erase(rows.begin());
    e.rows = std::move(rows);
    return e;
}

// A value as our side produced it, to compare with an mdb-export field.
struct Actual {
    enum Kind { Null, Number, Text, Date, Blob } kind = Null;
    double number = 0;
    double tolerance = 0;  // relative
    std::string text;
};

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string normaliseDate(std::string s) {
    if (s.size() >= 11 && s[10] == 'T') s[10] = ' ';
    return s;
}

// Numbers numerically, dates in one form, texts exactly, binaries as hex.
inline ::testing::AssertionResult matches(const CsvField& expected, const Actual& actual) {
    auto fail = [&](const std::string& why) {
        return ::testing::AssertionFailure()
               << why << ": mdb-export " << (expected.quoted ? "\"" : "") << expected.text
               << (expected.quoted ? "\"" : "") << ", ours " << actual.text << actual.number;
    };
    switch (actual.kind) {
        case Actual::Null:
            return expected.isNull() ? ::testing::AssertionSuccess() : fail("null");
        case Actual::Number: {
            if (expected.quoted || expected.text.empty()) return fail("number");
            char* end = nullptr;
            double v = std::strtod(expected.text.c_str(), &end);
            if (*end != '\0') return fail("number text");
            double diff = std::fabs(v - actual.number);
            if (diff > actual.tolerance * std::fmax(std::fabs(v), 1.0)) return fail("number");
            return ::testing::AssertionSuccess();
        }
        case Actual::Text:
            return expected.quoted && expected.text == actual.text ? ::testing::AssertionSuccess()
                                                                   : fail("text");
        case Actual::Date:
            return normaliseDate(expected.text) == normaliseDate(actual.text)
                       ? ::testing::AssertionSuccess()
                       : fail("date");
        case Actual::Blob:
            return expected.text == hex(actual.text) ? ::testing::AssertionSuccess()
                                                     : fail("binary");
    }
    return fail("kind");
}

}  // namespace jetref
