#pragma once
// The preset sets of the machine on screen, over the page: the list of its
// sets (newest first), the lines where the selected one differs from the
// machine, Load and Save with a confirmation in the view, and the
// on-screen keyboard for a set's name. Every text in the operator's language
// ("Sets.*" keys of the visualisation's language texts).
//
// The view shows what the session answers; the session does the work. A
// routine that reaches the control (a load ends with the control reading the
// machine again) runs through `run`, the window's queue of routines.
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "hostkit/preset_sets_session.hpp"

class QLabel;
class QListView;
class QPushButton;
class QTableWidget;

namespace mirovandel::panel {

class LanguageBook;
class OnScreenKeyboard;

class SetsView final : public QWidget {
    Q_OBJECT
  public:
    using Run = std::function<void(const char* what, std::function<void()> routine)>;
    SetsView(const LanguageBook& book, PresetSetsSession& session, Run run,
             QWidget* parent = nullptr);

    // Reads the sets again and shows the view over the page.
    void open();
    // The list and the comparison of the selected set, read again.
    void refresh();

    // The list of sets, one row a set of sets() in its order.
    QListView& list() const { return *list_; }
    int selectedRow() const;
    void selectRow(int row);
    QTableWidget& comparison() const { return *table_; }
    QPushButton& loadButton() const { return *load_; }
    QPushButton& saveButton() const { return *save_; }
    QPushButton& closeButton() const { return *close_; }
    OnScreenKeyboard& keyboard() const { return *keyboard_; }
    QWidget& confirmation() const { return *confirm_; }
    QLabel& confirmationText() const { return *confirmText_; }
    QPushButton& yesButton() const { return *yes_; }
    QPushButton& noButton() const { return *no_; }
    QLabel& status() const { return *status_; }
    const std::vector<PresetSet>& sets() const { return sets_; }

  signals:
    void closed();

  private:
    void showComparison();
    void askLoad();
    void askName();
    void nameEntered(const QString& name);
    void save(const std::string& name, bool replace);
    void confirmOverwrite(const std::string& name);
    void ask(const QString& question, std::function<void()> yes);
    void say(const QString& text, bool bad = false);
    QString tr2(const char* key, const char* fallback) const;
    QString refusal(SetsRefusal r) const;
    const PresetSet* selected() const;

    const LanguageBook& book_;
    PresetSetsSession& session_;
    Run run_;
    std::vector<PresetSet> sets_;
    std::optional<Comparison> shown_;
    QLabel* title_ = nullptr;
    class SetListModel;
    SetListModel* model_ = nullptr;
    QListView* list_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* confirm_ = nullptr;
    QLabel* confirmText_ = nullptr;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
    std::function<void()> onYes_;
    OnScreenKeyboard* keyboard_ = nullptr;
};

}  // namespace mirovandel::panel
