// mirovandel-panel: the operator's page on screen. Runs the control from the
// real library on a visualisation directory, with the real host parts.
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <iostream>

#include "cli_conventions.hpp"
#include "hostkit/program_paths.hpp"
#include "panel_window.hpp"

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
    options.base = mirovandel::defaultExampleLine();
    options.library = mirovandel::defaultControlLibrary();
    std::string screenshot;

    CLI::App app{"The Mirovandel operator page on screen", "mirovandel-panel"};
    mirovandel::cli::applyConventions(app);
    app.add_option("--base", options.base, "visualisation directory")
        ->capture_default_str()
        ->check(mirovandel::cli::existingFolderOr(mirovandel::isExampleCopy));
    app.add_option("--library", options.library, "the control library to load")
        ->capture_default_str()
        ->check(mirovandel::cli::kReadableFile);
    app.add_option("--lang", options.lang, "language of the texts (a file Language/CODE.txt)");
    app.add_option("--screenshot", screenshot,
                   "show the page, write a PNG of the window to this file and exit");
    MIROVANDEL_CLI_PARSE(app, argc, argv);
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
        mirovandel::useExampleLines(options.base, std::cerr);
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
    // On a panel PC the screen is the page's size: the page takes the whole
    // screen, where a window's frame would push the footer off its edge.
    const QScreen* screen = window->screen();
    if (screenshot.empty() && screen != nullptr && screen->size() == window->size())
        window->showFullScreen();
    else
        window->show();
    const int rc = QApplication::exec();
    return screenshot.empty() ? rc : status;
}
