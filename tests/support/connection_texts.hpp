#pragma once
// Passwords that mean something in a connection text, and the forms a
// connection text may take with one, for the tests that no message,
// log or dump ever shows a password.
#include <cctype>
#include <string>
#include <vector>

namespace mirovandel::testing {

// Passwords holding what a URI or a key=value list gives a meaning to.
inline const char* const kPasswords[] = {
    "Tr0ub/4dor", "ss99@w0rdQ", "50%0ff-9",    "co:lon-77",
    "it's-Q9",    "sAy\"Q9\"x", "tw0 w0rds-9", "Tr0ub:4dor@x/y",
};

inline std::string percentEncoded(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

inline std::string singleQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// The password's pieces between the characters that split it: none of them
// may appear, as a parse that split it would show one.
inline std::vector<std::string> pieces(const std::string& password) {
    std::vector<std::string> out{password, percentEncoded(password)};
    std::string piece;
    for (char c : password + "/") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
            piece += c;
        } else {
            if (piece.size() >= 3) out.push_back(piece);
            piece.clear();
        }
    }
    return out;
}

// The forms of a text naming host and port with password pw: encoded or
// quoted as libpq wants, written raw, and with an upper-case scheme.
inline std::vector<std::string> connectionTexts(const std::string& pw, const std::string& host,
                                                int port) {
    const std::string at = host + ":" + std::to_string(port);
    const std::string kv = "host=" + host + " port=" + std::to_string(port) + " dbname=plant";
    return {
        "postgresql://panel:" + percentEncoded(pw) + "@" + at + "/plant",
        "postgresql://" + at + "/plant?user=panel&password=" + percentEncoded(pw),
        kv + " user=panel password=" + singleQuoted(pw),
        "postgresql://panel:" + pw + "@" + at + "/plant",
        kv + " password=" + pw,
        "POSTGRESQL://panel:" + percentEncoded(pw) + "@" + at + "/plant",
    };
}

}  // namespace mirovandel::testing
