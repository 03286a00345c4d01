#include "panel_window.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QShowEvent>
#include <QTimer>
#include <filesystem>
#include <iostream>

#include "adapters/file_picture_loader.hpp"
#include "footer_bar_widget.hpp"
#include "header_widget.hpp"
#include "hostkit/language_texts.hpp"
#include "hostkit/library_loader.hpp"
#include "hostkit/line_level.hpp"
#include "hostkit/modbus_backend.hpp"
#include "hostkit/page_restart.hpp"
#include "input_field_widget.hpp"
#include "language_label_widget.hpp"
#include "line_hint_widget.hpp"
#include "notice_bar_widget.hpp"
#include "notice_list_widget.hpp"
#include "surface_widget.hpp"
#include "switch_widget.hpp"

namespace mirovandel::panel {
namespace {

// Every Language/<code>.txt of the directory, by code.
std::map<std::string, LanguageTexts> loadLanguages(const std::string& base) {
    std::map<std::string, LanguageTexts> result;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base + "/Language", ec)) {
        // Not only regular files: a FIFO or a directory named like a language
        // is refused by name, as the headless host refuses it.
        if (entry.path().extension() != ".txt") continue;
        const std::string code = entry.path().stem().string();
        result.emplace(code, loadLanguageTexts(base, code));
    }
    return result;
}

}  // namespace

