#include "web_server.hpp"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <ctime>
#include <iostream>
#include <regex>

#include <sodium.h>

#include "web_pages.hpp"

// The script's resource lives in a static library, which the linker would drop.
static void initWebResources() {
    Q_INIT_RESOURCE(web);
}

namespace mirovandel::web {

namespace {

// Hands each connection on once its first bytes say what it is: a WebSocket
// upgrade to the WebSocket server, anything else to the HTTP server. Drops
// one that sends too much or goes quiet before the server has its request; a
// WebSocket, once upgraded, is bounded by its own limits.
class GuardedTcpServer : public QTcpServer {
  public:
    // tls: when given, every connection is TLS, and handed on once encrypted.
    GuardedTcpServer(QObject* parent, QWebSocketServer* websockets, const QSslConfiguration* tls)
        : QTcpServer(parent), websockets_(websockets), tls_(tls) {}

  protected:
    void incomingConnection(qintptr handle) override {
        QTcpSocket* socket = nullptr;
        if (tls_) {
            auto* ssl = new QSslSocket(this);
            ssl->setSslConfiguration(*tls_);
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
        }
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
            // A failed handshake is the peer's mistake: drop it without a word.
            connect(ssl, &QSslSocket::sslErrors, ssl, [ssl] { ssl->abort(); });
            ssl->startServerEncryption();
        }
        if (open_ >= WebServer::kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++open_;
        connect(socket, &QObject::destroyed, this, [this] { --open_; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(WebServer::kIdleMs);
        connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        idle->start();
        // A keep-alive connection ends after a while too; the browser opens another.
        QTimer::singleShot(WebServer::kLifetimeMs, socket, [socket] {
            if (!socket->property("websocket").toBool()) socket->abort();
        });
        auto received = std::make_shared<qint64>(0);
        auto handedOn = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, idle, received, handedOn] {
            if (socket->property("websocket").toBool()) return;
            if (!*handedOn) {
                const QByteArray head = socket->peek(8192);
                const qsizetype end = head.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (head.size() >= 8192) socket->abort();
                    return;
                }
                *handedOn = true;
                const QByteArray lower = head.left(end + 2).toLower();
                if (lower.startsWith("get ") && lower.contains("\r\nupgrade: websocket\r\n")) {
                    socket->setProperty("websocket", true);
                    idle->stop();
                    websockets_->handleConnection(socket);
                } else {
                    addPendingConnection(socket);
                    emit newConnection();
                }
                // The new owner connected after this signal went out: tell it
                // again that the request is waiting.
                QMetaObject::invokeMethod(
                    socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
                if (socket->property("websocket").toBool()) return;
            }
            *received += socket->bytesAvailable();
            if (*received > WebServer::kMaxRequestBytes) {
                socket->abort();
                return;
            }
            idle->start();
        });
    }

