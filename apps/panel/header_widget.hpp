#pragma once
// The page header: the line's name, the current machine's designation, the
// page ("1/4"), date and time (ISO 8601: no day and month to mix up), one key
// per language for the operator to switch the texts, and below them the
// page's state: values not current since when, lines changed, an OK sent or
// taken by the controller.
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
    void setPage(int page, int pages);
    // The state line; an empty text hides it. colour: its background.
    void setStatus(const QString& text, const QColor& colour);
    // While a notice is shown the header makes room for it: the line's
    // name and the clock give way (the notice has its own time, and a clock
    // no one can see must not repaint the notice each second), machine,
    // page and the state line keep to the left at their own width.
    void setCovered(bool covered);
    // What stays in sight at the left while covered, in the header.
    QRect keptInSight() const;
    // Where machine and page stand, in the header.
    QRect machineRect() const;
    QRect pageRect() const;
    QRect statusRect() const;
    // The language keys' least side (a touch target).
    // Language keys: touch target and the height of their capitals, in pixels.
    void setTargetSize(int pixels, int capPixels);

    QString lineText() const;
    QString machineText() const;
    QString clockText() const;
    QString pageText() const;
    QString statusText() const;
    QPushButton* languageKey(const std::string& code) const;
    // Where the language keys stand, in the header; empty without any.
    QRect languageKeysRect() const;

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
    QLabel* page_;
    QLabel* status_;
    QWidget* room_;
    int page_no_ = 0, pages_ = 0;
    bool covered_ = false;
    std::vector<std::pair<std::string, QPushButton*>> languageKeys_;
    QTimer* clockTimer_;
};

}  // namespace mirovandel::panel
