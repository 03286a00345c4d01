#pragma once
// The page header: the line's name, the current machine's designation, date
// and time, and one key per language for the operator to switch the texts.
#include <QWidget>
#include <vector>

#include "language_book.hpp"
#include "widget_child.hpp"

class QLabel;
class QPushButton;
class QTimer;

namespace mirovandel::panel {

class HeaderWidget final : public QWidget, public Header, public WidgetChild {
    Q_OBJECT
  public:
    HeaderWidget(LanguageBook& book, float twipsPerPixel, QWidget* parent = nullptr);

    // The line's name as the visualisation calls it; a text key of the
    // language texts when there is one.
    void setLineName(const QString& fallback);
    void setMachine(const QString& designation);

    QString lineText() const;
    QString machineText() const;
    QString clockText() const;
    QPushButton* languageKey(const std::string& code) const;

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    void retranslate();
    void tick();
    LanguageBook& book_;
    QString lineFallback_, machine_;
    QLabel* line_;
    QLabel* machineLabel_;
    QLabel* clock_;
    std::vector<std::pair<std::string, QPushButton*>> languageKeys_;
    QTimer* clockTimer_;
};

}  // namespace mirovandel::panel