  private:
    QWebSocketServer* websockets_;
    const QSslConfiguration* tls_;
    int open_ = 0;
};

std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

QHttpServerResponse html(const std::string& body, QHttpServerResponse::StatusCode code =
                                                      QHttpServerResponse::StatusCode::Ok) {
    return QHttpServerResponse("text/html; charset=utf-8", QByteArray::fromStdString(body), code);
}

QHttpServerResponse plain(const char* text, QHttpServerResponse::StatusCode code) {
    return QHttpServerResponse("text/plain; charset=utf-8", QByteArray(text), code);
}

bool hasBody(const QHttpServerRequest& r) {
    return !r.body().isEmpty() || !r.value("Content-Length").isEmpty() ||
           !r.value("Transfer-Encoding").isEmpty();
}

// The newest action in rows (newest first) as one line: when, what, and its
// worst outcome, so that a failed word is not hidden behind a written flag.
std::string lastActionText(const std::vector<HistoryEntry>& rows) {
    if (rows.empty()) return {};
    const auto action = rows.front().action;
    std::string kind = rows.front().kind, outcome = rows.front().outcome;
    bool words = false;
    for (const auto& r : rows) {
        if (r.action != action) break;
        if (r.kind == kKindSetLoaded || r.kind == kKindSetSaved) kind = r.kind;
        if (r.kind == kKindWord) words = true;
        if (r.outcome == kFailed || r.outcome == kMismatch) outcome = r.outcome;
    }
    if (words && kind != kKindSetLoaded) kind = "OK";
    return rows.front().time + " " + kind + ": " + outcome;
}

}  // namespace

struct WebServer::Context {
    PageContext page;
};

WebServer::WebServer(ServerOptions options, HostAdapters adapters)
    : options_(std::move(options)), adapters_(std::move(adapters)) {
    initWebResources();
    fileNames_ = adapters_.createFileNameService();
    engine_ = adapters_.createDatabaseEngine();
    if (options_.lineName.empty())
        options_.lineName = QDir(QString::fromStdString(options_.base)).dirName().toStdString();

    const QDir langDir(QString::fromStdString(options_.base) + "/Language");
    for (const auto& f : langDir.entryList({"*.txt"}, QDir::Files, QDir::Name)) {
        const std::string code = f.chopped(4).toStdString();
        if (std::regex_match(code, std::regex("[a-z]{2,3}"))) languages_.push_back(code);
    }

    // Bit 0 of the control's entry in [Project]: four pages, else three.
    QFile ini(QString::fromStdString(fileNames_->ResolvePath("Parameter\\Program.ini")));
    if (ini.open(QIODevice::ReadOnly)) {
        bool inProject = false;
        while (!ini.atEnd()) {
            const QString line = QString::fromLatin1(ini.readLine()).trimmed();
            if (line.startsWith('['))
                inProject = line.compare("[Project]", Qt::CaseInsensitive) == 0;
            else if (inProject &&
                     line.section('=', 0, 0).trimmed().compare(
                         QString::fromStdString(options_.ocxName), Qt::CaseInsensitive) == 0)
                pages_ = (line.section('=', 1).trimmed().toInt() & 1) ? 4 : 3;
        }
    }

    http_ = std::make_unique<QHttpServer>();
    using Method = QHttpServerRequest::Method;
    http_->route("/", Method::Get, [this](const QHttpServerRequest& r) { return index(r); });
    http_->route("/machine/<arg>/page/<arg>", Method::Get,
                 [this](int m, int p, const QHttpServerRequest& r) { return page(r, m, p); });
    http_->route("/machine/<arg>/sets", Method::Get,
                 [this](int m, const QHttpServerRequest& r) { return sets(r, m); });
    http_->route("/history", Method::Get,
                 [this](const QHttpServerRequest& r) { return history(r); });
    http_->route("/login", Method::Get,
                 [this](const QHttpServerRequest& r) { return loginPage(r); });
    http_->route("/login", Method::Post,
                 [this](const QHttpServerRequest& r) { return loginPost(r); });
    http_->route("/logout", Method::Post,
                 [this](const QHttpServerRequest& r) { return logoutPost(r); });
    http_->route("/live.js", Method::Get, [](const QHttpServerRequest& r) {
        if (hasBody(r))
            return plain("no body expected", QHttpServerResponse::StatusCode::PayloadTooLarge);
        QFile f(":/web/live.js");
        f.open(QIODevice::ReadOnly);
        return QHttpServerResponse("text/javascript; charset=utf-8", f.readAll());
    });
    http_->afterRequest([](QHttpServerResponse&& resp) {
        resp.setHeader("Cache-Control", "no-store");
        resp.setHeader("X-Content-Type-Options", "nosniff");
        resp.setHeader("Referrer-Policy", "no-referrer");
        resp.setHeader("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; form-action 'self'; frame-ancestors 'none'");
        return std::move(resp);
    });
    websockets_ =
        std::make_unique<QWebSocketServer>("mirovandel-web", QWebSocketServer::NonSecureMode);
    connect(websockets_.get(), &QWebSocketServer::newConnection, this, &WebServer::onWebSocket);

    // The first pages are served from a state read, never from an empty one.
    state_ = readLine(*adapters_.variables);
    readAt_ = localTimeText();
    haveState_ = true;
    poller_ = std::thread([this] { pollLoop(); });
}

WebServer::~WebServer() {
    {
        std::lock_guard lock(pollMutex_);
        stopping_ = true;
    }
    pollWake_.notify_all();
    if (poller_.joinable()) poller_.join();
    for (auto* ws : clients_) ws->deleteLater();
}

quint16 WebServer::listen(const QString& address, quint16 port, QString& error) {
    QHostAddress host;
    if (!host.setAddress(address)) {
        error = "'" + address + "' is no IP address";
        return 0;
    }
    if (!options_.tlsCert.empty() || !options_.tlsKey.empty()) {
        if (options_.tlsCert.empty() || options_.tlsKey.empty()) {
            error = "TLS needs both a certificate (--tls-cert) and its key (--tls-key)";
            return 0;
        }
        QFile certFile(QString::fromStdString(options_.tlsCert)),
            keyFile(QString::fromStdString(options_.tlsKey));
        if (!certFile.open(QIODevice::ReadOnly)) {
            error = "cannot read the certificate '" + certFile.fileName() +
                    "': " + certFile.errorString();
            return 0;
        }
        if (!keyFile.open(QIODevice::ReadOnly)) {
            error = "cannot read the key '" + keyFile.fileName() + "': " + keyFile.errorString();
            return 0;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certFile, QSsl::Pem);
        const QByteArray keyPem = keyFile.readAll();
        QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull()) key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty()) {
            error = "'" + certFile.fileName() + "' holds no PEM certificate";
            return 0;
        }
        if (key.isNull()) {
            error =
                "'" + keyFile.fileName() + "' holds no PEM key (RSA or EC, without a passphrase)";
            return 0;
        }
        auto config =
            std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
        config->setLocalCertificateChain(chain);
        config->setPrivateKey(key);
        config->setPeerVerifyMode(QSslSocket::VerifyNone);
        config->setProtocol(QSsl::TlsV1_2OrLater);
        tls_ = std::move(config);
        WebLogin::Options lo;
        lo.lockoutAttempts = adapters_.settings.loginLockoutAttempts;
        lo.lockoutS = adapters_.settings.loginLockoutS;
        login_ = std::make_unique<WebLogin>([this]() -> UserStore& { return users(); }, lo);
    } else if (!host.isLoopback()) {
        // Nothing here checks who reads: only this machine's own users may.
        error = "refusing " + address +
                ": without TLS and log-in the view listens on a loopback address only "
                "(127.0.0.1 or ::1); give --tls-cert and --tls-key for any other";
        return 0;
    }
    auto* tcp = new GuardedTcpServer(http_.get(), websockets_.get(), tls_.get());
    if (!tcp->listen(host, port)) {
        error =
            "cannot listen on " + address + ":" + QString::number(port) + ": " + tcp->errorString();
        delete tcp;
        return 0;
    }
    http_->bind(tcp);
    return tcp->serverPort();
}

