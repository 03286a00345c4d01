#pragma once
// The host's sheets over the page: the machine picker (each machine of the
// line with its picture and designation) and the line's help text. Each
// covers the page and closes with its key; the page waits beneath.
#include <QFrame>
#include <QImage>
#include <functional>
#include <vector>

#include "hostkit/machine_choice.hpp"
#include "language_book.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QGridLayout;

namespace mirovandel::panel {

class StationSheet : public QFrame {
    Q_OBJECT
  public:
    StationSheet(const LanguageBook& book, QWidget* parent);

    // The line's machines, the current one marked; picture(name, box) as the footer draws them.
    void showMachines(const std::vector<LineMachine>& machines, std::int16_t current,
                      const std::function<QImage(const std::string&, QSize)>& picture);
    void showHelp(const QString& text);
    // Touch target and readable text, in pixels.
    void setSizes(int target, int textPixels);

    bool showingMachines() const { return !machineKeys_.empty() && !isHidden(); }
    QPushButton* machineKey(int number) const;
    QPushButton& closeKey() const { return *close_; }
    QString title() const;
    QString helpText() const;

  signals:
    void machinePicked(int number);

  private:
    void open(const QString& title);
    void clearMachines();
    const LanguageBook& book_;
    QLabel* title_;
    QWidget* machines_;
    QGridLayout* grid_;
    QPlainTextEdit* help_;
    QPushButton* close_;
    std::vector<std::pair<int, QPushButton*>> machineKeys_;
    int target_ = 60, textPixels_ = 18;
};

}  // namespace mirovandel::panel
