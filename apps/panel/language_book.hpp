#pragma once
// The language selector: the texts of every language of the visualisation
// and the one the operator chose. Switching the language tells every widget
// that shows a text at once.
#include <QObject>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "host/operator_controls.hpp"

namespace mirovandel::panel {

class LanguageBook final : public QObject, public LanguageSelector {
    Q_OBJECT
  public:
    using Texts = std::map<std::string, std::string>;

    explicit LanguageBook(QObject* parent = nullptr) : QObject(parent) {}

    void addLanguage(const std::string& code, Texts texts);
    std::vector<std::string> languages() const;
    const std::string& language() const { return current_; }
    // Switches to code (one added before); false when there is none.
    bool setLanguage(const std::string& code);

    // The text of a key, or the key itself when the language has none.
    std::string text(const std::string& key) const;
    QString qtext(const std::string& key) const { return QString::fromStdString(text(key)); }
    // The text of a key, or fallback when the language has none: for the
    // panel's own words, which a visualisation may translate.
    QString qtext(const std::string& key, const char* fallback) const;

    Variant Sprachtext(const std::string& key) override { return Variant(text(key)); }

  signals:
    void languageChanged();

  private:
    std::map<std::string, Texts> books_;
    std::string current_;
    const Texts* texts_ = nullptr;
};

}  // namespace mirovandel::panel
