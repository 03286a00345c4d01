#pragma once
// The log-in over the page: the line's users as keys to pick, the PIN shown
// as dots, a keypad, log-in, log-out (while someone is logged in) and
// cancel. Every key at least a touch target (15 mm). The dialog only shows
// and raises what the operator did; the window's log-in session decides.
#include <QWidget>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace mirovandel::panel {

class LanguageBook;

class LoginDialog final : public QWidget {
    Q_OBJECT
  public:
    explicit LoginDialog(const LanguageBook& book, QWidget* parent = nullptr);

    // Shows the dialog over the page with these names to pick; current is
    // who is logged in (empty: nobody) and level the level now.
    void open(const std::vector<QString>& names, const QString& current, int level);
    // The answer to the last log-in, in the operator's language; the PIN
    // typed is cleared.
    void showOutcome(const QString& text);
    void setSizes(int targetPixels, int textPixels);

    int nameCount() const { return static_cast<int>(names_.size()); }
    QPushButton& nameKey(int i) const { return *names_.at(static_cast<std::size_t>(i)); }
    QPushButton& digitKey(int d) const { return *digits_.at(static_cast<std::size_t>(d)); }
    QPushButton& clearKey() const { return *clear_; }
    QPushButton& loginKey() const { return *login_; }
    QPushButton& logoutKey() const { return *logout_; }
    QPushButton& cancelKey() const { return *cancel_; }
    QLineEdit& pinField() const { return *pin_; }
    QLabel& message() const { return *message_; }
    QString selectedName() const;

  signals:
    // The PIN leaves the dialog only here and is cleared at once.
    void loginRequested(const QString& name, const QString& pin);
    void logoutRequested();
    void closed();

  private:
    void retranslate();
    void updateKeys();

    const LanguageBook& book_;
    QLabel* title_ = nullptr;
    QLabel* who_ = nullptr;
    QLabel* message_ = nullptr;
    QVBoxLayout* nameColumn_ = nullptr;
    QButtonGroup* group_ = nullptr;
    std::vector<QPushButton*> names_;
    std::vector<QPushButton*> digits_;
    QLineEdit* pin_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* login_ = nullptr;
    QPushButton* logout_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QString current_;
    int level_ = 0;
    int target_ = 56, text_ = 20;
};

}  // namespace mirovandel::panel
