#include "sets_view.hpp"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "language_book.hpp"
#include "on_screen_keyboard.hpp"

namespace mirovandel::panel {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// The sets as rows, made into text only for the rows on screen: a list of
// a thousand sets is read again on every refresh.
class SetsView::SetListModel final : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    void reset(const std::vector<PresetSet>* sets) {
        beginResetModel();
        sets_ = sets;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !sets_ ? 0 : static_cast<int>(sets_->size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!sets_ || index.row() < 0 || index.row() >= rowCount()) return {};
        const PresetSet& s = (*sets_)[static_cast<std::size_t>(index.row())];
        if (role == Qt::UserRole) return q(s.name);
        if (role != Qt::DisplayRole) return {};
        // "2026-12-25T04:10:00.000Z" shown as "2026-12-25 04:10".
        const QString when = q(s.time.substr(0, 16)).replace(QLatin1Char('T'), QLatin1Char(' '));
        return q(s.name) + QStringLiteral("\n") + when + QStringLiteral("  ") + q(s.osUser) +
               (s.comment.empty() ? QString() : QStringLiteral("  ") + q(s.comment));
    }

  private:
    const std::vector<PresetSet>* sets_ = nullptr;
};

SetsView::SetsView(const LanguageBook& book, PresetSetsSession& session, Run run, QWidget* parent)
    : QWidget(parent), book_(book), session_(session), run_(std::move(run)) {
    setObjectName(QStringLiteral("setsView"));
    // Covers the page: without a painted background the page shows through.
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral(
        "#setsView { background: #e8e8e8; } QPushButton { min-height: 56px; font-size: 20px; "
        "padding: 0 24px; } QListView, QTableWidget { font-size: 18px; } "
        "#setsTitle { font-size: 26px; font-weight: bold; } #setsSummary { font-size: 20px; } "
        "#confirmation { background: "
        "#fff3c4; border: 2px solid #a08000; } #confirmationText { font-size: 20px; }"));
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("setsTitle"));
    layout->addWidget(title_);

    auto* middle = new QHBoxLayout;
    layout->addLayout(middle, 1);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("setsList"));
    list_->setUniformItemSizes(true);
    model_ = new SetListModel(this);
    list_->setModel(model_);
    middle->addWidget(list_, 2);
    auto* right = new QVBoxLayout;
    middle->addLayout(right, 3);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("setsSummary"));
    summary_->setWordWrap(true);
    right->addWidget(summary_);
    table_ = new QTableWidget(0, 5, this);
    table_->setObjectName(QStringLiteral("setsComparison"));
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    for (int col : {0, 1, 3, 4})
        table_->horizontalHeader()->setSectionResizeMode(col, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    right->addWidget(table_, 1);
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { showComparison(); });

    confirm_ = new QWidget(this);
    confirm_->setObjectName(QStringLiteral("confirmation"));
    confirm_->setAttribute(Qt::WA_StyledBackground);
    auto* confirmLayout = new QHBoxLayout(confirm_);
    confirmText_ = new QLabel(confirm_);
    confirmText_->setObjectName(QStringLiteral("confirmationText"));
    confirmText_->setWordWrap(true);
    confirmLayout->addWidget(confirmText_, 1);
    yes_ = new QPushButton(confirm_);
    no_ = new QPushButton(confirm_);
    confirmLayout->addWidget(yes_);
    confirmLayout->addWidget(no_);
    connect(yes_, &QPushButton::clicked, this, [this] {
        confirm_->hide();
        if (auto f = std::exchange(onYes_, nullptr)) f();
    });
    connect(no_, &QPushButton::clicked, this, [this] {
        confirm_->hide();
        onYes_ = nullptr;
    });
    confirm_->hide();
    layout->addWidget(confirm_);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("setsStatus"));
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    load_ = new QPushButton(this);
    save_ = new QPushButton(this);
    close_ = new QPushButton(this);
    buttons->addWidget(load_);
    buttons->addWidget(save_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    connect(load_, &QPushButton::clicked, this, [this] { askLoad(); });
    connect(save_, &QPushButton::clicked, this, [this] { askName(); });
    connect(close_, &QPushButton::clicked, this, [this] {
        hide();
        emit closed();
    });

    keyboard_ =
        new OnScreenKeyboard(book_, static_cast<int>(PresetSetsSession::kMaxNameLength), this);
    keyboard_->hide();
    connect(keyboard_, &OnScreenKeyboard::accepted, this, [this](const QString& name) {
        keyboard_->hide();
        nameEntered(name);
    });
    connect(keyboard_, &OnScreenKeyboard::cancelled, keyboard_, &QWidget::hide);
    // The header's language keys switch the view's words too.
    connect(&book_, &LanguageBook::languageChanged, this, [this] {
        if (isVisible()) open();
    });
}

