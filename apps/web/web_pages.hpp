#pragma once
// The pages of the browser view, rendered whole on the server: a reader
// (person, screen reader or test) needs no script to see the line. Each
// line of a machine page carries data-line (1 to 16) and data-state (on,
// off, unknown); the page's <body> carries what the live script needs to
// keep it in step (machine, page, level).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/change_history.hpp"
#include "hostkit/preset_sets.hpp"
#include "line_reader.hpp"

namespace mirovandel::web {

std::string htmlEscape(std::string_view text);

// The texts of one page view in the chosen language.
struct PageContext {
    std::string lineName;                // the line's name for the header
    std::string language;                // "de", "en"
    std::vector<std::string> languages;  // those the line has texts for
    std::function<std::string(const std::string& key)> text;
    std::string readAt;  // when the state was read (local time text)
    std::string user;    // who is logged in; empty: the view has no log-in
};

// Texts of the view itself, by key ("Web.Current"), in English when the
// line's files lack them.
std::string webTextFallback(const std::string& key);

// pages: how many pages each machine has (3 or 4).
std::string renderIndex(const PageContext& c, const LineState& s, int pages);

struct PageView {
    int machine = 1, page = 1, pages = 4;
    std::string ocxName = "Mirovandel";
    // Levels of the machine's lines; empty when the definitions could not be
    // read (every line then shows locked).
    std::optional<LineLevels> levels;
    std::string levelsError;
    std::string lastAction;  // the last action's kind and outcome, or empty
};
// Null when the machine is not in the state.
std::optional<std::string> renderPage(const PageContext& c, const LineState& s, const PageView& v);

struct HistoryView {
    std::optional<int> machine;
    std::string since;
    int offset = 0, pageSize = 50;
    std::vector<HistoryEntry> rows;  // at most pageSize + 1: one more says there is a next page
    std::string error;
};
std::string renderHistory(const PageContext& c, const LineState& s, const HistoryView& v);

struct SetsView {
    int machine = 1;
    struct Item {
        PresetSet set;
        Comparison comparison;
    };
    std::vector<Item> sets;
    std::string error;
};
std::string renderSets(const PageContext& c, const LineState& s, const SetsView& v);

// The log-in form; message (already in the reader's language) when a
// log-in was refused.
std::string renderLogin(const PageContext& c, const std::string& message, const std::string& name);

}  // namespace mirovandel::web
