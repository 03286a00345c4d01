#pragma once
// The read-only browser view of one line over Qt HttpServer, with a
// WebSocket (/live) through which every connected page is kept in step.
//
// One poll thread reads the line every cycle (the panel's 500 ms) through
// the host's variable server and hands the state to the server's thread;
// a state that differs from the last one is pushed to every client, so the
// cost of the controller link does not grow with the number of browsers.
// Requests are served from the last state read, never by reading the
// controller themselves.
//
// Bounds: only GET (and the log-in form), no body; a request's head within
// 8 KiB and kIdleMs of the connection; each connection gets kMaxRequestBytes,
// kIdleMs without a byte and kLifetimeMs in all (a WebSocket: no lifetime);
// at most kMaxConnections at once. A WebSocket client may send nothing of size.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "hostkit/host_adapters.hpp"
#include "hostkit/language_texts.hpp"
#include "line_reader.hpp"
#include "web_login.hpp"

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;
class QTcpServer;
class QWebSocket;
class QWebSocketServer;
class QSslConfiguration;

namespace mirovandel::web {

struct ServerOptions {
    std::string base;
    std::string ocxName = "Mirovandel";
    std::string lineName;
    std::string language = "en";
    std::chrono::milliseconds cycle{500};
    // PEM files; with both set the view speaks only TLS and every page asks
    // for a log-in with the line's users.
    std::string tlsCert, tlsKey;
};

class WebServer : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;
    static constexpr int kIdleMs = 15000;
    static constexpr int kLifetimeMs = 300000;
    static constexpr int kMaxConnections = 200;

    // Throws std::runtime_error when the line cannot be wired.
    WebServer(ServerOptions options, HostAdapters adapters);
    ~WebServer() override;

    // Listens on address:port (port 0: any free one); returns the port, or
    // 0 with error set.
    quint16 listen(const QString& address, quint16 port, QString& error);
    int clientCount() const { return static_cast<int>(clients_.size()); }

  private:
    void pollLoop();
    void takeState(LineState state, std::string readAt);
    void onWebSocket();
    void guard(QTcpServer& tcp);
    QHttpServerResponse page(const QHttpServerRequest& request, int machine, int page);
    QHttpServerResponse index(const QHttpServerRequest& request);
    QHttpServerResponse history(const QHttpServerRequest& request);
    QHttpServerResponse sets(const QHttpServerRequest& request, int machine);
    struct Context;
    Context context(const QHttpServerRequest& request);
    const LanguageTexts& texts(const std::string& code);
    std::string databasePath();
    std::string pushMessage() const;
    // Null when the request may go on; else the answer (the log-in page).
    std::optional<QHttpServerResponse> refuseUnlessLoggedIn(const QHttpServerRequest& request);
    QHttpServerResponse loginPage(const QHttpServerRequest& request);
    QHttpServerResponse loginPost(const QHttpServerRequest& request);
    QHttpServerResponse logoutPost(const QHttpServerRequest& request);
    UserStore& users();

    ServerOptions options_;
    HostAdapters adapters_;
    std::unique_ptr<FileNameService> fileNames_;
    std::unique_ptr<DatabaseEngine> engine_;
    std::unique_ptr<QHttpServer> http_;
    std::unique_ptr<QWebSocketServer> websockets_;
    std::set<QWebSocket*> clients_;
    std::map<std::string, LanguageTexts> texts_;
    std::vector<std::string> languages_;
    int pages_ = 4;
    std::unique_ptr<QSslConfiguration> tls_;
    std::unique_ptr<WebLogin> login_;
    std::unique_ptr<UserStore> users_;

    LineState state_;
    std::string readAt_;
    bool haveState_ = false;

    std::mutex pollMutex_;
    std::condition_variable pollWake_;
    bool stopping_ = false;
    std::thread poller_;
};

}  // namespace mirovandel::web
