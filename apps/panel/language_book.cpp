#include "language_book.hpp"

namespace mirovandel::panel {

void LanguageBook::addLanguage(const std::string& code, Texts texts) {
    books_[code] = std::move(texts);
    if (current_.empty() || current_ == code) {
        current_ = code;
        texts_ = &books_[code];
    }
}

std::vector<std::string> LanguageBook::languages() const {
    std::vector<std::string> codes;
    for (const auto& [code, texts] : books_) codes.push_back(code);
    return codes;
}

bool LanguageBook::setLanguage(const std::string& code) {
    auto it = books_.find(code);
    if (it == books_.end()) return false;
    if (code == current_) return true;
    current_ = code;
    texts_ = &it->second;
    emit languageChanged();
    return true;
}

std::string LanguageBook::text(const std::string& key) const {
    if (texts_ != nullptr) {
        auto it = texts_->find(key);
        if (it != texts_->end()) return it->second;
    }
    return key;
}

QString LanguageBook::qtext(const std::string& key, const char* fallback) const {
    if (texts_ != nullptr) {
        auto it = texts_->find(key);
        if (it != texts_->end()) return QString::fromStdString(it->second);
    }
    return QString::fromUtf8(fallback);
}

}  // namespace mirovandel::panel
