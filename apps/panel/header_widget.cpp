#include "header_widget.hpp"

#include <QFontMetricsF>
#include <cmath>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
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
      page_(new QLabel(this)),
      status_(new QLabel(this)),
      room_(new QWidget(this)),
      clockTimer_(new QTimer(this)) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x2b, 0x3a, 0x4a));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setFocusPolicy(Qt::NoFocus);

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(12, 4, 12, 4);
    rows->setSpacing(2);
    auto* row = new QHBoxLayout;
    rows->addLayout(row, 1);
    rows->addWidget(status_);
    status_->hide();
    status_->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(16);
    row->addWidget(line_, 3);
    row->addWidget(machineLabel_, 2);
    row->addWidget(page_, 1);
    row->addWidget(room_, 0);
    row->addWidget(clock_, 2);
    room_->hide();
    for (const std::string& code : book_.languages()) {
        auto* key = new QPushButton(QString::fromStdString(code).toUpper(), this);
        key->setCheckable(true);
        key->setFocusPolicy(Qt::NoFocus);
        key->setMinimumSize(56, 44);
        // The chosen language stands out by a thick amber frame, not only
        // by swapped colours; no hover look.
        key->setStyleSheet(QStringLiteral(
            "QPushButton { background: #3d5166; color: white; border: 2px solid #8aa0b6;"
            " border-radius: 4px; font-weight: bold; padding: 0 6px; }"
            "QPushButton:checked { background: white; color: #2b3a4a;"
            " border: 5px solid #f2b300; }"
            "QPushButton:pressed { background: #8aa0b6; }"));
        connect(key, &QPushButton::clicked, this, [this, code] { book_.setLanguage(code); });
        languageKeys_.emplace_back(code, key);
        row->addWidget(key);
    }
    line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    machineLabel_->setAlignment(Qt::AlignCenter);
    page_->setAlignment(Qt::AlignCenter);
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
QString HeaderWidget::pageText() const {
    return page_->text();
}
QString HeaderWidget::statusText() const {
    return status_->isVisible() ? status_->text() : QString();
}

void HeaderWidget::setPage(int page, int pages) {
    if (page == page_no_ && pages == pages_) return;
    page_no_ = page;
    pages_ = pages;
    retranslate();
}

void HeaderWidget::setStatus(const QString& text, const QColor& colour) {
    if (text.isEmpty()) {
        status_->hide();
        return;
    }
    const QString sheet = QStringLiteral("background: %1; color: %2; border-radius: 3px;")
                              .arg(colour.name(), colour.lightness() > 140 ? "black" : "white");
    if (status_->text() == text && status_->styleSheet() == sheet && status_->isVisible()) return;
    status_->setText(text);
    status_->setStyleSheet(sheet);
    status_->show();
}

void HeaderWidget::setTargetSize(int pixels, int capPixels) {
    for (const auto& [code, key] : languageKeys_) {
        key->setMinimumSize(pixels, pixels);
        // Sized by its capitals: the codes are capitals.
        QFont f = key->font();
        f.setBold(true);
        f.setPixelSize(8);
        const double cap = QFontMetricsF(f).capHeight();
        f.setPixelSize(static_cast<int>(std::ceil(capPixels * 8 / std::max(1.0, cap))));
        key->setFont(f);
    }
}

QString HeaderWidget::clockText() const {
    return clock_->text();
}
QRect HeaderWidget::languageKeysRect() const {
    QRect r;
    for (const auto& [code, key] : languageKeys_)
        if (key->isVisible()) r = r.united(key->geometry());
    return r;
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
    page_->setText(pages_ > 0 ? book_.qtext("Panel.Page", "Page %1/%2").arg(page_no_).arg(pages_)
                              : QString());
    tick();
}

void HeaderWidget::setCovered(bool covered) {
    if (covered == covered_) return;
    covered_ = covered;
    auto* row = static_cast<QHBoxLayout*>(layout()->itemAt(0)->layout());
    line_->setVisible(!covered);
    clock_->setVisible(!covered);
    room_->setVisible(covered);
    // Machine and page at their own width on the left; the rest is the notice's.
    row->setStretchFactor(machineLabel_, covered ? 0 : 2);
    row->setStretchFactor(page_, covered ? 0 : 1);
    row->setStretchFactor(room_, covered ? 1 : 0);
    machineLabel_->setAlignment(covered ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    static_cast<QVBoxLayout*>(layout())->setAlignment(status_,
                                                      covered ? Qt::AlignLeft : Qt::Alignment());
    layout()->activate();
    tick();
}

QRect HeaderWidget::keptInSight() const {
    QRect r = machineLabel_->geometry().united(page_->geometry());
    if (status_->isVisible()) r = r.united(status_->geometry());
    return r;
}

QRect HeaderWidget::machineRect() const {
    return machineLabel_->geometry();
}
QRect HeaderWidget::pageRect() const {
    return page_->geometry();
}
QRect HeaderWidget::statusRect() const {
    return status_->isVisible() ? status_->geometry() : QRect();
}

void HeaderWidget::tick() {
    if (covered_) return;
    // ISO 8601 in every language: 03/04 is March or April depending on who reads.
    const QString withSeconds =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss"));
    if (clock_->text() != withSeconds) clock_->setText(withSeconds);
}

void HeaderWidget::resizeEvent(QResizeEvent*) {
    // Texts grow with the header: about a third of its height.
    QFont f = font();
    f.setPixelSize(std::max(12, height() / 4));
    f.setBold(true);
    line_->setFont(f);
    machineLabel_->setFont(f);
    page_->setFont(f);
    QFont st = f;
    st.setPixelSize(std::max(12, height() / 5));
    status_->setFont(st);
    QFont c = f;
    c.setBold(false);
    clock_->setFont(c);
}

}  // namespace mirovandel::panel