QString SetsView::tr2(const char* key, const char* fallback) const {
    return book_.qtext(key, fallback);
}

QString SetsView::refusal(SetsRefusal r) const {
    const std::string key = "Sets.Refused." + std::to_string(static_cast<int>(r));
    QString text = book_.qtext(key, describe(r).c_str());
    // The level's refusal names the operator's level and the one it takes.
    const auto m = session_.machine();
    if (r == SetsRefusal::SaveLevel && m && text.contains(QLatin1String("%2")))
        text = text.arg(m->passwordLevel).arg(session_.saveLevel());
    return text;
}

void SetsView::say(const QString& text, bool bad) {
    status_->setText(text);
    status_->setStyleSheet(bad ? QStringLiteral("color: #b00020; font-size: 20px;")
                               : QStringLiteral("color: #006000; font-size: 20px;"));
}

void SetsView::open() {
    if (parentWidget()) setGeometry(parentWidget()->rect());
    load_->setText(tr2("Sets.Load", "Load"));
    save_->setText(tr2("Sets.Save", "Save"));
    close_->setText(tr2("Sets.Close", "Close"));
    yes_->setText(tr2("Sets.Yes", "Yes"));
    no_->setText(tr2("Sets.No", "No"));
    table_->setHorizontalHeaderLabels(
        {tr2("Sets.Column.Page", "Page"), tr2("Sets.Column.Line", "Line"),
         tr2("Sets.Column.Label", "Preset"), tr2("Sets.Column.Now", "Machine"),
         tr2("Sets.Column.Set", "Set")});
    keyboard_->retranslate();
    status_->clear();
    confirm_->hide();
    keyboard_->hide();
    refresh();
    show();
    raise();
}

void SetsView::refresh() {
    const auto m = session_.machine();
    title_->setText(tr2("Sets.Title", "Preset sets of machine %1").arg(m ? q(m->designation) : ""));
    const int before = selectedRow();
    const QString keep = before >= 0 ? q(sets_[static_cast<std::size_t>(before)].name) : QString();
    std::vector<PresetSet> fresh;
    try {
        fresh = session_.list();
    } catch (const VbError& e) {
        say(q(e.description()), true);
    }
    {
        const QSignalBlocker block(list_->selectionModel());
        model_->reset(nullptr);
        sets_ = std::move(fresh);
        model_->reset(&sets_);
        int select = sets_.empty() ? -1 : 0;
        for (std::size_t k = 0; k < sets_.size() && !keep.isEmpty(); ++k)
            if (q(sets_[k].name) == keep) {
                select = static_cast<int>(k);
                break;
            }
        selectRow(select);
    }
    if (sets_.empty()) {
        summary_->setText(tr2("Sets.NoSets", "No sets of this machine yet."));
        table_->setRowCount(0);
        shown_.reset();
    } else {
        showComparison();
    }
    load_->setEnabled(!sets_.empty());
}

int SetsView::selectedRow() const {
    const QModelIndex i = list_->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void SetsView::selectRow(int row) {
    if (row < 0)
        list_->setCurrentIndex({});
    else
        list_->setCurrentIndex(model_->index(row));
}

const PresetSet* SetsView::selected() const {
    const int row = selectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= sets_.size()) return nullptr;
    return &sets_[static_cast<std::size_t>(row)];
}

