#pragma once
// A keyboard on the screen for panels without one: a text line and keys
// large enough for a finger. It only edits its text; what the text is for
// is the business of whoever opened it.
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace mirovandel::panel {

class LanguageBook;

class OnScreenKeyboard final : public QWidget {
    Q_OBJECT
  public:
    OnScreenKeyboard(const LanguageBook& book, int maxLength, QWidget* parent = nullptr);

    // Shows the keyboard with the text to start from and a prompt above it.
    void start(const QString& prompt, const QString& text);
    QString text() const;
    // The keys' words in the language chosen now.
    void retranslate();
    QLineEdit& line() const { return *line_; }
    // The key that types c (as shown in lower case), or nullptr.
    QPushButton* key(const QString& c) const;
    QPushButton& shiftKey() const { return *shift_; }
    QPushButton& backspaceKey() const { return *backspace_; }
    QPushButton& spaceKey() const { return *space_; }
    QPushButton& okKey() const { return *ok_; }
    QPushButton& cancelKey() const { return *cancel_; }

  signals:
    void accepted(const QString& text);
    void cancelled();

  private:
    void type(const QString& c);
    void setShifted(bool on);

    const LanguageBook& book_;
    QLabel* prompt_ = nullptr;
    QLineEdit* line_ = nullptr;
    QList<QPushButton*> letters_;
    QPushButton* shift_ = nullptr;
    QPushButton* backspace_ = nullptr;
    QPushButton* space_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool shifted_ = false;
};

}  // namespace mirovandel::panel
