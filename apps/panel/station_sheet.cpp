#include "station_sheet.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirovandel::panel {

StationSheet::StationSheet(const LanguageBook& book, QWidget* parent)
    : QFrame(parent), book_(book) {
    setObjectName(QStringLiteral("stationSheet"));
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    setStyleSheet(
        QStringLiteral("#stationSheet { background: #e6e7e9; border: 2px solid #2b3a4a; }"
                       "QPushButton { background: #f7f7f7; border: 1px solid #5c5c5c; "
                       "border-radius: 4px; }"
                       "QPushButton[current=\"true\"] { border: 4px solid #1f5fbf; }"));
    auto* v = new QVBoxLayout(this);
    title_ = new QLabel(this);
    v->addWidget(title_);
    machines_ = new QWidget(this);
    grid_ = new QGridLayout(machines_);
    grid_->setSpacing(12);
    v->addWidget(machines_, 1);
    help_ = new QPlainTextEdit(this);
    help_->setReadOnly(true);
    help_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    v->addWidget(help_, 1);
    close_ = new QPushButton(this);
    close_->setFocusPolicy(Qt::NoFocus);
    v->addWidget(close_, 0, Qt::AlignRight);
    connect(close_, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

void StationSheet::setSizes(int target, int textPixels) {
    target_ = target;
    textPixels_ = textPixels;
    QFont f = font();
    f.setPixelSize(std::max(textPixels_, target_ * 2 / 5));
    QFont bold = f;
    bold.setBold(true);
    title_->setFont(bold);
    help_->setFont(f);
    close_->setFont(bold);
    close_->setMinimumSize(target_ * 2, target_);
    for (auto& [n, key] : machineKeys_) {
        key->setFont(bold);
        key->setMinimumSize(target_ * 2, target_ * 2);
    }
}

void StationSheet::open(const QString& title) {
    if (parentWidget()) setGeometry(parentWidget()->rect());
    title_->setText(title);
    close_->setText(book_.qtext("Panel.Close", "Close"));
    setSizes(target_, textPixels_);
    show();
    raise();
}

void StationSheet::clearMachines() {
    for (auto& [n, key] : machineKeys_) delete key;
    machineKeys_.clear();
}

void StationSheet::showMachines(const std::vector<LineMachine>& machines, std::int16_t current,
                                const std::function<QImage(const std::string&, QSize)>& picture) {
    clearMachines();
    help_->hide();
    machines_->show();
    const int columns = machines.size() <= 4 ? 2 : 4;
    int at = 0;
    for (const LineMachine& m : machines) {
        auto* key = new QPushButton(machines_);
        key->setFocusPolicy(Qt::NoFocus);
        // Without a designation there is nothing to pick it by.
        key->setEnabled(!m.designation.empty());
        key->setText(m.designation.empty() ? QString::number(m.number)
                                           : QString::fromStdString(m.designation));
        key->setProperty("current", m.number == current);
        if (picture && !m.picture.empty()) {
            const QImage img = picture(m.picture, QSize(target_ * 3 / 2, target_));
            if (!img.isNull()) {
                key->setIcon(QPixmap::fromImage(img));
                key->setIconSize(img.size());
            }
        }
        const int number = m.number;
        connect(key, &QPushButton::clicked, this, [this, number] {
            hide();
            emit machinePicked(number);
        });
        grid_->addWidget(key, at / columns, at % columns);
        machineKeys_.emplace_back(m.number, key);
        ++at;
    }
    open(book_.qtext("Panel.Machine.Title", "Pick a machine"));
}

void StationSheet::showHelp(const QString& text) {
    clearMachines();
    machines_->hide();
    help_->setPlainText(text);
    help_->show();
    open(book_.qtext("Panel.Help.Title", "Help"));
}

QPushButton* StationSheet::machineKey(int number) const {
    for (const auto& [n, key] : machineKeys_)
        if (n == number) return key;
    return nullptr;
}

QString StationSheet::title() const {
    return title_->text();
}

QString StationSheet::helpText() const {
    return help_->isHidden() ? QString() : help_->toPlainText();
}

}  // namespace mirovandel::panel
