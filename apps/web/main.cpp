// mirovandel-web: the line in a browser, read-only and live.
#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <iostream>

#include "cli_conventions.hpp"
#include "hostkit/modbus_backend.hpp"
#include "hostkit/program_paths.hpp"
#include "web_server.hpp"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
}

int main(int argc, char** argv) {
    mirovandel::web::ServerOptions options;
    options.base = mirovandel::defaultExampleLine();
    std::string listen = "127.0.0.1:8080";

    CLI::App app{"Read-only browser view of a Mirovandel line", "mirovandel-web"};
    mirovandel::cli::applyConventions(app);
    app.add_option("--base", options.base, "visualisation directory")
        ->capture_default_str()
        ->check(mirovandel::cli::existingFolderOr(mirovandel::isExampleCopy));
    app.add_option("--listen", listen, "address and port (ADDR:PORT, port 0: any free one)")
        ->capture_default_str();
    app.add_option("--control", options.ocxName, "the control's name (its library's file name)")
        ->capture_default_str();
    app.add_option("--name", options.lineName,
                   "the line's name in the header (default: the folder's)");
    app.add_option("--tls-cert", options.tlsCert,
                   "PEM certificate (chain): serve HTTPS only, with log-in")
        ->check(mirovandel::cli::kReadableFile);
    app.add_option("--tls-key", options.tlsKey, "PEM key of the certificate, without a passphrase")
        ->check(mirovandel::cli::kReadableFile);
    app.add_option("--lang", options.language, "language shown without ?lang= (de, en)")
        ->capture_default_str();
    MIROVANDEL_CLI_PARSE(app, argc, argv);

    const auto colon = listen.rfind(':');
    bool portOk = false;
    const quint16 port = colon == std::string::npos
                             ? 0
                             : QString::fromStdString(listen.substr(colon + 1)).toUShort(&portOk);
    if (!portOk) {
        std::cerr << "mirovandel-web: --listen wants ADDR:PORT, not '" << listen << "'\n";
        return 2;
    }
    std::string host = listen.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    QCoreApplication qapp(argc, argv);
    try {
        mirovandel::useExampleLines(options.base, std::cerr);
        auto adapters =
            mirovandel::makeHostAdapters(options.base, std::span(&mirovandel::kModbusBackend, 1));
        mirovandel::web::WebServer server(options, std::move(adapters));
        QString error;
        const quint16 bound = server.listen(QString::fromStdString(host), port, error);
        if (bound == 0) {
            std::cerr << "mirovandel-web: " << error.toStdString() << "\n";
            return 2;
        }
        std::cout << "mirovandel-web: serving " << options.base << " on "
                  << (options.tlsCert.empty() ? "http" : "https") << "://"
                  << (host.find(':') != std::string::npos ? "[" + host + "]" : host) << ":" << bound
                  << "/" << std::endl;
        // A handler may only set a flag; the event loop looks at it.
        for (int sig : {SIGINT, SIGTERM}) std::signal(sig, [](int) { stopRequested = 1; });
        std::signal(SIGPIPE, SIG_IGN);
        QTimer stopCheck;
        QObject::connect(&stopCheck, &QTimer::timeout, [] {
            if (stopRequested) QCoreApplication::quit();
        });
        stopCheck.start(200);
        return qapp.exec();
    } catch (const std::exception& e) {
        std::cerr << "mirovandel-web: " << e.what() << "\n";
        return 2;
    }
}