void WebServer::pollLoop() {
    std::unique_lock lock(pollMutex_);
    while (!stopping_) {
        lock.unlock();
        LineState s = readLine(*adapters_.variables);
        std::string at = localTimeText();
        QMetaObject::invokeMethod(
            this,
            [this, s = std::move(s), at = std::move(at)]() mutable {
                takeState(std::move(s), std::move(at));
            },
            Qt::QueuedConnection);
        lock.lock();
        pollWake_.wait_for(lock, options_.cycle, [this] { return stopping_; });
    }
}

void WebServer::takeState(LineState state, std::string readAt) {
    const bool changed = !haveState_ || !(state == state_);
    state_ = std::move(state);
    readAt_ = std::move(readAt);
    haveState_ = true;
    if (!changed || clients_.empty()) return;
    const QString msg = QString::fromStdString(pushMessage());
    for (auto* ws : clients_) ws->sendTextMessage(msg);
}

std::string WebServer::pushMessage() const {
    std::string j = lineStateJson(state_);
    // The read time rides along so that the header can show it.
    j.pop_back();
    j += ",\"time\":\"" + readAt_ + "\"}";
    return j;
}

void WebServer::onWebSocket() {
    while (websockets_->hasPendingConnections()) {
        QWebSocket* ws = websockets_->nextPendingConnection();
        // Another site's page must not read the line through a visitor's browser.
        const QUrl origin(ws->origin());
        const QUrl req = ws->requestUrl();
        if (ws->requestUrl().path() != "/live" || origin.host() != req.host() ||
            origin.port(origin.scheme() == "https" ? 443 : 80) !=
                req.port(req.scheme() == "wss" ? 443 : 80)) {
            std::cerr << "mirovandel-web: refused a WebSocket from '" << ws->origin().toStdString()
                      << "' for " << req.toString().toStdString() << "\n";
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
            ws->deleteLater();
            continue;
        }
        if (login_ && !login_->user(ws->request().rawHeader("Cookie").toStdString(),
                                    WebLogin::Clock::now())) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
            ws->deleteLater();
            continue;
        }
        ws->setMaxAllowedIncomingFrameSize(1024);
        ws->setMaxAllowedIncomingMessageSize(1024);
        clients_.insert(ws);
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            clients_.erase(ws);
            ws->deleteLater();
        });
        if (haveState_) ws->sendTextMessage(QString::fromStdString(pushMessage()));
    }
}

