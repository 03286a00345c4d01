#pragma once
// The input field of one line's definition: editors for Min, Max and the
// password level, offered with the line's values. Confirming checks the
// entries (numbers, AbsMin <= Min <= Max <= AbsMax, a password level from 0
// to 5) and raises finished only when they pass; otherwise a hint says what
// is wrong and the field stays open. Discarding puts the offered values back
// and finishes. Focus leaving the field raises lostFocus.
//
// On a touch panel there is no keyboard: a numeric keypad (digits, sign,
// decimal comma and point, backspace, OK, cancel) types into the editor that
// has the focus, every key and editor at least a touch target in size. The
// field names the line by its label, and the host places it over the column
// the edited line is not in.
//
// Its editors, labels and keys are made when it is first shown or asked for:
// a page that never opens it starts without them (and without laying out
// their text).
#include <QFrame>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "language_book.hpp"
#include "touch_metrics.hpp"
#include "widget_child.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace mirovandel::panel {

class InputFieldWidget final : public QFrame, public InputField, public WidgetChild {
    Q_OBJECT
  public:
    InputFieldWidget(const LanguageBook& book, float twipsPerPixel, QWidget* parent = nullptr);
    ~InputFieldWidget() override;

    void Kennung1(const std::string& v) override { kennung1_ = v; }
    void Kennung2(const std::string& v) override { kennung2_ = v; }
    void PassStufe(std::int16_t v) override;
    Variant PassStufe() const override { return Variant(pass_); }
    void Max(double v) override;
    Variant Max() const override { return Variant(max_); }
    void Min(double v) override;
    Variant Min() const override { return Variant(min_); }
    void AbsMax(double v) override;
    void AbsMin(double v) override;
    void Aktiv(bool v) override { aktiv_ = v; }
    Variant Aktiv() const override { return Variant(aktiv_); }
    void Bezugsobjekt(Switch* schalter) override;

    // What the operator does, as the buttons and keys do it.
    void confirm();
    void discard();
    QLineEdit* minEdit() const { return built().minEdit_; }
    QLineEdit* maxEdit() const { return built().maxEdit_; }
    QLineEdit* passEdit() const { return built().passEdit_; }
    // The refusal shown, "" when there is none.
    QString hint() const;
    QString title() const;
    int line() const { return line_; }
    // The keypad's key with this face ("7", "-", ",", "⌫", ...), or nullptr.
    QPushButton* keypadKey(const QString& face) const;
    const std::vector<QPushButton*>& keypad() const { return built().keys_; }
    QPushButton* okKey() const { return built().ok_; }
    QPushButton* cancelKey() const { return built().discard_; }
    // Whether the editors, labels and keys are made yet.
    bool childrenMade() const { return title_ != nullptr; }
    void setVisible(bool visible) override;
    // Sizes for the screen the page is on.
    void setTouch(const TouchMetrics& touch);
    // The text of line i's label (with its unit, where the line has one).
    void setLabelSource(std::function<QString(int line)> labelOf) { labelOf_ = std::move(labelOf); }

    // The highest password level the field accepts.
    static constexpr int kTopLevel = 5;

  signals:
    void finished();
    void lostFocus();

  protected:
    QWidget* focusTarget() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // This field with its children made.
    const InputFieldWidget& built() const;
    void makeChildren();
    void applyTouch();
    void retranslate();
    void showRange();
    void refuse(QLineEdit* edit, const QString& why);
    void clearHint();
    // What a keypad key does to the editor with the focus.
    void type(const QString& face);
    QLineEdit* editing() const;
    const LanguageBook& book_;
    std::function<QString(int)> labelOf_;
    std::vector<QPushButton*> keys_;
    QLineEdit* lastEdit_ = nullptr;
    // The editors whose value was offered and not yet touched by a key.
    std::set<const QLineEdit*> fresh_;
    std::string kennung1_, kennung2_;
    double min_ = 0, max_ = 0, absMin_ = 0, absMax_ = 0;
    std::int16_t pass_ = 0;
    bool aktiv_ = false;
    int line_ = 0;
    std::optional<TouchMetrics> touch_;
    // Which values were offered before the editors were made.
    enum : unsigned { kMinOffered = 1, kMaxOffered = 2, kPassOffered = 4 };
    unsigned offered_ = 0;
    QLabel* title_ = nullptr;
    QLabel* minLabel_ = nullptr;
    QLabel* maxLabel_ = nullptr;
    QLabel* passLabel_ = nullptr;
    QLabel* range_ = nullptr;
    QLabel* hint_ = nullptr;
    QLineEdit* minEdit_ = nullptr;
    QLineEdit* maxEdit_ = nullptr;
    QLineEdit* passEdit_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* discard_ = nullptr;
    QMetaObject::Connection focusWatch_;
};

}  // namespace mirovandel::panel
