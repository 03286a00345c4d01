#include "report_pdf.hpp"

#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>
#include <stdexcept>

namespace mirovandel {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QString number(const std::optional<double>& v) {
    if (!v) return QStringLiteral("–");
    return QString::number(*v, 'g', 10);
}

}  // namespace

void paintReport(QPagedPaintDevice& device, const PresetReport& r, const ReportText& text) {
    const auto t = [&](const char* key, const char* fallback) {
        return q(text ? text(key, fallback) : fallback);
    };
    QPainter p;
    if (!p.begin(&device)) throw std::runtime_error("the page cannot be painted on");
    const QRectF page(QPointF(0, 0), QSizeF(device.width(), device.height()));
    const double dpi = device.logicalDpiY() > 0 ? device.logicalDpiY() : 72;
    const auto mm = [&](double v) { return v * dpi / 25.4; };
    const QRectF area = page.adjusted(mm(15), mm(15), -mm(15), -mm(15));

    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(9);
    QFont bold = body;
    bold.setBold(true);
    QFont title = bold;
    title.setPointSizeF(14);

    // Columns: page, line, label, state, min, max, allowed range, level.
    const double w = area.width();
    const double cols[] = {0.06, 0.06, 0.40, 0.08, 0.10, 0.10, 0.12, 0.08};
    std::vector<double> x{area.left()};
    for (double c : cols) x.push_back(x.back() + c * w);

    const QString on = t("Print.On", "on"), off = t("Print.Off", "off");
    const QString unknown = t("Print.Unknown", "not read");
    int sheet = 1;
    double y = area.top();
    const auto lineHeight = [&](const QFont& f) {
        return QFontMetricsF(f, &device).height() * 1.3;
    };
    const auto cell = [&](int c, double top, double h, const QString& s, const QFont& f,
                          Qt::Alignment a = Qt::AlignLeft) {
        p.setFont(f);
        const QRectF box(
            x[static_cast<std::size_t>(c)] + mm(1), top,
            x[static_cast<std::size_t>(c) + 1] - x[static_cast<std::size_t>(c)] - mm(2), h);
        p.drawText(box, static_cast<int>(a | Qt::AlignVCenter),
                   QFontMetricsF(f, &device).elidedText(s, Qt::ElideRight, box.width()));
    };
    const auto header = [&] {
        p.setFont(title);
        const double th = lineHeight(title);
        p.drawText(QRectF(area.left(), y, w, th), Qt::AlignLeft | Qt::AlignVCenter,
                   t("Print.Title", "Presets of machine %1").arg(q(r.machine)));
        y += th;
        p.setFont(body);
        const double bh = lineHeight(body);
        const QString person =
            r.person.empty() ? t("Print.Nobody", "nobody logged in") : q(r.person);
        const QString facts = t("Print.Line", "Line") + QStringLiteral(": ") + q(r.lineName) +
                              QStringLiteral("    ") + t("Print.Machine", "Machine") +
                              QStringLiteral(": ") + q(r.machine) + QStringLiteral(" (") +
                              QString::number(r.machineNumber) + QStringLiteral(")");
        p.drawText(QRectF(area.left(), y, w, bh), Qt::AlignLeft | Qt::AlignVCenter, facts);
        y += bh;
        const QString who = t("Print.Time", "Printed") + QStringLiteral(": ") + q(r.time) +
                            QStringLiteral("    ") + t("Print.Person", "Logged in") +
                            QStringLiteral(": ") + person + QStringLiteral("    ") +
                            t("Print.Level", "Password level") + QStringLiteral(": ") +
                            QString::number(r.passwordLevel);
        p.drawText(QRectF(area.left(), y, w, bh), Qt::AlignLeft | Qt::AlignVCenter, who);
        y += bh;
        if (!r.wordsError.empty()) {
            p.drawText(
                QRectF(area.left(), y, w, bh), Qt::AlignLeft | Qt::AlignVCenter,
                t("Print.WordsError", "Not every state could be read: %1").arg(q(r.wordsError)));
            y += bh;
        }
        y += bh * 0.5;
        const double hh = lineHeight(bold);
        cell(0, y, hh, t("Print.Column.Page", "Page"), bold);
        cell(1, y, hh, t("Print.Column.Line", "Line"), bold);
        cell(2, y, hh, t("Print.Column.Label", "Preset"), bold);
        cell(3, y, hh, t("Print.Column.State", "State"), bold);
        cell(4, y, hh, t("Print.Column.Min", "Min"), bold, Qt::AlignRight);
        cell(5, y, hh, t("Print.Column.Max", "Max"), bold, Qt::AlignRight);
        cell(6, y, hh, t("Print.Column.Range", "Allowed"), bold, Qt::AlignRight);
        cell(7, y, hh, t("Print.Column.Level", "Level"), bold, Qt::AlignRight);
        y += hh;
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    };
    const auto footer = [&] {
        p.setFont(body);
        p.drawText(QRectF(area.left(), area.bottom() - lineHeight(body), w, lineHeight(body)),
                   Qt::AlignRight | Qt::AlignVCenter,
                   t("Print.Sheet", "Sheet %1").arg(sheet) + QStringLiteral("  ") + q(r.time));
    };

    header();
    const double rh = lineHeight(body);
    int lastPage = 0;
    for (const ReportLine& l : r.lines) {
        if (y + rh * (l.page != lastPage ? 2 : 1) > area.bottom() - rh * 1.5) {
            footer();
            if (!device.newPage()) throw std::runtime_error("no further sheet");
            ++sheet;
            y = area.top();
            header();
        }
        if (l.page != lastPage && lastPage != 0) y += rh * 0.3;
        lastPage = l.page;
        const LineDefinition& d = l.definition;
        cell(0, y, rh, QString::number(l.page), body);
        cell(1, y, rh, QString::number(l.line), body);
        cell(2, y, rh, q(l.label), body);
        cell(3, y, rh, l.on ? (*l.on ? on : off) : unknown, l.on && *l.on ? bold : body);
        cell(4, y, rh, number(d.min), body, Qt::AlignRight);
        cell(5, y, rh, number(d.max), body, Qt::AlignRight);
        cell(6, y, rh, number(d.absMin) + QStringLiteral(" … ") + number(d.absMax), body,
             Qt::AlignRight);
        cell(7, y, rh, d.pass ? QString::number(*d.pass) : QStringLiteral("–"), body,
             Qt::AlignRight);
        y += rh;
    }
    if (r.lines.empty()) {
        p.setFont(body);
        p.drawText(QRectF(area.left(), y, w, rh), Qt::AlignLeft | Qt::AlignVCenter,
                   t("Print.NoLines", "This machine has no preset definitions."));
    }
    footer();
    if (!p.end()) throw std::runtime_error("the page could not be finished");
}

void writeReportPdf(const std::string& path, const PresetReport& report, const ReportText& text) {
    const QString target = q(path);
    const QString part = target + QStringLiteral(".part");
    {
        QPdfWriter pdf(part);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageOrientation(QPageLayout::Landscape);
        pdf.setResolution(300);
        pdf.setTitle(QStringLiteral("%1 %2").arg(q(report.machine), q(report.time)));
        pdf.setCreator(QStringLiteral("Mirovandel"));
        try {
            paintReport(pdf, report, text);
        } catch (const std::exception& e) {
            QFile::remove(part);
            throw std::runtime_error("cannot write '" + path + "': " + e.what());
        }
    }
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        throw std::runtime_error("cannot write '" + path + "'");
    }
}

std::shared_ptr<void> makeGuiApplication() {
    if (QGuiApplication::instance() != nullptr) return nullptr;
    // Fonts need a platform; no display is wanted for a file. Qt keeps argc
    // and argv for the application's life.
    static int argc = 3;
    static char name[] = "mirovandel", opt[] = "-platform", value[] = "offscreen";
    static char* argv[] = {name, opt, value, nullptr};
    return std::make_shared<QGuiApplication>(argc, argv);
}

}  // namespace mirovandel
