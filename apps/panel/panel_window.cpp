#include "panel_window.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <filesystem>
#include <iostream>

#include "adapters/file_picture_loader.hpp"
#include "footer_bar_widget.hpp"
#include "header_widget.hpp"
#include "hostkit/language_texts.hpp"
#include "hostkit/library_loader.hpp"
#include "hostkit/modbus_backend.hpp"
#include "input_field_widget.hpp"
#include "language_label_widget.hpp"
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
    for (auto& [code, texts] : loadLanguages(options_.base)) book_.addLanguage(code, texts.texts);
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
            raise("Beschriftung_MouseDown", [this, index] {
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
            raise("Schalter_MouseDown", [this, sw, index] {
                const int before = messages_.shown();
                control_->Schalter_MouseDown(static_cast<std::int16_t>(index));
                if (messages_.shown() != before) {
                    pressAnswered_ = index;
                    sw->cancelHold();
                }
            });
        });
        connect(sw, &SwitchWidget::switchPressed, this, [this](int index) {
            if (pressAnswered_ == index) {
                pressAnswered_ = 0;
                return;
            }
            raise("Schalter_SchalterGedrückt", [this, index] {
                control_->Schalter_SchalterGedrückt(static_cast<std::int16_t>(index));
            });
        });
    }
    footer_ = new FooterBarWidget(
        book_, [this](const std::string& name, QSize box) { return footerPicture(name, box); }, tpp,
        surface_);
    connect(footer_, &FooterBarWidget::keyPressed, this, [this](int key) {
        raise("Fußzeile_TasteClick", [this, key] {
            const ControlSnapshot s = control_->Snapshot();
            const bool idle = !s.werteGeaendert && !s.bestaetigungOffen && !s.eingabeModus;
            control_->Fußzeile_TasteClick(static_cast<std::int16_t>(key));
            footerKeyDone(key, idle);
        });
    });
    input_ = new InputFieldWidget(book_, tpp, surface_);
    input_->hide();
    connect(input_, &InputFieldWidget::finished, this, [this] {
        raise("IniEingabe_EingabeFertig", [this] { control_->IniEingabe_EingabeFertig(); });
    });
    connect(input_, &InputFieldWidget::lostFocus, this, [this] {
        raise("IniEingabe_LostFocus", [this] { control_->IniEingabe_LostFocus(); });
    });
    // Over every other child, hidden until there is something to tell.
    notice_ = new QLabel(surface_);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setWordWrap(true);
    notice_->setStyleSheet(
        QStringLiteral("background: #b00020; color: white; font-weight: bold; padding: 6px;"));
    notice_->hide();
    noticeHide_ = new QTimer(this);
    noticeHide_->setSingleShot(true);
    noticeHide_->setInterval(15000);
    connect(noticeHide_, &QTimer::timeout, notice_, &QWidget::hide);
    adapters_.notices->subscribe([this](const std::string& text) { showNotice(text); });

    connect(&timer_, &CycleTimer::tick, this, [this] {
        raise(
            "TimerZyklus_Timer",
            [this] {
                ++ticks_;
                control_->TimerZyklus_Timer();
            },
            true);
    });

    library_ = std::make_unique<ControlLibrary>(options_.library);
    HostServices services = adapters_.services(&messages_);
    services.pictureLoader = pictureLoader_.get();
    runtime_ = RuntimeHandle(*library_, services);
    ControlParts parts;
    parts.footer = footer_;
    for (std::size_t i = 0; i < 16; ++i) {
        parts.switches[i] = switches_[i];
        parts.labels[i] = labels_[i];
    }
    parts.inputField = input_;
    parts.header = header_;
    parts.title = title_;
    parts.languageSelector = &book_;
    parts.timer = &timer_;
    parts.surface = surface_;
    control_ = ControlHandle(runtime_, parts);
    raise("UserControl_Initialize", [this] { control_->UserControl_Initialize(); });
    raise("UserControl_Resize", [this] { control_->UserControl_Resize(); });
    header_->setMachine(QString::fromStdString(control_->Snapshot().maschinenBez));
    makeSetsView();
}

PanelWindow::~PanelWindow() {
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

void PanelWindow::showNotice(const std::string& text) {
    log("notice: " + text);
    notice_->setText(QString::fromStdString(text));
    notice_->setFixedWidth(surface_->width());
    notice_->adjustSize();
    notice_->move(0, 0);
    notice_->show();
    notice_->raise();
    noticeHide_->start();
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