const LanguageTexts& WebServer::texts(const std::string& code) {
    auto it = texts_.find(code);
    if (it == texts_.end()) {
        LanguageTexts t;
        try {
            t = loadLanguageTexts(options_.base, code);
        } catch (const std::exception& e) {
            std::cerr << "mirovandel-web: " << e.what() << "\n";
        }
        it = texts_.emplace(code, std::move(t)).first;
    }
    return it->second;
}

WebServer::Context WebServer::context(const QHttpServerRequest& request) {
    Context c;
    std::string lang = QUrlQuery(request.url()).queryItemValue("lang").toStdString();
    if (std::find(languages_.begin(), languages_.end(), lang) == languages_.end())
        lang = options_.language;
    c.page.language = lang;
    c.page.languages = languages_;
    c.page.lineName = options_.lineName;
    c.page.readAt = readAt_;
    if (login_)
        c.page.user = login_->user(request.value("Cookie").toStdString(), WebLogin::Clock::now())
                          .value_or("");
    const LanguageTexts* t = &texts(lang);
    c.page.text = [t](const std::string& key) {
        const auto it = t->texts.find(key);
        if (it != t->texts.end()) return it->second;
        if (key.rfind("Web.", 0) == 0) return webTextFallback(key);
        return t->lookup(key);
    };
    return c;
}

UserStore& WebServer::users() {
    if (!users_) {
        const std::string path = databasePath();
        users_ = adapters_.createUserStore
                     ? adapters_.createUserStore(path)
                     : openUserStore(path, adapters_.settings.dbBusyTimeoutMs);
    }
    return *users_;
}

std::optional<QHttpServerResponse> WebServer::refuseUnlessLoggedIn(
    const QHttpServerRequest& request) {
    if (!login_ || login_->user(request.value("Cookie").toStdString(), WebLogin::Clock::now()))
        return std::nullopt;
    QHttpServerResponse r(QHttpServerResponse::StatusCode::SeeOther);
    const QString lang = QUrlQuery(request.url()).queryItemValue("lang");
    r.setHeader("Location",
                QByteArray("/login") +
                    (lang.isEmpty() ? QByteArray() : "?lang=" + QUrl::toPercentEncoding(lang)));
    return r;
}

QHttpServerResponse WebServer::loginPage(const QHttpServerRequest& request) {
    if (!login_) return plain("no log-in without TLS", QHttpServerResponse::StatusCode::NotFound);
    return html(renderLogin(context(request).page, {}, {}));
}

