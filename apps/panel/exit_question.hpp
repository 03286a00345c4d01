#pragma once
// "Close the operator panel?" over the page, with Close and Cancel as touch
// targets: the exit key asks before the panel goes.
#include <QWidget>

class QLabel;
class QPushButton;

namespace mirovandel::panel {

class LanguageBook;

class ExitQuestion final : public QWidget {
    Q_OBJECT
  public:
    explicit ExitQuestion(const LanguageBook& book, QWidget* parent = nullptr);
    void ask();
    void setSizes(int targetPixels, int textPixels);
    QPushButton& yesKey() const { return *yes_; }
    QPushButton& noKey() const { return *no_; }
    QLabel& question() const { return *question_; }

  signals:
    void confirmed();

  private:
    const LanguageBook& book_;
    QLabel* question_ = nullptr;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
};

}  // namespace mirovandel::panel
