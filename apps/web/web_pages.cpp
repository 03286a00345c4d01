#include "web_pages.hpp"

#include <map>
#include <sstream>

namespace mirovandel::web {

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string webTextFallback(const std::string& key) {
    static const std::map<std::string, std::string> kTexts{
        {"Web.Title", "Presets"},
        {"Web.UserName", "Name"},
        {"Web.Machines", "Machines"},
        {"Web.Machine", "Machine"},
        {"Web.Page", "Page"},
        {"Web.Time", "Read at"},
        {"Web.Current", "current"},
        {"Web.NotCurrent", "not current"},
        {"Web.LastAction", "Last action"},
        {"Web.NoAction", "none recorded"},
        {"Web.On", "on"},
        {"Web.Off", "off"},
        {"Web.Unknown", "not known"},
        {"Web.Locked", "locked"},
        {"Web.Level", "Password level"},
        {"Web.History", "History"},
        {"Web.Sets", "Preset sets"},
        {"Web.NoSets", "No sets are saved for this machine."},
        {"Web.SameAsMachine", "same as the machine"},
        {"Web.Differs", "line(s) differ"},
        {"Web.CannotCompare", "cannot be compared: the machine's words cannot be read"},
        {"Web.Older", "Older"},
        {"Web.Newer", "Newer"},
        {"Web.AllMachines", "all machines"},
        {"Web.Since", "since"},
        {"Web.Show", "Show"},
        {"Web.NoRows", "No changes recorded."},
        {"Web.HistoryFailed", "The history cannot be read."},
        {"Web.SetsFailed", "The preset sets cannot be read."},
        {"Web.DefsFailed", "The definitions cannot be read: every line shows locked."},
        {"Web.LineNotRead", "The line's variables cannot be read."},
        {"Web.Column.Time", "Time (UTC)"},
        {"Web.Column.Kind", "Change"},
        {"Web.Column.Variable", "Variable"},
        {"Web.Column.Old", "Before"},
        {"Web.Column.New", "After"},
        {"Web.Column.Outcome", "Outcome"},
        {"Web.Column.Who", "Who"},
        {"Web.Column.Set", "Set"},
        {"Web.Column.Saved", "Saved (UTC)"},
        {"Web.Column.Comparison", "Against the machine"},
    };
    const auto it = kTexts.find(key);
    return it != kTexts.end() ? it->second : key;
}

namespace {

// Kept small: the page must read without it.
constexpr const char* kStyle = R"(<style>
body{font-family:"DejaVu Sans",sans-serif;margin:0;background:#e6e6e6;color:#111}
header{background:#3a3a3a;color:#fff;padding:.5em 1em;display:flex;flex-wrap:wrap;gap:1.5em;align-items:baseline}
header h1{font-size:1.2em;margin:0}
nav{padding:.4em 1em;background:#cfcfcf}nav a{margin-right:1em}
main{padding:1em}
.state-current{color:#9f9}main .state-current{color:#060;font-weight:bold}.state-notcurrent{background:#c00;color:#fff;padding:0 .4em;font-weight:bold}
ol.lines{list-style:none;padding:0;display:grid;grid-template-columns:1fr 1fr;grid-auto-flow:column;grid-template-rows:repeat(8,auto);gap:.3em 2em;max-width:60em}
ol.lines li{display:flex;justify-content:space-between;background:#fff;padding:.35em .6em;border:1px solid #999}
ol.lines li[data-locked="yes"]{color:#777;background:#eee}
.sw{min-width:5em;text-align:center;border:1px solid #555;padding:0 .3em}
li[data-state="on"] .sw{background:#333;color:#fff}
li[data-state="unknown"] .sw{background:#fc0;color:#000}
table{border-collapse:collapse;background:#fff}td,th{border:1px solid #999;padding:.2em .5em;text-align:left}
.error{background:#c00;color:#fff;padding:.3em .6em}
</style>)";

std::string t(const PageContext& c, const std::string& key) {
    return htmlEscape(c.text(key));
}

void head(std::ostringstream& o, const PageContext& c, const std::string& title) {
    o << "<!DOCTYPE html>\n<html lang=\"" << htmlEscape(c.language)
      << "\"><head><meta charset=\"utf-8\">"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      << "<title>" << htmlEscape(title) << "</title>" << kStyle << "</head>\n";
}

std::string langQuery(const PageContext& c) {
    return "?lang=" + htmlEscape(c.language);
}

void nav(std::ostringstream& o, const PageContext& c, const LineState& s) {
    o << "<nav aria-label=\"" << t(c, "Web.Machines") << "\"><a href=\"/" << langQuery(c) << "\">"
      << t(c, "Web.Machines") << "</a>";
    for (std::size_t i = 0; i < s.machines.size(); ++i)
        o << "<a href=\"/machine/" << i + 1 << "/page/1" << langQuery(c) << "\">"
          << htmlEscape(s.machines[i].designation) << "</a>";
    o << "<a href=\"/history" << langQuery(c) << "\">" << t(c, "Web.History") << "</a>";
    for (const auto& l : c.languages)
        if (l != c.language)
            o << "<a href=\"?lang=" << htmlEscape(l) << "\" hreflang=\"" << htmlEscape(l) << "\">"
              << htmlEscape(l) << "</a>";
    if (!c.user.empty())
        o << "<form method=\"post\" action=\"/logout\" style=\"display:inline\"><span id=\"user\">"
          << htmlEscape(c.user) << "</span> <button>" << t(c, "Login.Logout") << "</button></form>";
    o << "</nav>\n";
}

void currentMark(std::ostringstream& o, const PageContext& c, bool current, bool live = true) {
    o << "<span " << (live ? "id=\"current\" role=\"status\" " : "") << "data-current=\""
      << (current ? "yes" : "no") << "\" class=\""
      << (current ? "state-current" : "state-notcurrent") << "\" data-text-yes=\""
      << t(c, "Web.Current") << "\" data-text-no=\"" << t(c, "Web.NotCurrent") << "\">"
      << (current ? t(c, "Web.Current") : t(c, "Web.NotCurrent")) << "</span>";
}

std::string wordText(const std::optional<std::int64_t>& v) {
    return v ? wordHex(static_cast<std::int32_t>(*v)) : std::string{};
}

}  // namespace

std::string renderIndex(const PageContext& c, const LineState& s, int pages) {
    std::ostringstream o;
    head(o, c, c.lineName);
    o << "<body><header><h1>" << htmlEscape(c.lineName) << "</h1><span>" << t(c, "Web.Time")
      << " <span id=\"time\">" << htmlEscape(c.readAt) << "</span></span></header>\n";
    nav(o, c, s);
    o << "<main>";
    if (!s.error.empty())
        o << "<p class=\"error\" role=\"alert\">" << t(c, "Web.LineNotRead") << "</p>";
    o << "<table><thead><tr><th>" << t(c, "Web.Machine") << "</th><th>" << t(c, "Web.Title")
      << "</th><th>" << t(c, "Web.Sets") << "</th></tr></thead><tbody>";
    for (std::size_t i = 0; i < s.machines.size(); ++i) {
        const auto& m = s.machines[i];
        o << "<tr data-machine=\"" << i + 1 << "\"><td>" << htmlEscape(m.designation)
          << "</td><td>";
        for (int p = 1; p <= pages; ++p)
            o << "<a href=\"/machine/" << i + 1 << "/page/" << p << langQuery(c) << "\">"
              << t(c, "Web.Page") << " " << p << "</a> ";
        currentMark(o, c, m.complete(), false);
        o << "</td><td><a href=\"/machine/" << i + 1 << "/sets" << langQuery(c) << "\">"
          << t(c, "Web.Sets") << "</a></td></tr>";
    }
    o << "</tbody></table></main></body></html>\n";
    return o.str();
}

std::optional<std::string> renderPage(const PageContext& c, const LineState& s, const PageView& v) {
    if (v.machine < 1 || v.machine > static_cast<int>(s.machines.size())) return std::nullopt;
    const auto& m = s.machines[static_cast<std::size_t>(v.machine - 1)];
    if (m.designation.empty() || v.page < 1 || v.page > v.pages) return std::nullopt;
    const std::string prefix = "@" + v.ocxName + "." + m.designation + ".";
    const std::string title = c.text(prefix + std::to_string((v.page - 1) * 20));
    const auto& word = m.words[static_cast<std::size_t>(v.page - 1)];

    std::ostringstream o;
    head(o, c, title);
    o << "<body data-machine=\"" << v.machine << "\" data-page=\"" << v.page
      << "\" data-designation=\"" << htmlEscape(m.designation) << "\" data-level=\""
      << (s.passwordLevel ? std::to_string(*s.passwordLevel) : "null") << "\" data-texton=\""
      << t(c, "Web.On") << "\" data-textoff=\"" << t(c, "Web.Off") << "\" data-textunknown=\""
      << t(c, "Web.Unknown") << "\">\n<header><h1>" << htmlEscape(title) << "</h1><span>"
      << htmlEscape(c.lineName) << "</span><span>" << t(c, "Web.Machine") << " "
      << htmlEscape(m.designation) << "</span><span>" << t(c, "Web.Page") << " " << v.page << "/"
      << v.pages << "</span><span>" << t(c, "Web.Time") << " <span id=\"time\">"
      << htmlEscape(c.readAt) << "</span></span>";
    currentMark(o, c, word.has_value());
    o << "<span>" << t(c, "Web.LastAction") << ": <span id=\"last-action\">"
      << (v.lastAction.empty() ? t(c, "Web.NoAction") : htmlEscape(v.lastAction))
      << "</span></span><span>" << t(c, "Web.Level") << " "
      << (s.passwordLevel ? std::to_string(*s.passwordLevel) : "?") << "</span></header>\n";
    nav(o, c, s);
    o << "<nav aria-label=\"" << t(c, "Web.Page") << "\">";
    for (int p = 1; p <= v.pages; ++p) {
        o << "<a href=\"/machine/" << v.machine << "/page/" << p << langQuery(c) << "\"";
        if (p == v.page) o << " aria-current=\"page\"";
        o << ">" << t(c, "Web.Page") << " " << p << "</a>";
    }
    o << "<a href=\"/machine/" << v.machine << "/sets" << langQuery(c) << "\">" << t(c, "Web.Sets")
      << "</a><a href=\"/history?machine=" << v.machine << "&amp;lang=" << htmlEscape(c.language)
      << "\">" << t(c, "Web.History") << "</a></nav>\n<main>";
    if (!v.levels) o << "<p class=\"error\" role=\"alert\">" << t(c, "Web.DefsFailed") << "</p>";
    o << "<ol class=\"lines\">";
    for (int i = 1; i <= 16; ++i) {
        const char* state = !word                                                 ? "unknown"
                            : (static_cast<std::uint32_t>(*word) >> (i - 1) & 1u) ? "on"
                                                                                  : "off";
        bool locked = true;
        if (v.levels && s.passwordLevel) {
            const auto& pass = v.levels->at(v.page, i);
            locked = !pass || *pass > *s.passwordLevel;
        }
        o << "<li data-line=\"" << i << "\" data-state=\"" << state << "\" data-locked=\""
          << (locked ? "yes" : "no") << "\"><span class=\"label\">"
          << htmlEscape(c.text(prefix + std::to_string((v.page - 1) * 20 + i))) << "</span>";
        if (locked) o << "<span class=\"lock\">" << t(c, "Web.Locked") << "</span>";
        o << "<span class=\"sw\">"
          << t(c, std::string("Web.") + (state[0] == 'u'   ? "Unknown"
                                         : state[1] == 'n' ? "On"
                                                           : "Off"))
          << "</span></li>";
    }
    o << "</ol></main>"
      << "<script src=\"/live.js\"></script>"
      << "</body></html>\n";
    return o.str();
}

std::string renderHistory(const PageContext& c, const LineState& s, const HistoryView& v) {
    std::ostringstream o;
    head(o, c, c.text("Web.History"));
    o << "<body><header><h1>" << t(c, "Web.History") << "</h1><span>" << htmlEscape(c.lineName)
      << "</span></header>\n";
    nav(o, c, s);
    o << "<main><form method=\"get\" action=\"/history\"><input type=\"hidden\" name=\"lang\" "
         "value=\""
      << htmlEscape(c.language) << "\"><label>" << t(c, "Web.Machine")
      << " <select name=\"machine\"><option value=\"\">" << t(c, "Web.AllMachines") << "</option>";
    for (std::size_t i = 0; i < s.machines.size(); ++i) {
        o << "<option value=\"" << i + 1 << "\"";
        if (v.machine && *v.machine == static_cast<int>(i + 1)) o << " selected";
        o << ">" << htmlEscape(s.machines[i].designation) << "</option>";
    }
    o << "</select></label> <label>" << t(c, "Web.Since")
      << " <input name=\"since\" placeholder=\"2027-01-05T06:00\" value=\"" << htmlEscape(v.since)
      << "\"></label> <button>" << t(c, "Web.Show") << "</button></form>\n";
    if (!v.error.empty()) {
        o << "<p class=\"error\" role=\"alert\">" << t(c, "Web.HistoryFailed") << "</p>";
    } else if (v.rows.empty()) {
        o << "<p>" << t(c, "Web.NoRows") << "</p>";
    } else {
        o << "<table id=\"history\"><thead><tr><th>" << t(c, "Web.Column.Time") << "</th><th>"
          << t(c, "Web.Machine") << "</th><th>" << t(c, "Web.Column.Kind") << "</th><th>"
          << t(c, "Web.Column.Variable") << "</th><th>" << t(c, "Web.Column.Old") << "</th><th>"
          << t(c, "Web.Column.New") << "</th><th>" << t(c, "Web.Column.Outcome") << "</th><th>"
          << t(c, "Web.Column.Who") << "</th></tr></thead><tbody>";
        const std::size_t shown = std::min(v.rows.size(), static_cast<std::size_t>(v.pageSize));
        for (std::size_t i = 0; i < shown; ++i) {
            const auto& e = v.rows[i];
            std::string who = e.operatorName.empty() ? e.osUser : e.operatorName;
            if (!e.host.empty()) who += "@" + e.host;
            o << "<tr data-action=\"" << e.action << "\"><td>" << htmlEscape(e.time) << "</td><td>"
              << htmlEscape(e.designation) << "</td><td>" << htmlEscape(e.kind) << "</td><td>"
              << htmlEscape(e.variable) << "</td><td>" << wordText(e.oldValue) << "</td><td>"
              << wordText(e.newValue) << "</td><td>" << htmlEscape(e.outcome)
              << (e.detail.empty() ? "" : " – ") << htmlEscape(e.detail) << "</td><td>"
              << htmlEscape(who) << "</td></tr>";
        }
        o << "</tbody></table>";
    }
    const std::string filter = (v.machine ? "&amp;machine=" + std::to_string(*v.machine) : "") +
                               (v.since.empty() ? "" : "&amp;since=" + htmlEscape(v.since)) +
                               "&amp;lang=" + htmlEscape(c.language);
    o << "<p>";
    if (v.offset > 0)
        o << "<a rel=\"prev\" href=\"/history?offset=" << std::max(0, v.offset - v.pageSize)
          << filter << "\">" << t(c, "Web.Newer") << "</a> ";
    if (static_cast<int>(v.rows.size()) > v.pageSize)
        o << "<a rel=\"next\" href=\"/history?offset=" << v.offset + v.pageSize << filter << "\">"
          << t(c, "Web.Older") << "</a>";
    o << "</p></main></body></html>\n";
    return o.str();
}

std::string renderSets(const PageContext& c, const LineState& s, const SetsView& v) {
    std::ostringstream o;
    const auto& m = s.machines.at(static_cast<std::size_t>(v.machine - 1));
    head(o, c, c.text("Web.Sets"));
    o << "<body><header><h1>" << t(c, "Web.Sets") << "</h1><span>" << htmlEscape(c.lineName)
      << "</span><span>" << t(c, "Web.Machine") << " " << htmlEscape(m.designation)
      << "</span><span>" << t(c, "Web.Time") << " " << htmlEscape(c.readAt) << "</span>";
    currentMark(o, c, m.complete());
    o << "</header>\n";
    nav(o, c, s);
    o << "<main>";
    if (!v.error.empty()) {
        o << "<p class=\"error\" role=\"alert\">" << t(c, "Web.SetsFailed") << "</p>";
    } else if (v.sets.empty()) {
        o << "<p>" << t(c, "Web.NoSets") << "</p>";
    } else {
        o << "<table id=\"sets\"><thead><tr><th>" << t(c, "Web.Column.Set") << "</th><th>"
          << t(c, "Web.Column.Saved") << "</th><th>" << t(c, "Web.Column.Who") << "</th><th>"
          << t(c, "Web.Column.Comparison") << "</th></tr></thead><tbody>";
        for (const auto& item : v.sets) {
            const auto& cmp = item.comparison;
            o << "<tr data-set=\"" << htmlEscape(item.set.name) << "\" data-differs=\""
              << (!cmp.complete       ? "unknown"
                  : cmp.lines.empty() ? "no"
                                      : "yes")
              << "\"><td>" << htmlEscape(item.set.name);
            if (!item.set.comment.empty())
                o << "<br><small>" << htmlEscape(item.set.comment) << "</small>";
            o << "</td><td>" << htmlEscape(item.set.time) << "</td><td>"
              << htmlEscape(item.set.osUser) << "@" << htmlEscape(item.set.host) << "</td><td>";
            if (!cmp.complete) {
                o << t(c, "Web.CannotCompare");
            } else if (cmp.lines.empty()) {
                o << t(c, "Web.SameAsMachine");
            } else {
                o << cmp.lines.size() << " " << t(c, "Web.Differs") << "<ul>";
                for (const auto& d : cmp.lines)
                    o << "<li data-page=\"" << d.page << "\" data-line=\"" << d.line << "\">"
                      << t(c, "Web.Page") << " " << d.page << "." << d.line << " "
                      << htmlEscape(d.label) << ": " << t(c, d.current ? "Web.On" : "Web.Off")
                      << " → " << t(c, d.wanted ? "Web.On" : "Web.Off")
                      << (d.permitted ? "" : " (" + t(c, "Web.Locked") + ")") << "</li>";
                o << "</ul>";
            }
            o << "</td></tr>";
        }
        o << "</tbody></table>";
    }
    o << "</main></body></html>\n";
    return o.str();
}

std::string renderLogin(const PageContext& c, const std::string& message, const std::string& name) {
    std::ostringstream o;
    head(o, c, c.text("Login.Title"));
    o << "<body><header><h1>" << t(c, "Login.Title") << "</h1><span>" << htmlEscape(c.lineName)
      << "</span></header>\n<main>";
    if (!message.empty())
        o << "<p class=\"error\" role=\"alert\">" << htmlEscape(message) << "</p>";
    o << "<form method=\"post\" action=\"/login?lang=" << htmlEscape(c.language) << "\"><p><label>"
      << t(c, "Web.UserName") << " <input name=\"name\" autocomplete=\"username\" value=\""
      << htmlEscape(name) << "\" required></label></p><p><label>" << t(c, "Login.Pin")
      << " <input name=\"pin\" type=\"password\" autocomplete=\"current-password\" "
         "inputmode=\"numeric\" required></label></p><p><button>"
      << t(c, "Login.Ok") << "</button></p></form></main></body></html>\n";
    return o.str();
}

}  // namespace mirovandel::web