void SetsView::showComparison() {
    const PresetSet* s = selected();
    table_->setRowCount(0);
    if (!s) return;
    try {
        shown_ = session_.compare(*s);
    } catch (const VbError& e) {
        shown_.reset();
        summary_->setText(q(e.description()));
        return;
    }
    const Comparison& c = *shown_;
    if (!c.complete) {
        summary_->setText(
            tr2("Sets.Unreadable", "The machine's values cannot be read: %1").arg(q(c.error)));
        return;
    }
    summary_->setText(c.lines.empty() ? tr2("Sets.Same", "The machine holds this set.")
                                      : tr2("Sets.Differs", "%1 line(s) differ, %2 of them locked")
                                            .arg(c.lines.size())
                                            .arg(c.lockedCount()));
    table_->setRowCount(static_cast<int>(c.lines.size()));
    const QString on = tr2("Sets.On", "on"), off = tr2("Sets.Off", "off");
    const QString locked = tr2("Sets.Locked", "locked");
    int row = 0;
    for (const DiffLine& d : c.lines) {
        const QString cells[] = {
            QString::number(d.page), QString::number(d.line), q(d.label), d.current ? on : off,
            (d.wanted ? on : off) +
                (d.permitted ? QString() : QStringLiteral(" (") + locked + QStringLiteral(")"))};
        for (int col = 0; col < 5; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            if (!d.permitted) item->setForeground(QColor(0x80, 0x80, 0x80));
            table_->setItem(row, col, item);
        }
        ++row;
    }
}

void SetsView::ask(const QString& question, std::function<void()> yes) {
    confirmText_->setText(question);
    onYes_ = std::move(yes);
    confirm_->show();
}

void SetsView::askLoad() {
    const PresetSet* s = selected();
    if (!s) return;
    const SetsRefusal r = session_.loadRefusal();
    if (r != SetsRefusal::None) {
        say(refusal(r), true);
        return;
    }
    showComparison();  // what the machine holds now
    if (!shown_ || !shown_->complete) return;
    const int locked = shown_->lockedCount();
    const int changing = static_cast<int>(shown_->lines.size()) - locked;
    const PresetSet set = *s;
    ask(tr2("Sets.ConfirmLoad",
            "Load the set \"%1\"? %2 line(s) change, %3 locked line(s) keep the machine's value.")
            .arg(q(set.name))
            .arg(changing)
            .arg(locked),
        [this, set] {
            LoadReport report;
            run_("Set load", [&] { report = session_.load(set); });
            if (report.ok)
                say(tr2("Sets.Loaded", "Set \"%1\" loaded.").arg(q(set.name)));
            else
                say(tr2("Sets.LoadFailed", "Set \"%1\" was not loaded completely: %2")
                        .arg(q(set.name), q(report.message)),
                    true);
            refresh();
        });
}

void SetsView::askName() {
    // The level is checked before the name is typed; the name after.
    const SetsRefusal r = session_.saveRefusal("-");
    if (r != SetsRefusal::None) {
        say(refusal(r), true);
        return;
    }
    const PresetSet* s = selected();
    // Over the lower part of the view, where a finger reaches it.
    keyboard_->setGeometry(rect().adjusted(40, rect().height() / 3, -40, -40));
    keyboard_->start(tr2("Sets.NameTitle", "Name of the set"), s ? q(s->name) : QString());
}

void SetsView::nameEntered(const QString& qname) {
    const std::string name = qname.trimmed().toStdString();
    const SetsRefusal r = session_.saveRefusal(name);
    if (r != SetsRefusal::None) {
        say(refusal(r), true);
        return;
    }
    bool exists = false;
    try {
        exists = session_.exists(name);
    } catch (const VbError& e) {
        say(q(e.description()), true);
        return;
    }
    if (exists)
        confirmOverwrite(name);
    else
        save(name, false);
}

void SetsView::confirmOverwrite(const std::string& name) {
    ask(tr2("Sets.ConfirmOverwrite", "A set \"%1\" exists. Overwrite it with the machine's values?")
            .arg(q(name)),
        [this, name] { save(name, true); });
}

void SetsView::save(const std::string& name, bool replace) {
    bool taken = false;
    try {
        session_.save(name, {}, replace);
        say(tr2("Sets.Saved", "Set \"%1\" saved.").arg(q(name)));
    } catch (const VbError& e) {
        // Another panel saved the name a moment ago: ask again, over its set.
        taken = e.number() == kSetExists && !replace;
        if (!taken) say(q(e.description()), true);
    }
    refresh();
    for (std::size_t k = 0; k < sets_.size(); ++k)
        if (sets_[k].name == name) selectRow(static_cast<int>(k));
    if (taken) {
        say(tr2("Sets.NameTaken",
                "Another panel has just saved a set \"%1\"; nothing was "
                "overwritten.")
                .arg(q(name)),
            true);
        confirmOverwrite(name);
    }
}

}  // namespace mirovandel::panel
