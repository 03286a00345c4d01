#pragma once
// The panel's window: one screen page with the control on it. It loads the
// control library, gives the control the real host parts of the
// visualisation directory and its operator controls as widgets, delivers
// their events and the timer's ticks to the control on this thread, one at a
// time, and shows the control's surface at the size the control gives it.
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cycle_timer.hpp"
#include "hostkit/footer_actions.hpp"
#include "hostkit/host_adapters.hpp"
#include "hostkit/library_loader.hpp"
#include "hostkit/login_session.hpp"
#include "hostkit/operator_action.hpp"
#include "hostkit/preset_sets_session.hpp"
#include "language_book.hpp"
#include "message_box.hpp"
#include "picture_cache.hpp"
#include "touch_metrics.hpp"

class QLabel;
class QTimer;

namespace mirovandel::panel {

class SurfaceWidget;
class WidgetChild;
class StationSheet;
class FooterBarWidget;
class SwitchWidget;
class InputFieldWidget;
class LanguageLabelWidget;
class HeaderWidget;
class NoticeBarWidget;
class NoticeListWidget;
class LineHintWidget;
class SetsView;
class LoginDialog;
class ExitQuestion;

struct PanelOptions {
    std::string base;     // the visualisation directory
    std::string library;  // the control library
    std::string lang;     // language code; empty: the first one there is
    // No operator present: message boxes go to the log and count as
    // confirmed (screenshots, benchmarks).
    bool unattended = false;
    // The log-in's clock (automatic log-out, lock-outs); empty: the steady clock.
    LoginSession::Clock loginClock;
};

class PanelWindow final : public QWidget {
    Q_OBJECT
  public:
    // Throws std::runtime_error when the directory, its settings, the
    // language or the library cannot be used; the message names what.
    explicit PanelWindow(PanelOptions options, QWidget* parent = nullptr);
    ~PanelWindow() override;

    SurfaceWidget& surface() const { return *surface_; }
    FooterBarWidget& footer() const { return *footer_; }
    SwitchWidget& switchAt(int i) const { return *switches_.at(static_cast<std::size_t>(i - 1)); }
    LanguageLabelWidget& label(int i) const { return *labels_.at(static_cast<std::size_t>(i - 1)); }
    LanguageLabelWidget& title() const { return *title_; }
    InputFieldWidget& input() const { return *input_; }
    HeaderWidget& header() const { return *header_; }
    LanguageBook& languages() { return book_; }
    CycleTimer& timer() { return timer_; }
    ControlInstance& control() const { return *control_; }
    PanelMessageBox& messages() { return messages_; }
    long ticks() const { return ticks_; }
    // Everything the panel logged (also written to standard error).
    const std::vector<std::string>& logged() const { return logged_; }
    bool pageShown() const { return shownCount_ > 0; }
    // The bar across the top of the page with the operator's notices
    // (hostkit/notices.hpp) until he acknowledges them or they clear; its
    // text, and the bar.
    const QLabel& notice() const;
    NoticeBarWidget& noticeBar() const { return *noticeBar_; }
    // Every notice, opened from the bar.
    NoticeListWidget& noticeList() const { return *noticeList_; }
    // The hint at a locked line the operator pressed.
    LineHintWidget& lineHint() const { return *lineHint_; }
    HostNotices& notices() const { return *adapters_.notices; }
    PageWatch& watch() const { return *adapters_.watch; }
    const TouchMetrics& touch() const { return touch_; }
    // How often the control was ended and created again (a new level or machine).
    int restarts() const { return restarts_; }
    // The preset sets of the machine over the page, opened by the footer key
    // that sets_key names while no change is pending (panel_sets.cpp).
    // Made when first opened (or asked for): a page that never opens it
    // starts without building it.
    SetsView& setsView();
    PresetSetsSession& sets() const { return *sets_; }
    // Personal log-in (panel_login.cpp): the session, the dialog the login
    // key opens, the question the exit key asks.
    LoginSession& login() const { return *login_; }
    LoginDialog& loginDialog() const { return *loginDialog_; }
    ExitQuestion& exitQuestion() const { return *exitQuestion_; }
    // The machine picker and the line's help over the page, and the print
    // (panel_station.cpp). lastPrint: the PDF the last print wrote.
    StationSheet& stationSheet();
    const std::string& lastPrint() const { return lastPrint_; }
    HostAbilities abilities() const;