PanelWindow::PanelWindow(PanelOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      pictures_([this](const std::string& text) { log(text); }),
      messages_(this, [this](const std::string& text) { log(text); }) {
    if (!std::filesystem::is_directory(options_.base))
        throw std::runtime_error("the visualisation directory '" + options_.base +
                                 "' does not exist");
    for (auto& [code, texts] : loadLanguages(options_.base))
        book_.addLanguage(code, withBuiltInTexts(texts.texts));
    if (!options_.lang.empty() && !book_.setLanguage(options_.lang))
        throw std::runtime_error("there are no language texts '" + options_.base + "/Language/" +
                                 options_.lang + ".txt'");
    messages_.setUnattended(options_.unattended);

    adapters_ = makeHostAdapters(options_.base, std::span(&kModbusBackend, 1));
    fileNames_ = adapters_.createFileNameService();
    pictureLoader_ = std::make_unique<CheckedPictureLoader>(*adapters_.pictureLoader, pictures_);
    const float tpp = adapters_.twipsPerPixel;

    setWindowTitle(QStringLiteral("Mirovandel"));
    surface_ = new SurfaceWidget(
        tpp,
        [this](const Picture& picture) {
            const auto* file = dynamic_cast<const FilePicture*>(&picture);
            return file ? pictures_.image(file->path()) : QImage();
        },
        this);
    connect(surface_, &SurfaceWidget::sizeChanged, this,
            [this](QSize size) { setFixedSize(size); });
    setFixedSize(surface_->size());

    // Children in the order of their stacking, lowest first: the labels lie
    // under the switches, the input field over everything when it opens.
    header_ = new HeaderWidget(book_, tpp, surface_);
    header_->setLineName(QString::fromStdString(
        std::filesystem::path(options_.base).lexically_normal().filename().string()));
    title_ = new LanguageLabelWidget(0, book_, tpp, surface_);
    for (int i = 1; i <= 16; ++i) {
        auto* label = new LanguageLabelWidget(i, book_, tpp, surface_);
        labels_[static_cast<std::size_t>(i - 1)] = label;
        connect(label, &LanguageLabelWidget::mouseDown, this, [this](int index) {
            act("Beschriftung_MouseDown", HostEvent::Label, index, [this, index] {
                control_->Beschriftung_MouseDown(static_cast<std::int16_t>(index));
            });
        });
    }
    for (int i = 1; i <= 16; ++i) {
        auto* sw = new SwitchWidget(i, tpp, surface_);
        switches_[static_cast<std::size_t>(i - 1)] = sw;
        // Without operating permission both events of one press show the
        // message; the operator sees it once: a press whose mouse-down was
        // answered with a message box raises no second event.
        connect(sw, &SwitchWidget::mouseDown, this, [this, sw](int index) {
            pressAnswered_ = 0;
            act("Schalter_MouseDown", HostEvent::SwitchDown, index, [this, sw, index] {
                const int before = messages_.shown();
                control_->Schalter_MouseDown(static_cast<std::int16_t>(index));
                if (messages_.shown() != before) {
                    pressAnswered_ = index;
                    sw->cancelHold();
                }
            });
        });
        connect(sw, &SwitchWidget::switchPressed, this, [this, sw](int index) {
            if (pressAnswered_ == index) {
                pressAnswered_ = 0;
                return;
            }
            // A blind change: what the line shows is not what the controller holds.
            if (control_ == nullptr) return;
            if (const std::string hint = switchPressRefused(*adapters_.watch, *adapters_.notices,
                                                            control_->Snapshot(), index);
                !hint.empty()) {
                lineHint_->showAt(*sw, QString::fromStdString(hint));
                return;
            }
            act("Schalter_SchalterGedrückt", HostEvent::Switch, index, [this, index] {
                control_->Schalter_SchalterGedrückt(static_cast<std::int16_t>(index));
            });
        });
        // A locked line says why, at the line: the level it needs is above the operator's.
        connect(sw, &SwitchWidget::lockedPressed, this, [this, sw](int index) {
            if (control_ == nullptr) return;
            lineHint_->showAt(*sw, QString::fromStdString(
                                       lockedLineHint(adapters_, control_->Snapshot(), index)));
        });
    }
    footer_ = new FooterBarWidget(
        book_, [this](const std::string& name, QSize box) { return footerPicture(name, box); }, tpp,
        surface_);
    connect(footer_, &FooterBarWidget::keyPressed, this, [this](int key) {
        act("Fußzeile_TasteClick", HostEvent::FooterKey, key, [this, key] {
            const ControlSnapshot s = control_->Snapshot();
            control_->Fußzeile_TasteClick(static_cast<std::int16_t>(key));
            hostKeyDone(key, s);
        });
    });
    connect(footer_, &FooterBarWidget::heldBackPressed, this, [this](int key) {
        if (control_ != nullptr)
            footerKeyAllowed(*adapters_.watch, *adapters_.notices, control_->Snapshot(), key);
    });
    input_ = new InputFieldWidget(book_, tpp, surface_);
    input_->setLabelSource(
        [this](int line) { return labels_.at(static_cast<std::size_t>(line - 1))->text(); });
    input_->hide();
    connect(input_, &InputFieldWidget::finished, this, [this] {
        act("IniEingabe_EingabeFertig", HostEvent::InputDone, 0, [this] {
            control_->IniEingabe_EingabeFertig();
            saved_ = true;
        });
    });
    connect(input_, &InputFieldWidget::lostFocus, this, [this] {
        act("IniEingabe_LostFocus", HostEvent::InputBlur, 0,
            [this] { control_->IniEingabe_LostFocus(); });
    });
    // Over every other child, hidden until there is something to tell.
    noticeBar_ = new NoticeBarWidget(*adapters_.notices, book_, surface_);
    noticeList_ = new NoticeListWidget(*adapters_.notices, book_, surface_);
    lineHint_ = new LineHintWidget(*adapters_.notices, surface_);
    adapters_.notices->setLookup([this](const std::string& key) {
        const std::string t = book_.text(key);
        return t == key ? std::string() : t;
    });
    adapters_.notices->onPost([this](const Notice& n, const std::string& text) {
        log(std::string("notice: ") + noticeKindName(n.kind) + ": " + text);
    });
    adapters_.notices->onChange([this] { showNotices(); });
    connect(noticeBar_, &NoticeBarWidget::listRequested, this, &PanelWindow::openNoticeList);
    connect(&book_, &LanguageBook::languageChanged, this, [this] {
        showNotices();
        watchShown_ = ~std::uint64_t{0};
        showWatch();
    });
    classic_ = adapters_.settings.look == "classic";
    for (SwitchWidget* sw : switches_) sw->setClassicLook(classic_);
    for (LanguageLabelWidget* l : labels_) l->setReadableGrey(!classic_);
    connect(surface_, &SurfaceWidget::sizeChanged, this, [this](QSize size) {
        touch_ = TouchMetrics(size, adapters_.settings.screenDiagonalInches);
        noticeBar_->setSizes(touch_.readablePixelSize(), touch_.target());
        noticeList_->setSizes(touch_.readablePixelSize(), touch_.target());
        lineHint_->setTextPixels(touch_.readablePixelSize());
        header_->setTargetSize(touch_.target(), touch_.pixels(TouchMetrics::kKeyCapMm));
        input_->setTouch(touch_);
        messages_.setSizes(touch_.target(), touch_.readablePixelSize());
        showNotices();
    });

    connect(&timer_, &CycleTimer::tick, this, [this] {
        raise(
            "TimerZyklus_Timer",
            [this] {
                ++ticks_;
                const std::optional<User> before = login_->current();
                if (login_->tick() && before)
                    adapters_.notices->post(
                        "Notice.LoggedOutIdle",
                        before->name + "|" + std::to_string(login_->options().logoutAfterS));
                control_->TimerZyklus_Timer();
                const Restart why = watchTick(*control_, *adapters_.watch);
                if (adapters_.mqtt) mqttTick(adapters_, control_->Snapshot());
                if (why != Restart::No) restartControl(why);
            },
            true);
    });

    library_ = std::make_unique<ControlLibrary>(options_.library);
    HostServices services = adapters_.services(&messages_);
    services.pictureLoader = pictureLoader_.get();
    runtime_ = RuntimeHandle(*library_, services);
    parts_.footer = footer_;
    for (std::size_t i = 0; i < 16; ++i) {
        parts_.switches[i] = switches_[i];
        parts_.labels[i] = labels_[i];
    }
    parts_.inputField = input_;
    parts_.header = header_;
    parts_.title = title_;
    parts_.languageSelector = &book_;
    parts_.timer = &timer_;
    parts_.surface = surface_;
    touch_ = TouchMetrics(surface_->size(), adapters_.settings.screenDiagonalInches);
    noticeBar_->setSizes(touch_.readablePixelSize(), touch_.target());
    noticeList_->setSizes(touch_.readablePixelSize(), touch_.target());
    lineHint_->setTextPixels(touch_.readablePixelSize());
    header_->setTargetSize(touch_.target(), touch_.pixels(TouchMetrics::kKeyCapMm));
    input_->setTouch(touch_);
    messages_.setSizes(touch_.target(), touch_.readablePixelSize());
    makeLogin();
    createControl();
}

void PanelWindow::createControl() {
    control_ = ControlHandle(runtime_, parts_);
    readMachineCount();
    raise("UserControl_Initialize", [this] { control_->UserControl_Initialize(); });
    raise("UserControl_Resize", [this] { control_->UserControl_Resize(); });
    header_->setMachine(QString::fromStdString(control_->Snapshot().maschinenBez));
    makeSetsView();
}

void PanelWindow::restartControl(Restart why) {
    // What a visualisation does on a log-out or a machine switch: the page
    // ends and starts again, reading level and machine anew, and comes back
    // where the operator was. Runs inside a routine: events wait meanwhile.
    const ControlSnapshot before = control_->Snapshot();
    control_->UserControl_Terminate();
    if (sets_) sets_->attach(nullptr);
    control_.reset();
    input_->hide();
    for (WidgetChild* child : designChildren()) child->restoreDesign();
    try {
        control_ = ControlHandle(runtime_, parts_);
    } catch (const std::exception& e) {
        log(std::string("the control cannot be created again: ") + e.what());
        return;
    }
    if (sets_) sets_->attach(control_.get());
    readMachineCount();
    control_->UserControl_Initialize();
    control_->UserControl_Resize();
    control_->UserControl_Show();
    resumePage(*control_, parts_, *adapters_.notices, *adapters_.watch, before, why);
    header_->setMachine(QString::fromStdString(control_->Snapshot().maschinenBez));
    ++restarts_;
}

std::vector<WidgetChild*> PanelWindow::designChildren() const {
    std::vector<WidgetChild*> all{header_, footer_, title_, input_};
    all.insert(all.end(), labels_.begin(), labels_.end());
    all.insert(all.end(), switches_.begin(), switches_.end());
    return all;
}

const QLabel& PanelWindow::notice() const {
    return noticeBar_->text();
}

void PanelWindow::act(const char* what, HostEvent event, int key, std::function<void()> routine) {
    raise(what, [this, event, key, routine = std::move(routine)] {
        saved_ = false;
        const bool failed =
            runOperatorAction(*control_, *adapters_.notices, *adapters_.watch, event, key, routine);
        // A limit save that reported nothing is told as saved.
        if (failed) saved_ = false;
        if (saved_) savedAt_ = adapters_.notices->now();
        watchShown_ = ~std::uint64_t{0};
    });
}

QRect PanelWindow::noticeBand() const {
    // Right of what stays in sight (machine, page, the state line, the
    // title's text), left of the language keys, above the page's lines.
    header_->layout()->activate();
    const int gap = std::max(4, surface_->width() / 160);
    const QRect kept = header_->keptInSight();
    int left = header_->mapTo(surface_, kept.topRight()).x();
    if (!title_->text().isEmpty())
        left = std::max(
            left, title_->x() + QFontMetrics(title_->font()).horizontalAdvance(title_->text()));
    left += gap;
    int right = surface_->width() - 1;
    if (const QRect keys = header_->languageKeysRect(); !keys.isEmpty())
        right = header_->mapTo(surface_, keys.topLeft()).x() - gap;
    int lowest = surface_->height();
    for (std::size_t i = 0; i < 16; ++i) {
        for (const QWidget* part :
             {static_cast<const QWidget*>(switches_[i]), static_cast<const QWidget*>(labels_[i])})
            if (part->isVisible()) lowest = std::min(lowest, part->geometry().top());
    }
    const int bottom = std::max(header_->geometry().bottom(), lowest - gap);
    if (right <= left) return {};
    return QRect(QPoint(left, 0), QPoint(right, bottom));
}

void PanelWindow::showNotices() {
    header_->setCovered(noticeBar_->current() != nullptr);
    noticeBar_->setBand(noticeBand());
    noticeBar_->refresh();
    if (noticeList_->isVisible()) noticeList_->refresh();
}

void PanelWindow::openNoticeList() {
    // Over the page between the notice bar and the footer, as the input field stands.
    int top = header_->geometry().bottom() + 1;
    if (noticeBar_->isVisible()) top = std::max(top, noticeBar_->geometry().bottom() + 1);
    noticeList_->setGeometry(0, top, surface_->width(),
                             std::max(0, footer_->geometry().top() - top));
    noticeList_->refresh();
    noticeList_->show();
    noticeList_->raise();
}

void PanelWindow::placeInput() {
    if (!input_->isVisible() || input_->line() < 1) return;
    // Over the column the edited line is not in, between header and footer.
    const int half = surface_->width() / 2;
    const int margin = std::max(4, surface_->width() / 160);
    const int top = header_->geometry().bottom() + 1 + margin;
    const int bottom = footer_->geometry().top() - margin;
    const int left = input_->line() <= 8 ? half + margin : margin;
    input_->setGeometry(left, top, half - 2 * margin, std::max(0, bottom - top));
    input_->raise();
}

void PanelWindow::showWatch() {
    if (control_ == nullptr) return;
    const ControlSnapshot s = control_->Snapshot();
    header_->setPage(s.aktuelleSeite, s.seitenAnzahl);
    const PageWatch& w = *adapters_.watch;
    footer_->holdBack(10, sendHeldBack(w, s));
    const std::uint64_t shown = w.version() * 2 + (s.eingabeModus ? 1 : 0);
    if (shown == watchShown_) return;
    watchShown_ = shown;
    for (int i = 1; i <= 16; ++i) switchAt(i).setTrust(w.mark(i), w.current());
    // The most urgent state first: values that are not current make every
    // other statement about the page doubtful.
    const auto time = [](std::chrono::system_clock::time_point t) {
        return QString::fromStdString(isoTime(t));
    };
    placeInput();
    QString status;
    QColor colour;
    if (saved_) {
        status = book_.qtext("Panel.Saved", "Saved") + QStringLiteral("  ") + time(savedAt_);
        colour = QColor(0xd4, 0xd6, 0xd9);
        // The save does not end input mode: the header must not drop it.
        if (s.eingabeModus) {
            status += QStringLiteral("  \u00B7  ") +
                      book_.qtext("Panel.InputMode", "Input mode: a press opens the line's limits");
            colour = QColor(0x6a, 0x3d, 0xb8);
        }
    } else if (s.eingabeModus && w.current()) {
        status = book_.qtext("Panel.InputMode", "Input mode: a press opens the line's limits");
        colour = QColor(0x6a, 0x3d, 0xb8);
    } else if (!w.current()) {
        status =
            book_.qtext("Panel.NotCurrent", "Not current since %1").arg(time(*w.notCurrentSince()));
        colour = QColor(0x2a, 0x8c, 0xc8);
    } else if (w.pendingCount() > 0) {
        status = book_.qtext("Panel.Pending", "%1 changed").arg(w.pendingCount());
        colour = QColor(0xf2, 0x9d, 0x00);
        // After an OK that failed his changes wait again: say that it failed.
        if (w.confirm() == ConfirmState::SendFailed)
            status =
                book_.qtext("Panel.SendFailed", "Not sent") + QStringLiteral(" \u2013 ") + status;
        else if (w.confirm() == ConfirmState::Unknown)
            status = book_.qtext("Panel.OutcomeUnknown", "Not known whether taken (%1)")
                         .arg(time(w.confirmAt())) +
                     QStringLiteral(" \u2013 ") + status;
    } else {
        switch (w.confirm()) {
            case ConfirmState::None:
                break;
            case ConfirmState::Sent:
                status = book_.qtext("Panel.Sent", "Sent %1").arg(time(w.confirmAt()));
                colour = QColor(0xd4, 0xd6, 0xd9);
                break;
            case ConfirmState::Taken:
                status = book_.qtext("Panel.Taken", "Taken %1").arg(time(w.confirmAt()));
                colour = QColor(0xd4, 0xd6, 0xd9);
                break;
            case ConfirmState::NotTaken:
                status =
                    book_.qtext("Panel.NotTaken", "Not taken (sent %1)").arg(time(w.confirmAt()));
                colour = QColor(0xb0, 0x00, 0x20);
                break;
            case ConfirmState::SendFailed:
                status = book_.qtext("Panel.SendFailed", "Not sent");
                colour = QColor(0xb0, 0x00, 0x20);
                break;
            case ConfirmState::Unknown:
                status = book_.qtext("Panel.OutcomeUnknown", "Not known whether taken (%1)")
                             .arg(time(w.confirmAt()));
                colour = QColor(0xb0, 0x00, 0x20);
                break;
        }
    }
    header_->setStatus(status, colour);
    // The state line came or went: the bar's room with it.
    if (noticeBar_->isVisible()) {
        noticeBar_->setBand(noticeBand());
    }
    footer_->setPending(w.pendingCount(), book_.qtext("Panel.Pending", "%1 changed"));
}

PanelWindow::~PanelWindow() {
    qApp->removeEventFilter(this);
    if (sets_) sets_->attach(nullptr);
    if (control_) {
        busy_ = false;
        waiting_.clear();  // nothing reaches a control after Terminate
        raise("UserControl_Terminate", [this] { control_->UserControl_Terminate(); });
        control_.reset();  // before the child controls it holds go
    }
    timer_.Enabled(false);
}

void PanelWindow::log(const std::string& text) {
    logged_.push_back(text);
    std::cerr << "mirovandel-panel: " << text << "\n";
}

void PanelWindow::raise(const char* what, std::function<void()> routine, bool dropWhenBusy) {
    if (control_ == nullptr) return;
    if (busy_) {
        if (!dropWhenBusy) waiting_.emplace_back(what, std::move(routine));
        return;
    }
    busy_ = true;
    // The control lets nothing out by design; a host keeps running anyway.
    try {
        routine();
    } catch (const std::exception& e) {
        log(std::string(what) + " let an exception out: " + e.what());
    } catch (...) {
        log(std::string(what) + " let an unknown exception out");
    }
    busy_ = false;
    showWatch();
    applyHostKeys();
    // What arrived meanwhile, in its order; each may queue more.
    while (!waiting_.empty() && !busy_) {
        auto [next, nextRoutine] = std::move(waiting_.front());
        waiting_.pop_front();
        raise(next, std::move(nextRoutine));
    }
}

QImage PanelWindow::footerPicture(const std::string& name, QSize box) {
    auto it = resolved_.find(name);
    if (it == resolved_.end()) {
        std::string path;
        try {
            path = fileNames_->ResolvePath(name);
        } catch (const std::exception& e) {
            log("picture '" + name + "' is refused: " + e.what());
        }
        it = resolved_.emplace(name, path).first;
    }
    if (it->second.empty()) return {};
    return pictures_.fitted(it->second, box);
}

void PanelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The host's Show notification, once the window is on screen; a window
    // coming back from being minimised is no new Show.
    if (!event->spontaneous()) QTimer::singleShot(0, this, &PanelWindow::showControl);
}

void PanelWindow::showControl() {
    raise("UserControl_Show", [this] {
        // Complete also when Show lets an exception out (logged): a
        // screenshot run then still ends, with the page as far as it came.
        auto complete = [this] {
            ++shownCount_;
            emit pageComplete();
        };
        try {
            control_->UserControl_Show();
            adapters_.watch->update(control_->Snapshot());
        } catch (...) {
            complete();
            throw;
        }
        complete();
    });
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
    // F1 to F11 press footer keys 1 to 11, as on an operator panel; holding
    // a key down presses it once.
    const int k = event->key() - Qt::Key_F1 + 1;
    if (k >= 1 && k <= 11 && event->modifiers() == Qt::NoModifier) {
        if (!event->isAutoRepeat()) footer_->press(k);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace mirovandel::panel
