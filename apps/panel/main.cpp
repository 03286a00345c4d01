// mirovandel-panel: the operator's page on screen. Runs the control from the
// real library on a visualisation directory, with the real host parts.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QImage>
#include <QTimer>
#include <cstdlib>
#include <iostream>

#include "host/control_api.hpp"
#include "panel_window.hpp"

#ifndef MIROVANDEL_DEFAULT_LIBRARY
#define MIROVANDEL_DEFAULT_LIBRARY "Mirovandel.so"
#endif
#ifndef MIROVANDEL_DEFAULT_BASE
#define MIROVANDEL_DEFAULT_BASE "."
#endif
#ifndef MIROVANDEL_VERSION
#define MIROVANDEL_VERSION "0"
#endif

namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    mirovandel::panel::PanelOptions options;
    options.base = MIROVANDEL_DEFAULT_BASE;
    options.library = MIROVANDEL_DEFAULT_LIBRARY;
    std::string screenshot;
    bool version = false;

    CLI::App app{"The Mirovandel operator page on screen", "mirovandel-panel"};
    app.add_option("--base", options.base, "visualisation directory")->capture_default_str();
    app.add_option("--library", options.library, "the control library to load")
        ->capture_default_str();
    app.add_option("--lang", options.lang, "language of the texts (a file Language/CODE.txt)");
    app.add_option("--screenshot", screenshot,
                   "show the page, write a PNG of the window to this file and exit");
    app.add_flag("--version", version, "print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "mirovandel-panel: " << e.what() << "\n";
        return 2;
    }
    if (version) {
        std::cout << "mirovandel-panel " << MIROVANDEL_VERSION << " (control interface "
                  << MIROVANDEL_ABI_VERSION << ")\n";
        return 0;
    }
    if (!hasDisplay()) {
        // A screenshot needs no screen; an operator does.
        if (screenshot.empty()) {
            std::cerr << "mirovandel-panel: no display (set DISPLAY or WAYLAND_DISPLAY, or "
                         "QT_QPA_PLATFORM=offscreen)\n";
            return 2;
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mirovandel-panel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Mirovandel"));
    options.unattended = !screenshot.empty();
    std::unique_ptr<mirovandel::panel::PanelWindow> window;
    try {
        window = std::make_unique<mirovandel::panel::PanelWindow>(options);
    } catch (const std::exception& e) {
        std::cerr << "mirovandel-panel: " << e.what() << "\n";
        return 2;
    }
    int status = 0;
    if (!screenshot.empty()) {
        QObject::connect(window.get(), &mirovandel::panel::PanelWindow::pageComplete, window.get(),
                         [&] {
                             // Let the page paint once, then take it.
                             QTimer::singleShot(0, window.get(), [&] {
                                 const QImage image = window->grab().toImage();
                                 if (!image.save(QString::fromStdString(screenshot), "PNG")) {
                                     std::cerr << "mirovandel-panel: cannot write the screenshot '"
                                               << screenshot << "'\n";
                                     status = 1;
                                 }
                                 QApplication::exit(status);
                             });
                         });
    }
    window->show();
    const int rc = QApplication::exec();
    return screenshot.empty() ? rc : status;
}