  signals:
    // The control's Show has run to its end: the page is complete.
    void pageComplete();
    // The operator confirmed the exit key's question at exit_level or above.
    void exitRequested();

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Any press anywhere is a touch for the automatic log-out.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Runs one routine of the control. An operator's event that arrives
    // while another routine runs (inside a message box, say) waits in a
    // queue until it has ended; a timer tick then is dropped, as the next
    // one comes soon.
    void raise(const char* what, std::function<void()> routine, bool dropWhenBusy = false);
    void log(const std::string& text);
    QImage footerPicture(const std::string& name, QSize box);
    void showControl();
    // An operator's event as one action of the notices (operator_action.hpp).
    void act(const char* what, HostEvent event, int key, std::function<void()> routine);
    // The watch's state on the switches, the header and the notice bar.
    void showWatch();
    void restartControl(Restart why);
    // Every child the control places, for a control created again.
    std::vector<WidgetChild*> designChildren() const;
    void createControl();
    void placeInput();
    QRect noticeBand() const;
    // The board on the header, the bar and, while open, the list.
    void showNotices();
    void openNoticeList();
    void makeSetsView();
    // After footer key `key` reached the control: opens the sets when it is
    // the sets key and the page was idle before the press.
    void footerKeyDone(int key, bool idleBefore);
    // The host's action of a footer key press (footer_actions.hpp).
    void hostKeyDone(int key, const ControlSnapshot& before);
    // Which keys the host lets live, after every routine.
    void applyHostKeys();
    void makeLogin();
    void openLogin();
    void askExit();
    UserStore& userStore();
    void readMachineCount();
    void openMachines();
    void machinePicked(int number);
    void printPresets();
    void openHelp();

    PanelOptions options_;
    LanguageBook book_;
    PictureCache pictures_;
    HostAdapters adapters_;
    std::unique_ptr<FileNameService> fileNames_;   // the footer's own look-ups
    std::map<std::string, std::string> resolved_;  // relative name -> path, "" refused
    std::unique_ptr<CheckedPictureLoader> pictureLoader_;
    PanelMessageBox messages_;
    CycleTimer timer_;
    SurfaceWidget* surface_ = nullptr;
    FooterBarWidget* footer_ = nullptr;
    std::array<SwitchWidget*, 16> switches_{};
    InputFieldWidget* input_ = nullptr;
    HeaderWidget* header_ = nullptr;
    std::array<LanguageLabelWidget*, 16> labels_{};
    LanguageLabelWidget* title_ = nullptr;
    NoticeBarWidget* noticeBar_ = nullptr;
    NoticeListWidget* noticeList_ = nullptr;
    LineHintWidget* lineHint_ = nullptr;
    ControlParts parts_;
    TouchMetrics touch_{QSize(1280, 1024), 15};
    std::uint64_t watchShown_ = ~std::uint64_t{0};
    int restarts_ = 0;
    bool classic_ = false;
    bool saved_ = false;  // the last action was a limit save that reported nothing
    std::chrono::system_clock::time_point savedAt_{};
    std::unique_ptr<ControlLibrary> library_;
    RuntimeHandle runtime_;
    ControlHandle control_;
    std::vector<std::string> logged_;
    bool busy_ = false;
    std::deque<std::pair<const char*, std::function<void()>>> waiting_;
    int pressAnswered_ = 0;  // the switch whose mouse-down showed a message
    long ticks_ = 0;
    int shownCount_ = 0;
    std::unique_ptr<PresetSetsSession> sets_;
    SetsView* setsView_ = nullptr;
    std::unique_ptr<LoginSession> login_;
    std::unique_ptr<UserStore> userStore_;
    std::string userStorePath_;
    LoginDialog* loginDialog_ = nullptr;
    ExitQuestion* exitQuestion_ = nullptr;
    StationSheet* stationSheet_ = nullptr;
    std::string lastPrint_;
    // The line's machine count and whether the help of a language exists,
    // read again with each new control and language, not on every tick.
    int machineCount_ = 0;
    mutable std::map<std::string, bool> helpFound_;
};

}  // namespace mirovandel::panel