QHttpServerResponse WebServer::loginPost(const QHttpServerRequest& request) {
    if (!login_) return plain("no log-in without TLS", QHttpServerResponse::StatusCode::NotFound);
    if (request.body().size() > 4096)
        return plain("too long", QHttpServerResponse::StatusCode::PayloadTooLarge);
    const Context c = context(request);
    QByteArray body = request.body();
    body.replace('+', ' ');
    const QUrlQuery form(QString::fromUtf8(body));
    const std::string name = form.queryItemValue("name", QUrl::FullyDecoded).toStdString();
    std::string pin = form.queryItemValue("pin", QUrl::FullyDecoded).toStdString();
    const auto attempt = login_->login(name, pin, WebLogin::Clock::now());
    sodium_memzero(pin.data(), pin.size());
    const auto& res = attempt.result;
    const std::string peer = request.remoteAddress().toString().toStdString();
    if (res.outcome == LoginOutcome::LoggedIn) {
        std::cerr << "mirovandel-web: " << name << " logged in from " << peer << "\n";
        QHttpServerResponse r(QHttpServerResponse::StatusCode::SeeOther);
        r.setHeader("Location", QByteArray("/?lang=") + QByteArray::fromStdString(c.page.language));
        r.setHeader("Set-Cookie", QByteArray::fromStdString(
                                      WebLogin::cookie(attempt.token, login_->options().sessionS)));
        return r;
    }
    std::cerr << "mirovandel-web: log-in of '" << name << "' from " << peer
              << " refused: " << describe(res) << (res.error.empty() ? "" : " (" + res.error + ")")
              << "\n";
    std::string message =
        c.page.text("Login.Outcome." + std::to_string(static_cast<int>(res.outcome)));
    const std::string arg = res.outcome == LoginOutcome::WrongPin ? std::to_string(res.attemptsLeft)
                            : res.outcome == LoginOutcome::Locked ? std::to_string(res.lockedForS)
                                                                  : "see the log";
    if (const auto at = message.find("%1"); at != std::string::npos) message.replace(at, 2, arg);
    return html(renderLogin(c.page, message, name), QHttpServerResponse::StatusCode::Unauthorized);
}

QHttpServerResponse WebServer::logoutPost(const QHttpServerRequest& request) {
    if (login_) login_->logout(request.value("Cookie").toStdString());
    QHttpServerResponse r(QHttpServerResponse::StatusCode::SeeOther);
    r.setHeader("Location", "/login");
    r.setHeader("Set-Cookie", QByteArray::fromStdString(WebLogin::cookie({}, 0)));
    return r;
}

std::string WebServer::databasePath() {
    return fileNames_->ResolvePath(options_.ocxName + "\\" + options_.ocxName + ".mdb");
}

QHttpServerResponse WebServer::index(const QHttpServerRequest& request) {
    if (auto refused = refuseUnlessLoggedIn(request)) return std::move(*refused);
    if (hasBody(request))
        return plain("no body expected", QHttpServerResponse::StatusCode::PayloadTooLarge);
    return html(renderIndex(context(request).page, state_, pages_));
}

QHttpServerResponse WebServer::page(const QHttpServerRequest& request, int machine, int pageNo) {
    if (auto refused = refuseUnlessLoggedIn(request)) return std::move(*refused);
    if (hasBody(request))
        return plain("no body expected", QHttpServerResponse::StatusCode::PayloadTooLarge);
    const Context c = context(request);
    PageView v;
    v.machine = machine;
    v.page = pageNo;
    v.pages = pages_;
    v.ocxName = options_.ocxName;
    if (machine >= 1 && machine <= static_cast<int>(state_.machines.size())) {
        const auto& m = state_.machines[static_cast<std::size_t>(machine - 1)];
        if (!m.designation.empty()) {
            try {
                v.levels = readLineLevels(*engine_, databasePath(), m.designation);
            } catch (const std::exception& e) {
                v.levelsError = e.what();
                std::cerr << "mirovandel-web: " << e.what() << "\n";
            }
        }
        if (adapters_.history) {
            try {
                HistoryFilter f;
                f.machine = machine;
                f.limit = 32;
                v.lastAction = lastActionText(adapters_.history->history().list(f));
            } catch (const std::exception& e) {
                std::cerr << "mirovandel-web: " << e.what() << "\n";
            }
        }
    }
    const auto body = renderPage(c.page, state_, v);
    if (!body) return plain("no such machine or page", QHttpServerResponse::StatusCode::NotFound);
    return html(*body);
}

