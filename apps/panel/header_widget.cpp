#include "header_widget.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

namespace mirovandel::panel {

HeaderWidget::HeaderWidget(LanguageBook& book, float twipsPerPixel, QWidget* parent)
    : QWidget(parent),
      WidgetChild(*this, twipsPerPixel, kHeaderPlace),
      book_(book),
      line_(new QLabel(this)),
      machineLabel_(new QLabel(this)),
      clock_(new QLabel(this)),
      clockTimer_(new QTimer(this)) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x2b, 0x3a, 0x4a));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setFocusPolicy(Qt::NoFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(16);
    row->addWidget(line_, 3);
    row->addWidget(machineLabel_, 2);
    row->addWidget(clock_, 2);
    for (const std::string& code : book_.languages()) {
        auto* key = new QPushButton(QString::fromStdString(code).toUpper(), this);
        key->setCheckable(true);
        key->setFocusPolicy(Qt::NoFocus);
        key->setMinimumSize(56, 44);
        // The chosen language stands out; no hover look.
        key->setStyleSheet(QStringLiteral(
            "QPushButton { background: #3d5166; color: white; border: 2px solid #8aa0b6;"
            " border-radius: 4px; font-weight: bold; }"
            "QPushButton:checked { background: white; color: #2b3a4a; }"
            "QPushButton:pressed { background: #8aa0b6; }"));
        connect(key, &QPushButton::clicked, this, [this, code] { book_.setLanguage(code); });
        languageKeys_.emplace_back(code, key);
        row->addWidget(key);
    }
    line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    machineLabel_->setAlignment(Qt::AlignCenter);
    clock_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    connect(&book_, &LanguageBook::languageChanged, this, &HeaderWidget::retranslate);
    connect(clockTimer_, &QTimer::timeout, this, &HeaderWidget::tick);
    clockTimer_->start(1000);
    retranslate();
}

void HeaderWidget::setLineName(const QString& fallback) {
    lineFallback_ = fallback;
    retranslate();
}

void HeaderWidget::setMachine(const QString& designation) {
    machine_ = designation;
    retranslate();
}

QString HeaderWidget::lineText() const {
    return line_->text();
}
QString HeaderWidget::machineText() const {
    return machineLabel_->text();
}
QString HeaderWidget::clockText() const {
    return clock_->text();
}
QPushButton* HeaderWidget::languageKey(const std::string& code) const {
    for (const auto& [c, key] : languageKeys_)
        if (c == code) return key;
    return nullptr;
}

void HeaderWidget::retranslate() {
    const QString name = book_.qtext("Panel.LineName", "");
    line_->setText(name.isEmpty() ? lineFallback_ : name);
    machineLabel_->setText(
        machine_.isEmpty() ? QString() : book_.qtext("Panel.Machine", "Machine %1").arg(machine_));
    for (const auto& [code, key] : languageKeys_) key->setChecked(code == book_.language());
    tick();
}

void HeaderWidget::tick() {
    const QLocale locale(QString::fromStdString(book_.language()));
    const QString withSeconds = locale.toString(QDate::currentDate(), QLocale::ShortFormat) +
                                QStringLiteral("  ") +
                                QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (clock_->text() != withSeconds) clock_->setText(withSeconds);
}

void HeaderWidget::resizeEvent(QResizeEvent*) {
    // Texts grow with the header: about a third of its height.
    QFont f = font();
    f.setPixelSize(std::max(12, height() / 4));
    f.setBold(true);
    line_->setFont(f);
    machineLabel_->setFont(f);
    QFont c = f;
    c.setBold(false);
    clock_->setFont(c);
}

}  // namespace mirovandel::panel
