#include "adapters/postgresql_conninfo.hpp"

#include <libpq-fe.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace mirovandel {
namespace {

struct ConninfoFree {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoFree>;

std::string option(const Conninfo& opts, const char* keyword) {
    for (const PQconninfoOption* o = opts.get(); o != nullptr && o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, keyword) == 0 && o->val != nullptr) return o->val;
    return {};
}

bool isUri(const std::string& text) {
    return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

// libpq's parse errors quote the text they stopped at, which may be the
// password: each is told in words of our own instead.
std::string parseFailure(const std::string& libpq, const std::string& text) {
    struct Known {
        std::string_view start, told;
    };
    static constexpr Known kKnown[] = {
        {"missing \"=\" after",
         "a word without '=' (key=value pairs are separated by spaces; a value holding a space "
         "or a quote is written in single quotes, 'like this', with \\' and \\\\ inside)"},
        {"unterminated quoted string", "a value in single quotes is not closed"},
        {"invalid connection option", "a key that is not a connection option of libpq"},
        {"invalid percent-encoded token",
         "a '%' not followed by two hexadecimal digits (a '%' in a password is written %25)"},
        {"forbidden value %00", "%00 in a percent-encoded value"},
        {"missing key/value separator", "a query parameter without '='"},
        {"extra key/value separator", "a query parameter with a second '='"},
        {"invalid URI query parameter", "a query parameter that is not a connection option"},
        {"unexpected character", "an unexpected character in the host or port part"},
        {"end of string reached when looking for matching \"]\"",
         "an IPv6 address in '[' without its ']'"},
        {"IPv6 host address may not be empty", "an empty IPv6 address in '[]'"},
    };
    for (const Known& k : kKnown)
        if (libpq.rfind(k.start, 0) == 0) {
            std::string why = "it holds " + std::string(k.told);
            // An upper-case scheme is no URI to libpq: it reads a key=value list.
            if (!isUri(text) && text.find("://") != std::string::npos)
                why += "; a URI begins postgresql:// or postgres://, in lower case";
            return why;
        }
    return "libpq cannot read it";
}

// libpq keeps one port a host, empty for the default: "5432,,5433".
bool portList(const std::string& s) {
    for (char c : s)
        if (c != ',' && (c < '0' || c > '9')) return false;
    return true;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at = s.find(','); at != std::string::npos; at = s.find(',', from)) {
        out.push_back(s.substr(from, at - from));
        from = at + 1;
    }
    out.push_back(s.substr(from));
    return out;
}

// inQuery: '/' and ':' as they are, which a query value may hold.
std::string encoded(const std::string& s, bool inQuery = false) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || (inQuery && (c == '/' || c == ':'))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string quotedValue(const std::string& v) {
    bool plain = !v.empty();
    for (char c : v) plain = plain && c != ' ' && c != '\'' && c != '\\' && c != '\t';
    if (plain) return v;
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// The options libpq set, except the password, as the URI's own fields where
// it has them and query parameters for the rest.
std::string shownUri(const Conninfo& opts, const std::string& text) {
    std::string out = text.substr(0, text.find("://") + 3);
    const std::string user = option(opts, "user");
    const bool password = !option(opts, "password").empty();
    if (!user.empty() || password)
        out += encoded(user) + (password ? std::string(":***") : std::string()) + "@";
    const std::vector<std::string> hosts = split(option(opts, "host"));
    const std::string portText = option(opts, "port");
    const std::vector<std::string> ports = split(portText);
    bool socketHost = false;
    for (const std::string& h : hosts) socketHost = socketHost || (!h.empty() && h[0] == '/');
    const bool paired = !socketHost && (portText.empty() || ports.size() == hosts.size());
    std::string query;
    auto param = [&](const std::string& k, const std::string& v) {
        query += (query.empty() ? "?" : "&") + k + "=" + encoded(v, true);
    };
    if (paired) {
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            if (i > 0) out += ',';
            out +=
                hosts[i].find(':') != std::string::npos ? "[" + hosts[i] + "]" : encoded(hosts[i]);
            if (!portText.empty() && !ports[i].empty()) out += ":" + ports[i];
        }
    } else {
        if (!option(opts, "host").empty()) param("host", option(opts, "host"));
        if (!portText.empty()) param("port", portText);
    }
    const std::string db = option(opts, "dbname");
    out += "/" + encoded(db);
    for (const PQconninfoOption* o = opts.get(); o->keyword != nullptr; ++o) {
        const std::string_view k = o->keyword;
        if (o->val == nullptr || k == "user" || k == "password" || k == "host" || k == "port" ||
            k == "dbname")
            continue;
        param(o->keyword, o->val);
    }
    if (!db.empty() || !query.empty()) return out + query;
    return out.substr(0, out.size() - 1);
}

std::string shownList(const Conninfo& opts) {
    std::string out;
    for (const PQconninfoOption* o = opts.get(); o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        if (!out.empty()) out += ' ';
        out +=
            std::string(o->keyword) + "=" +
            (std::strcmp(o->keyword, "password") == 0 ? std::string("***") : quotedValue(o->val));
    }
    return out;
}

// The server as an operator can find it: what the text names, with what
// libpq would default to shown as such.
std::string describe(const Conninfo& opts) {
    std::string host = option(opts, "host");
    if (host.empty()) host = option(opts, "hostaddr");
    const std::string service = option(opts, "service");
    std::string out = "PostgreSQL server";
    if (!service.empty()) out += " of service '" + service + "'";
    out += host.empty() ? std::string(" on the local socket") : " host '" + host + "'";
    const std::string port = option(opts, "port");
    if (!port.empty()) out += " port " + port;
    const std::string db = option(opts, "dbname");
    out += db.empty() ? std::string(" (default database)") : " database '" + db + "'";
    return out;
}

}  // namespace

ConnectionText readConnectionText(const std::string& text) {
    ConnectionText t;
    char* err = nullptr;
    Conninfo opts(PQconninfoParse(text.c_str(), &err));
    const std::string libpq = err != nullptr ? err : "";
    if (err != nullptr) PQfreemem(err);
    if (!opts) {
        t.shown = "<a connection text libpq cannot read, not shown>";
        t.why = parseFailure(libpq, text);
        return t;
    }
    t.password = option(opts, "password");
    if (isUri(text) && (option(opts, "host").find('@') != std::string::npos ||
                        option(opts, "dbname").find('@') != std::string::npos ||
                        !portList(option(opts, "port")))) {
        t.shown = "<a connection URI that cannot be read as written, not shown>";
        t.why =
            "its user part cannot be told from the host: an '@', '/' or ':' in a user name or "
            "password is written %40, %2F or %3A (or the password goes into a password file)";
        return t;
    }
    t.readable = true;
    t.shown = isUri(text) ? shownUri(opts, text) : shownList(opts);
    t.server = describe(opts);
    return t;
}

std::string redactConnectionString(const std::string& text) {
    return readConnectionText(text).shown;
}

std::string withoutPassword(std::string text, const std::string& password) {
    if (password.empty()) return text;
    for (std::size_t at = text.find(password); at != std::string::npos;
         at = text.find(password, at + 3))
        text.replace(at, password.size(), "***");
    return text;
}

}  // namespace mirovandel