QHttpServerResponse WebServer::history(const QHttpServerRequest& request) {
    if (auto refused = refuseUnlessLoggedIn(request)) return std::move(*refused);
    if (hasBody(request))
        return plain("no body expected", QHttpServerResponse::StatusCode::PayloadTooLarge);
    const Context c = context(request);
    const QUrlQuery q(request.url());
    HistoryView v;
    bool ok = false;
    const int machine = q.queryItemValue("machine").toInt(&ok);
    if (ok && machine >= 1 && machine <= kMaxMachines) v.machine = machine;
    const int offset = q.queryItemValue("offset").toInt(&ok);
    if (ok && offset > 0 && offset <= 1000000) v.offset = offset;
    // Only a time prefix: the text goes into a filter and back into the page.
    const std::string since = q.queryItemValue("since").toStdString();
    if (std::regex_match(
            since,
            std::regex("[0-9]{4}(-[0-9]{2}(-[0-9]{2}([T ][0-9]{2}(:[0-9]{2}(:[0-9]{2})?)?)?)?)?")))
        v.since = since;
    if (!v.since.empty() && v.since.size() > 10) v.since[10] = 'T';
    if (!adapters_.history) {
        v.error = "no history";
    } else {
        try {
            HistoryFilter f;
            f.machine = v.machine;
            f.since = v.since;
            f.limit = v.offset + v.pageSize + 1;
            auto rows = adapters_.history->history().list(f);
            if (static_cast<int>(rows.size()) > v.offset)
                v.rows.assign(rows.begin() + v.offset, rows.end());
        } catch (const std::exception& e) {
            v.error = e.what();
            std::cerr << "mirovandel-web: " << e.what() << "\n";
        }
    }
    return html(renderHistory(c.page, state_, v));
}

QHttpServerResponse WebServer::sets(const QHttpServerRequest& request, int machine) {
    if (auto refused = refuseUnlessLoggedIn(request)) return std::move(*refused);
    if (hasBody(request))
        return plain("no body expected", QHttpServerResponse::StatusCode::PayloadTooLarge);
    if (machine < 1 || machine > static_cast<int>(state_.machines.size()) ||
        state_.machines[static_cast<std::size_t>(machine - 1)].designation.empty())
        return plain("no such machine", QHttpServerResponse::StatusCode::NotFound);
    const Context c = context(request);
    const auto& m = state_.machines[static_cast<std::size_t>(machine - 1)];
    SetsView v;
    v.machine = machine;
    try {
        const std::string path = databasePath();
        auto store = adapters_.createSetStore
                         ? adapters_.createSetStore(path)
                         : openSetStore(path, adapters_.settings.dbBusyTimeoutMs);
        const LineLevels levels = readLineLevels(*engine_, path, m.designation);
        MachineWords now;
        for (int p = 0; p < kSetPages; ++p) {
            now.words[static_cast<std::size_t>(p)] = m.words[static_cast<std::size_t>(p)];
            if (!m.words[static_cast<std::size_t>(p)])
                now.errors[static_cast<std::size_t>(p)] = m.error.empty() ? "not read" : m.error;
        }
        const std::int16_t level = state_.passwordLevel.value_or(0);
        const std::string prefix = "@" + options_.ocxName + "." + m.designation + ".";
        for (auto& set : store->list(m.designation)) {
            Comparison cmp = compareSet(set, now, levels, level, pages_, [&](int p, int l) {
                return c.page.text(prefix + std::to_string((p - 1) * 20 + l));
            });
            v.sets.push_back({std::move(set), std::move(cmp)});
        }
    } catch (const std::exception& e) {
        v.error = e.what();
        std::cerr << "mirovandel-web: " << e.what() << "\n";
    }
    return html(renderSets(c.page, state_, v));
}

}  // namespace mirovandel::web
