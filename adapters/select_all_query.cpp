#include "adapters/select_all_query.hpp"

#include <cstring>

namespace mirovandel {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The blanks of the C locale, whatever locale the host set.
bool blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Scanner {
  public:
    Scanner(std::string_view q, TableNameForm form) : q_(q), form_(form) {}

    bool blanks() {
        const std::size_t from = i_;
        while (i_ < q_.size() && blank(q_[i_])) ++i_;
        return i_ > from;
    }
    bool word(std::string_view w) {
        if (!sameNameIgnoringCase(q_.substr(i_, w.size()), w)) return false;
        i_ += w.size();
        return true;
    }
    bool name(std::string& out) {
        return form_ == TableNameForm::Identifier ? identifier(out) : jetName(out);
    }
    bool atEnd() const { return i_ == q_.size(); }

  private:
    bool identifier(std::string& out) {
        const std::size_t from = i_;
        if (i_ >= q_.size() || !(letter(q_[i_]) || q_[i_] == '_')) return false;
        while (i_ < q_.size() &&
               (letter(q_[i_]) || (q_[i_] >= '0' && q_[i_] <= '9') || q_[i_] == '_'))
            ++i_;
        out = q_.substr(from, i_ - from);
        return true;
    }
    bool jetName(std::string& out) {
        if (i_ < q_.size() && q_[i_] == '[') {
            const std::size_t end = q_.find(']', i_ + 1);
            if (end == std::string_view::npos || end == i_ + 1) return false;
            out = q_.substr(i_ + 1, end - i_ - 1);
            i_ = end + 1;
            return true;
        }
        const std::size_t from = i_;
        while (i_ < q_.size() && !blank(q_[i_]) && std::strchr(".[];", q_[i_]) == nullptr) ++i_;
        out = q_.substr(from, i_ - from);
        return !out.empty();
    }

    std::string_view q_;
    TableNameForm form_;
    std::size_t i_ = 0;
};

}  // namespace

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<std::string> parseSelectAllQuery(std::string_view query, TableNameForm form) {
    Scanner s(query, form);
    std::string first;
    std::string table;
    s.blanks();
    if (!s.word("SELECT") || !s.blanks() || !s.name(first)) return std::nullopt;
    s.blanks();
    if (!s.word(".")) return std::nullopt;
    s.blanks();
    if (!s.word("*") || !s.blanks() || !s.word("FROM") || !s.blanks() || !s.name(table))
        return std::nullopt;
    s.blanks();
    s.word(";");
    s.blanks();
    if (!s.atEnd() || !sameNameIgnoringCase(first, table)) return std::nullopt;
    return table;
}

}  // namespace mirovandel
