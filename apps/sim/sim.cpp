#include "sim.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "hostkit/footer_actions.hpp"
#include "hostkit/line_level.hpp"
#include "hostkit/modbus_backend.hpp"
#include "hostkit/operator_action.hpp"
#include "hostkit/page_restart.hpp"

namespace mirovandel::sim {

// A failed command line: the message is printed with the line's name.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace {

// The control's own writes, noted for the dump before they go on to the host
// kit's server (unlike the history layer's RecordingVariableServer, which
// keeps a history of them).
class WriteObservingServer final : public VariableServer {
  public:
    WriteObservingServer(std::shared_ptr<VariableServer> inner, std::shared_ptr<Observed> obs)
        : inner_(std::move(inner)), obs_(std::move(obs)) {}
    Variant GetValue(const std::string& name) override { return inner_->GetValue(name); }
    std::int16_t SetValue(const std::string& name, const Variant& value) override {
        obs_->writes.push_back({name, value});
        return inner_->SetValue(name, value);
    }
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override {
        inner_->GetValues(names, out);
    }
    std::int16_t SetOkWord(const OkWord& word, std::int32_t value) override {
        obs_->writes.push_back({word.variable, Variant(value)});
        return inner_->SetOkWord(word, value);
    }
    void BeginOk(const OkTransaction& ok) override { inner_->BeginOk(ok); }
    void EndOk(const OkTransaction& ok) override { inner_->EndOk(ok); }

  private:
    std::shared_ptr<VariableServer> inner_;
    std::shared_ptr<Observed> obs_;
};

class RecordingReporter final : public ErrorReporter {
  public:
    RecordingReporter(std::unique_ptr<ErrorReporter> inner, std::shared_ptr<Observed> obs,
                      std::shared_ptr<HostNotices> notices)
        : inner_(std::move(inner)), obs_(std::move(obs)), notices_(std::move(notices)) {}
    void ErrMessage(double number, const std::string& description, const std::string& source,
                    const std::string& procedure, bool firstCall) override {
        obs_->reports.add({number, description, source, procedure, firstCall});
        if (inner_)
            inner_->ErrMessage(number, description, source, procedure, firstCall);
        else
            notices_->report(description, number);  // the kit's reporter would have told them
    }
    void CloseMe() override {
        if (inner_) inner_->CloseMe();
    }

  private:
    std::unique_ptr<ErrorReporter> inner_;
    std::shared_ptr<Observed> obs_;
    std::shared_ptr<HostNotices> notices_;
};

class OverridingFileNames final : public FileNameService {
  public:
    OverridingFileNames(std::unique_ptr<FileNameService> inner, std::optional<int> allowed)
        : inner_(std::move(inner)), allowed_(allowed) {}
    std::string ResolvePath(const std::string& name) override { return inner_->ResolvePath(name); }
    std::int16_t OperatingAllowed() override {
        return allowed_ ? static_cast<std::int16_t>(*allowed_) : inner_->OperatingAllowed();
    }

  private:
    std::unique_ptr<FileNameService> inner_;
    std::optional<int> allowed_;
};

// Remembers which file each loaded picture came from, for dump.
class NamingPictureLoader final : public PictureLoader {
  public:
    NamingPictureLoader(PictureLoader& inner, std::shared_ptr<Observed> obs)
        : inner_(inner), obs_(std::move(obs)) {}
    std::shared_ptr<Picture> Load(const std::string& path) override {
        auto picture = inner_.Load(path);
        obs_->pictures.emplace_back(picture, path);
        return picture;
    }

  private:
    PictureLoader& inner_;
    std::shared_ptr<Observed> obs_;
};

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            word += c;
            if (c == '"') quoted = false;
        } else if (c == '#') {
            break;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            if (c == '"') quoted = true;
            word += c;
            inWord = true;
        }
    }
    if (quoted) throw CommandError("unterminated text: " + word);
    if (inWord) words.push_back(word);
    return words;
}

bool parseLong(const std::string& s, long long& out) {
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && p == end && !s.empty();
}

int parseIndex(const std::string& s, const char* what, int lo, int hi) {
    long long v = 0;
    if (!parseLong(s, v) || v < lo || v > hi)
        throw CommandError(std::string("bad ") + what + " '" + s + "' (" + std::to_string(lo) +
                           " to " + std::to_string(hi) + ")");
    return static_cast<int>(v);
}

double parseDouble(const std::string& s, const char* what) {
    double v = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || p != end || s.empty() || !std::isfinite(v))
        throw CommandError(std::string("bad ") + what + " '" + s + "'");
    return v;
}

// 12, -3 (16-bit integers, 32-bit beyond), 1.5, "text", true, false, null.
Variant parseValue(const std::string& s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return Variant(s.substr(1, s.size() - 2));
    if (s == "true") return Variant(true);
    if (s == "false") return Variant(false);
    if (s == "null") return Variant::null();
    if (s == "empty") return Variant();
    long long i = 0;
    if (parseLong(s, i)) {
        if (i >= std::numeric_limits<std::int16_t>::min() &&
            i <= std::numeric_limits<std::int16_t>::max())
            return Variant(static_cast<std::int16_t>(i));
        if (i >= std::numeric_limits<std::int32_t>::min() &&
            i <= std::numeric_limits<std::int32_t>::max())
            return Variant(static_cast<std::int32_t>(i));
        return Variant(static_cast<double>(i));
    }
    double d = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, d);
    if (ec == std::errc() && p == end && !s.empty() && std::isfinite(d)) return Variant(d);
    throw CommandError("bad value '" + s + "' (a number, \"text\", true, false or null)");
}

nlohmann::json toJson(const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Empty:
        case Variant::Type::Null:
            return nullptr;
        case Variant::Type::Integer:
        case Variant::Type::Long:
            return v.toLong();
        case Variant::Type::Single:
        case Variant::Type::Double:
            return v.toDouble();
        case Variant::Type::Boolean:
            return v.toBoolean();
        case Variant::Type::String:
            return v.toString();
    }
    return nullptr;
}

// The control is built not to let anything out; a host survives it anyway.
template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const VbError& e) {
        throw CommandError(std::string(what) + " let an error out: " + e.description());
    } catch (const std::exception& e) {
        throw CommandError(std::string(what) + " let an exception out: " + e.what());
    } catch (...) {
        throw CommandError(std::string(what) + " let an unknown exception out");
    }
}

// s in exactly width columns: padded, or cut with "…" as its last column so
// that a cut text is not taken for the whole one.
std::string fit(std::string s, std::size_t width) {
    // Counts code points, not bytes, so umlauts keep the columns straight.
    std::size_t points = 0, keep = s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (points + 1 == width) keep = i;  // where a cut text ends
        ++points;
    }
    if (points > width && width > 0) {
        s.erase(keep);
        return s + "\u2026";
    }
    return s + std::string(width > points ? width - points : 0, ' ');
}

}  // namespace

void ReportLog::add(ReportRecord r) {
    if (kept_.size() == kKept) kept_.pop_front();
    kept_.push_back(std::move(r));
    ++total_;
}

Sim::Sim(Options options, std::ostream& out, std::ostream& err)
    : options_(std::move(options)), out_(out), err_(err) {
    // Texts that cannot be read stop the host, as they stop the panel: an
    // operator page in the wrong words is worse than none. Only the default
    // language may be absent (a bare directory): its keys then show.
    const std::string textsFile = options_.base + "/Language/" + options_.lang + ".txt";
    std::error_code absent;
    if (!options_.langChosen && std::filesystem::symlink_status(textsFile, absent).type() ==
                                    std::filesystem::file_type::not_found)
        err_ << "mirovandel-sim: no language texts '" << textsFile << "'; texts show their keys\n";
    else
        texts_ = loadLanguageTexts(options_.base, options_.lang);
    adapters_ = makeHostAdapters(options_.base, std::span(&kModbusBackend, 1));
    pictureLoader_ = std::make_unique<NamingPictureLoader>(*adapters_.pictureLoader, observed_);
    library_ = std::make_unique<ControlLibrary>(options_.library);
    sets_ = std::make_unique<PresetSetsSession>(
        adapters_, [this](const std::string& key) { return texts_.lookup(key); });
    login_ = std::make_unique<LoginSession>([this]() -> UserStore& { return userStore(); },
                                            adapters_.variables, adapters_.history,
                                            LoginOptions::from(adapters_.settings));
    adapters_.notices->setLookup([this](const std::string& key) {
        auto it = texts_.texts.find(key);
        return it == texts_.texts.end() ? std::string() : it->second;
    });
    adapters_.notices->onPost([this](const Notice& n, const std::string& text) {
        // The kind first: a script tells a failure from information by it.
        out_ << "notice: " << noticeKindName(n.kind) << ": " << printable(text) << "  ("
             << isoTime(adapters_.notices->now()) << ")\n";
    });
    // A line that logs in starts with nobody logged in.
    if (adapters_.settings.loginInUse()) login_->start();

    // The kit's wiring, with the host's recording wrappers around it.
    HostServices services = adapters_.services(&messages_);
    auto obs = observed_;
    auto vars = adapters_.controlVariables;
    services.createVariableServer = [vars, obs] {
        return std::make_unique<WriteObservingServer>(vars, obs);
    };
    auto fileNames = adapters_.createFileNameService;
    auto allowed = options_.operatingAllowed;
    services.createFileNameService = [fileNames, allowed] {
        return std::make_unique<OverridingFileNames>(fileNames(), allowed);
    };
    auto reporter = adapters_.createErrorReporter;
    std::ostream* errStream = &err_;
    auto notices = adapters_.notices;
    services.createErrorReporter = [reporter, obs, errStream,
                                    notices]() -> std::unique_ptr<ErrorReporter> {
        std::unique_ptr<ErrorReporter> inner;
        try {
            inner = reporter();
        } catch (const std::exception& e) {
            // The sim still sees every report; only the log file is lost.
            *errStream << "mirovandel-sim: no error log: " << e.what() << "\n";
        }
        return std::make_unique<RecordingReporter>(std::move(inner), obs, notices);
    };
    services.pictureLoader = pictureLoader_.get();
    runtime_ = RuntimeHandle(*library_, services);
}

// The handles destroy the control, then the runtime.
Sim::~Sim() = default;

void Sim::requireControl() const {
    if (control_ == nullptr) throw CommandError("there is no control yet: run create first");
}

void Sim::noteCalls() {
    for (const auto& call : recorder_.calls) {
        const auto space = call.find(' ');
        std::string member = call.substr(0, space);
        // Footer members are per key: "Fußzeile.TasteBild#9".
        if (member.rfind("Fußzeile.", 0) == 0 && space != std::string::npos) {
            const auto comma = call.find(',', space);
            member += '#' + call.substr(space + 1, comma == std::string::npos ? std::string::npos
                                                                              : comma - space - 1);
        }
        seen_.insert(member);
    }
    recorder_.calls.clear();
}

// The commands, in the order help lists them. A command whose arguments are
// out of count fails before anything else is checked; one that needs the
// control fails next when there is none.
struct Sim::Command {
    const char* name;
    const char* arguments;  // as help shows them
    std::size_t minArgs;
    std::size_t maxArgs;
    bool needsControl;
    void (*run)(Sim& sim, const std::vector<std::string>& w);
    const char* help;
};

namespace {
constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();
}

const std::vector<Sim::Command>& Sim::commands() {
    static const std::vector<Command> table = {
        {"create", "", 0, 0, false,
         [](Sim& sim, const std::vector<std::string>&) {
             if (sim.control_ && !sim.terminated_)
                 throw CommandError("the control exists already (terminate it first)");
             sim.createControl();
         },
         "create the control (Initialize, then Resize)"},
        {"show", "", 0, 0, true,
         [](Sim& sim, const std::vector<std::string>&) {
             guarded("UserControl_Show", [&] { sim.control_->UserControl_Show(); });
             sim.adapters_.watch->update(sim.control_->Snapshot());
         },
         "the Show notification"},
        {"resize", "", 0, 0, true,
         [](Sim& sim, const std::vector<std::string>&) {
             guarded("UserControl_Resize", [&] { sim.control_->UserControl_Resize(); });
         },
         "the Resize notification"},
        {"terminate", "", 0, 0, true,
         [](Sim& sim, const std::vector<std::string>&) {
             if (sim.terminated_) throw CommandError("the control is terminated already");
             guarded("UserControl_Terminate", [&] { sim.control_->UserControl_Terminate(); });
             sim.terminated_ = true;
         },
         "the Terminate notification"},
        {"tick", "[N]", 0, 1, true,
         [](Sim& sim, const std::vector<std::string>& w) {
             const int n = w.size() > 1 ? parseIndex(w[1], "tick count", 0, 1000000) : 1;
             for (int i = 0; i < n; ++i) {
                 if (!sim.controls_->timer.Enabled()) continue;
                 const std::optional<User> before = sim.login_->current();
                 if (sim.login_->tick() && before)
                     sim.adapters_.notices->post(
                         "Notice.LoggedOutIdle",
                         before->name + "|" + std::to_string(sim.login_->options().logoutAfterS));
                 guarded("TimerZyklus_Timer", [&] { sim.control_->TimerZyklus_Timer(); });
                 ++sim.ticks_;
                 sim.noteCalls();  // keeps the record small on long runs
                 sim.adapters_.notices->expire();
                 const Restart why = watchTick(*sim.control_, *sim.adapters_.watch);
                 if (sim.adapters_.mqtt) mqttTick(sim.adapters_, sim.control_->Snapshot());
                 if (why != Restart::No) sim.restartControl(why);
             }
         },
         "N timer ticks (default 1), delivered only while the timer is enabled"},
        {"key", "K", 1, 1, true,
         [](Sim& sim, const std::vector<std::string>& w) {
             const int k = parseIndex(w[1], "footer key", 1, 11);
             if (!footerKeyAllowed(*sim.adapters_.watch, *sim.adapters_.notices,
                                   sim.control_->Snapshot(), k)) {
                 sim.err_ << "mirovandel-sim: footer key " << k
                          << " sends nothing while the values are not current; nothing happens\n";
             } else if (sim.hostKeyLive(k) && sim.controls_->footer.press(k)) {
                 const ControlSnapshot before = sim.control_->Snapshot();
                 sim.act(HostEvent::FooterKey, k, "Fußzeile_TasteClick",
                         [&] { sim.control_->Fußzeile_TasteClick(static_cast<std::int16_t>(k)); });
                 sim.hostKeyDone(k, before);
             } else {
                 sim.err_ << "mirovandel-sim: footer key " << k
                          << " is not enabled; nothing happens\n";
             }
         },
         "press footer key K (1-11), only while it is enabled (Send: while the values are "
         "current)"},
        {"press", "I", 1, 1, true,
         [](Sim& sim, const std::vector<std::string>& w) {
             const int i = parseIndex(w[1], "switch", 1, 16);
             if (!sim.switchUnlocked(i)) return;
             if (const std::string hint = switchPressRefused(
                     *sim.adapters_.watch, *sim.adapters_.notices, sim.control_->Snapshot(), i);
                 !hint.empty()) {
                 sim.err_ << "mirovandel-sim: switch " << i
                          << " takes no change while the values are not current; nothing happens\n";
                 sim.out_ << "hint: " << printable(hint) << "\n";
                 return;
             }
             sim.act(HostEvent::Switch, i, "Schalter_SchalterGedrückt", [&] {
                 sim.control_->Schalter_SchalterGedrückt(static_cast<std::int16_t>(i));
             });
         },
         "press switch I (1-16), only while it is not locked and the values are current"},
        {"mousedown", "I", 1, 1, true,
         [](Sim& sim, const std::vector<std::string>& w) {
             const int i = parseIndex(w[1], "switch", 1, 16);
             if (!sim.switchUnlocked(i)) return;
             sim.act(HostEvent::SwitchDown, i, "Schalter_MouseDown",
                     [&] { sim.control_->Schalter_MouseDown(static_cast<std::int16_t>(i)); });
         },
         "mouse-down on switch I, only while it is not locked"},
        {"labeldown", "I", 1, 1, true,
         [](Sim& sim, const std::vector<std::string>& w) {
             const int i = parseIndex(w[1], "label", 1, 16);
             sim.act(HostEvent::Label, i, "Beschriftung_MouseDown",
                     [&] { sim.control_->Beschriftung_MouseDown(static_cast<std::int16_t>(i)); });
         },
         "mouse-down on label I"},
        {"input", "MIN MAX PASS", 3, 3, true,
         [](Sim& sim, const std::vector<std::string>& w) {
             const double min = parseDouble(w[1], "Min");
             const double max = parseDouble(w[2], "Max");
             const int pass =
                 parseIndex(w[3], "password level", std::numeric_limits<std::int16_t>::min(),
                            std::numeric_limits<std::int16_t>::max());
             const std::string refused =
                 sim.controls_->input.enter(min, max, static_cast<std::int16_t>(pass));
             if (!refused.empty()) throw CommandError("the input field refuses: " + refused);
             sim.act(HostEvent::InputDone, 0, "IniEingabe_EingabeFertig",
                     [&] { sim.control_->IniEingabe_EingabeFertig(); });
         },
         "enter these values in the open input field and finish"},
        {"blur", "", 0, 0, true,
         [](Sim& sim, const std::vector<std::string>&) {
             sim.controls_->input.loseFocus();
             sim.act(HostEvent::InputBlur, 0, "IniEingabe_LostFocus",
                     [&] { sim.control_->IniEingabe_LostFocus(); });
         },
         "the input field loses the focus"},
        {"set", "NAME VALUE", 2, 2, false,
         [](Sim& sim, const std::vector<std::string>& w) {
             const Variant v = parseValue(w[2]);
             try {
                 sim.adapters_.variables->SetValue(w[1], v);
             } catch (const VbError& e) {
                 throw CommandError("set " + w[1] + ": " + e.description());
             }
         },
         "write a variable (12, -3, 1.5, \"text\", true, false, null)"},
        {"unset", "NAME", 1, 1, false,
         [](Sim& sim, const std::vector<std::string>& w) {
             try {
                 sim.adapters_.removeVariable(w[1]);
             } catch (const std::exception& e) {
                 throw CommandError("unset " + w[1] + ": " + e.what());
             }
         },
         "remove a variable"},
        {"get", "NAME", 1, 1, false,
         [](Sim& sim, const std::vector<std::string>& w) {
             try {
                 const Variant v = sim.adapters_.variables->GetValue(w[1]);
                 sim.out_ << printable(w[1]) << " = "
                          << (sim.options_.json ? toJson(v).dump()
                                                : printable(headless::describe(v)))
                          << "\n";
             } catch (const VbError& e) {
                 throw CommandError("get " + w[1] + ": " + e.description());
             }
         },
         "read a variable"},
        {"call", "METHOD [ARGS...]", 1, kAnyCount, true,
         [](Sim& sim, const std::vector<std::string>& w) {
             std::vector<Variant> callArgs;
             for (std::size_t i = 2; i < w.size(); ++i) callArgs.push_back(parseValue(w[i]));
             DispatchResult r;
             guarded(w[1].c_str(), [&] { r = sim.control_->Invoke(w[1], callArgs); });
             sim.adapters_.watch->update(sim.control_->Snapshot());
             if (!r.ok) throw CommandError(r.error);
         },
         "call a public method of the control by name"},
        {"login", "NAME PIN", 2, 2, true,
         [](Sim& sim, const std::vector<std::string>& w) {
             const LoginResult r = sim.login_->login(w[1], w[2]);
             if (r.outcome != LoginOutcome::LoggedIn)
                 throw CommandError("login " + printable(w[1]) + ": " + describe(r));
             sim.out_ << "logged in: " << printable(w[1]) << ", password level "
                      << sim.login_->level() << " (the page follows at the next tick)\n";
         },
         "log in as the line's user NAME with PIN (mirovandel-users adds users)"},
        {"logout", "", 0, 0, false,
         [](Sim& sim, const std::vector<std::string>&) {
             const std::optional<User> who = sim.login_->current();
             if (!sim.login_->logout()) throw CommandError("logout: nobody is logged in");
             sim.out_ << "logged out: " << printable(who->name) << ", password level "
                      << sim.login_->level() << "\n";
         },
         "log the user out: the level goes to logged_out_level"},
        {"machine", "[N]", 0, 1, true,
         [](Sim& sim, const std::vector<std::string>& w) {
             if (w.size() == 1)
                 sim.listMachines();
             else
                 sim.pickMachine(w[1]);
         },
         "list the line's machines, or make machine N current (the page follows at the next "
         "tick)"},
        {"print", "FILE", 1, 1, true,
         [](Sim& sim, const std::vector<std::string>& w) { sim.printTo(w[1]); },
         "write the machine's presets, every page, as a PDF to FILE"},
        {"sets", "[diff|load|save NAME [COMMENT]]", 0, 3, true,
         [](Sim& sim, const std::vector<std::string>& w) { sim.runSets(w); },
         "list the machine's preset sets; compare, load or save one"},
        {"dump", "", 0, 0, true,
         [](Sim& sim, const std::vector<std::string>&) {
             if (sim.options_.json) {
                 nlohmann::json j = sim.dump();
                 j["sets"] = sim.setsJson();
                 sim.out_ << j.dump() << "\n";
             } else {
                 sim.drawPage(sim.out_);
                 sim.drawSets(sim.out_);
             }
         },
         "show the page (one JSON line with --json)"},
        {"ack", "[ID|all]", 0, 1, false,
         [](Sim& sim, const std::vector<std::string>& w) {
             HostNotices& n = *sim.adapters_.notices;
             if (w.size() == 1 || w[1] == "all") {
                 n.acknowledgeAll();
                 return;
             }
             long long id = 0;
             if (!parseLong(w[1], id) || id < 1 || !n.acknowledge(static_cast<std::uint64_t>(id)))
                 throw CommandError("no notice " + w[1] + " is shown");
         },
         "acknowledge the notice ID (as dump shows it), or all of them"},
        {"help", "", 0, 0, false,
         [](Sim& sim, const std::vector<std::string>&) { sim.out_ << helpText(); }, "this list"},
        {"quit", "", 0, 0, false,
         [](Sim& sim, const std::vector<std::string>&) { sim.quit_ = true; },
         "end the run (also exit)"},
        {"exit", nullptr, 0, 0, false,
         [](Sim& sim, const std::vector<std::string>&) { sim.quit_ = true; }, nullptr},
    };
    return table;
}

UserStore& Sim::userStore() {
    const std::string path = sets_->databasePath();
    if (!userStore_ || path != userStorePath_) {
        userStore_ = adapters_.createUserStore(path);
        userStorePath_ = path;
    }
    return *userStore_;
}

bool Sim::hostKeyLive(int k) const {
    return !control_ || hostAllowsKey(adapters_.settings, k, control_->Snapshot(), abilities());
}

void Sim::hostKeyDone(int k, const ControlSnapshot& before) {
    switch (hostActionFor(adapters_.settings, k, before, abilities())) {
        case HostAction::Machine:
            out_ << "footer key " << k << ": pick a machine with the command machine N\n";
            listMachines();
            break;
        case HostAction::Print:
            printTo("");
            break;
        case HostAction::Help:
            showHelp();
            break;
        case HostAction::Login:
            out_ << "footer key " << k << ": log in with the command login NAME PIN\n";
            break;
        case HostAction::Sets:
            out_ << "footer key " << k << ": the preset sets are the command sets\n";
            break;
        case HostAction::Exit: {
            const int level = control_->Snapshot().passwortStufe;
            if (level < adapters_.settings.exitLevel) {
                adapters_.notices->post(
                    "Notice.ExitRefused",
                    std::to_string(adapters_.settings.exitLevel) + "|" + std::to_string(level));
                break;
            }
            out_ << "footer key " << k << ": exit asked; the command quit ends the run\n";
            break;
        }
        default:
            break;
    }
}

void Sim::createControl() {
    if (sets_) sets_->attach(nullptr);
    control_.reset();
    seen_.clear();
    recorder_.calls.clear();
    controls_ = std::make_unique<headless::ControlSet>(&recorder_);
    controls_->texts.texts = withBuiltInTexts(texts_.texts);
    ControlParts parts = controls_->parts();
    control_ = ControlHandle(runtime_, parts);
    terminated_ = false;
    ticks_ = 0;
    sets_->attach(control_.get());
    guarded("UserControl_Initialize", [&] { control_->UserControl_Initialize(); });
    guarded("UserControl_Resize", [&] { control_->UserControl_Resize(); });
}

void Sim::restartControl(Restart why) {
    // What a visualisation does on a log-out or a machine switch: the page
    // ends and starts again, reading both anew, and comes back where the
    // operator was.
    const ControlSnapshot before = control_->Snapshot();
    guarded("UserControl_Terminate", [&] { control_->UserControl_Terminate(); });
    noteCalls();
    createControl();
    guarded("UserControl_Show", [&] { control_->UserControl_Show(); });
    guarded("resume", [&] {
        resumePage(*control_, controls_->parts(), *adapters_.notices, *adapters_.watch, before,
                   why);
    });
    noteCalls();
    out_ << "restarted: password level " << control_->Snapshot().passwortStufe << ", machine "
         << control_->Snapshot().aktuelleMaschine << "\n";
}

void Sim::act(HostEvent event, int key, const char* what, const std::function<void()>& routine) {
    const int line = control_->Snapshot().eingabeIndex;
    bool failed = false;
    guarded(what, [&] {
        failed =
            runOperatorAction(*control_, *adapters_.notices, *adapters_.watch, event, key, routine);
    });
    // A limit save that reported nothing is told as saved, as on the panel.
    if (event == HostEvent::InputDone && !failed)
        out_ << "saved: the limits of line " << line << "  (" << isoTime(adapters_.notices->now())
             << ")\n";
}

bool Sim::switchUnlocked(int i) const {
    if (controls_->switches[static_cast<std::size_t>(i - 1)]->Freigabe()) return true;
    err_ << "mirovandel-sim: switch " << i << " is locked; nothing happens\n";
    // The operator is told why, at the line as on the panel: a hint, not a notice.
    out_ << "hint: " << printable(lockedLineHint(adapters_, control_->Snapshot(), i)) << "\n";
    return false;
}

void Sim::execute(const std::vector<std::string>& w) {
    const std::string& cmd = w[0];
    const auto& table = commands();
    const auto c =
        std::find_if(table.begin(), table.end(), [&](const Command& e) { return cmd == e.name; });
    if (c == table.end()) throw CommandError("unknown command '" + cmd + "' (try help)");
    const std::size_t given = w.size() - 1;
    if (given < c->minArgs || given > c->maxArgs) {
        const std::string n = c->minArgs == c->maxArgs  ? std::to_string(c->minArgs)
                              : c->maxArgs == kAnyCount ? std::to_string(c->minArgs) + " or more"
                                                        : std::to_string(c->minArgs) + " to " +
                                                              std::to_string(c->maxArgs);
        // Too many are mostly a name with blanks, which takes quotes.
        const bool quote = given > c->maxArgs && c->arguments != nullptr &&
                           std::string_view(c->arguments).find("NAME") != std::string_view::npos;
        throw CommandError(cmd + " takes " + n + " argument(s), got " + std::to_string(given) +
                           (quote ? " (" + cmd + " " + c->arguments +
                                        "; quote a name or text holding blanks: \"PE 80\")"
                                  : std::string()));
    }
    if (c->needsControl) requireControl();
    // Every command but a tick is the operator at the panel.
    if (cmd != "tick") login_->touch();
    c->run(*this, w);
}

bool Sim::runLine(const std::string& line, const std::string& where) {
    try {
        const auto words = splitWords(line);
        if (words.empty()) return true;
        try {
            execute(words);
        } catch (...) {
            noteCalls();
            throw;
        }
        noteCalls();
        return true;
    } catch (const CommandError& e) {
        // A message may quote the script's text: never its control characters raw.
        err_ << where << ": " << printable(e.what()) << "\n";
    } catch (const std::exception& e) {
        err_ << where << ": " << printable(e.what()) << "\n";
    }
    return false;
}

int Sim::runStream(std::istream& in, const std::string& name, bool interactive) {
    bool failed = false;
    std::string line;
    int number = 0;
    // A person at a terminal starts on the page; a script creates the
    // control itself when it wants one. The person has seen each failed
    // line's message, so only a failed start fails the session.
    bool startFailed = false;
    if (interactive) {
        out_ << "Mirovandel headless host; type help for the commands.\n";
        if (!control_) startFailed = !runLine("create", "start") || !runLine("show", "start");
        if (control_) drawPage(out_);
    }
    while (!quit_) {
        if (interactive) out_ << "mirovandel> " << std::flush;
        if (!std::getline(in, line)) break;
        ++number;
        const bool ok = runLine(line, name + ":" + std::to_string(number));
        out_.flush();  // a program that feeds the sim line by line sees each answer
        failed = failed || !ok;
        // The page after each command, unless the command showed it already.
        const auto words = ok ? splitWords(line) : std::vector<std::string>{};
        if (interactive && control_ && !quit_ && !words.empty() && words[0] != "dump" &&
            words[0] != "help")
            drawPage(out_);
    }
    if (interactive) out_ << "\n";
    return (interactive ? startFailed : failed) ? 1 : 0;
}

const char* Sim::helpText() {
    static const std::string text = [] {
        std::ostringstream os;
        os << "Commands (one a line, # starts a comment):\n";
        for (const Command& c : commands()) {
            if (c.help == nullptr) continue;  // an alias, named in its command's line
            const std::string usage = std::string(c.name) + (*c.arguments ? " " : "") + c.arguments;
            // A usage too wide for its column puts the text on the next line,
            // as the options do, so no reader runs the two together.
            os << "  " << std::left << std::setw(23) << usage;
            if (usage.size() >= 23) os << "\n" << std::string(25, ' ');
            os << c.help << "\n";
        }
        os << "Switches: [x] on, [ ] off, {x} {_} locked, [?] not current, > marked, * changed\n"
              "and not sent, ! changed and the controller changed it meanwhile.\n";
        return os.str();
    }();
    return text.c_str();
}

void Sim::drawPage(std::ostream& os) const {
    if (!controls_ || !control_) {
        os << "(no control)\n";
        return;
    }
    const ControlSnapshot s = control_->Snapshot();
    const auto& c = *controls_;
    os << printable(s.ocxName) << "  machine " << s.aktuelleMaschine << " ("
       << printable(s.maschinenBez) << ")  page " << s.aktuelleSeite << "/" << s.seitenAnzahl
       << "  password level " << s.passwortStufe << (s.eingabeModus ? "  INPUT MODE" : "")
       << (s.werteGeaendert ? "  CHANGED" : "") << "  timer " << (c.timer.Enabled() ? "on" : "off")
       << " (" << ticks_ << " ticks)" << (terminated_ ? "  TERMINATED" : "") << "\n";
    const PageWatch& watch = *adapters_.watch;
    const HostNotices& notices = *adapters_.notices;
    const auto fill = [&](const std::string& key, const std::string& value) {
        std::string t = notices.text(key);
        const auto at = t.find("%1");
        if (at != std::string::npos) t.replace(at, 2, value);
        return printable(t);
    };
    if (!watch.current())
        os << "!! " << fill("Panel.NotCurrent", isoTime(*watch.notCurrentSince())) << "\n";
    if (watch.pendingCount() > 0)
        os << "Pending: " << fill("Panel.Pending", std::to_string(watch.pendingCount())) << "\n";
    switch (watch.confirm()) {
        case ConfirmState::None:
            break;
        case ConfirmState::Sent:
            os << "OK: " << fill("Panel.Sent", isoTime(watch.confirmAt())) << "\n";
            break;
        case ConfirmState::Taken:
            os << "OK: " << fill("Panel.Taken", isoTime(watch.confirmAt())) << "\n";
            break;
        case ConfirmState::NotTaken:
            os << "OK: " << fill("Panel.NotTaken", isoTime(watch.confirmAt())) << "\n";
            break;
        case ConfirmState::SendFailed:
            os << "OK: " << fill("Panel.SendFailed", "") << "\n";
            break;
        case ConfirmState::Unknown:
            os << "OK: " << fill("Panel.OutcomeUnknown", isoTime(watch.confirmAt())) << "\n";
            break;
    }
    for (const Notice& n : notices.shown())
        os << "Notice " << n.id << " (" << noticeKindName(n.kind)
           << "): " << printable(notices.line(n)) << "\n";
    const std::string title =
        seen("Überschrift.TextSchluessel") ? printable(text(c.title.textKey())) : "";
    os << "== " << title << " ==\n";
    auto cell = [&](int i) {
        const auto& sw = *c.switches[static_cast<std::size_t>(i - 1)];
        const std::string si = "Schalter(" + std::to_string(i) + ").";
        const bool on = seen(si + "Zustand") && sw.zustand().toBoolean();
        const bool locked = seen(si + "Freigabe") && !sw.Freigabe();
        // Not current: the bits shown are no longer the controller's.
        std::string box = !watch.current() ? (locked ? "{?}" : "[?]")
                          : locked         ? (on ? "{x}" : "{_}")
                                           : (on ? "[x]" : "[ ]");
        const LineMark lm = watch.mark(i);
        std::string mark =
            std::string(sw.markiert() ? ">" : " ") + (lm == LineMark::ControllerChanged ? "!"
                                                      : lm == LineMark::Pending         ? "*"
                                                                                        : " ");
        const auto& label = *c.labels[static_cast<std::size_t>(i - 1)];
        const std::string lt = seen("Beschriftung(" + std::to_string(i) + ").TextSchluessel")
                                   ? printable(text(label.textKey()))
                                   : "";
        std::ostringstream cs;
        cs << std::setw(2) << i << " " << mark << box << " " << fit(lt, 30);
        return cs.str();
    };
    for (int r = 1; r <= 8; ++r) os << cell(r) << "  " << cell(r + 8) << "\n";
    os << "Footer:";
    for (int k = 1; k <= 11; ++k) {
        const auto& key = c.footer.key(k);
        // A key without a caption shows its picture's name.
        const std::string captionKey = footerCaptionKey(key.textNr, key.picture);
        std::string caption = captionKey.empty() ? "" : text(captionKey);
        if (caption.empty() && key.picture) {
            caption = key.picture->substr(key.picture->find_last_of('\\') + 1);
            caption = caption.substr(0, caption.find('.'));
        }
        const bool heldBack = k == 10 && sendHeldBack(*adapters_.watch, s);
        os << " " << k << (key.enabled && !heldBack && hostKeyLive(k) ? "+" : "-") << "["
           << fit(printable(caption), 10) << "]";
        if (k == 6) os << "\n       ";
    }
    os << "\n";
    const auto& in = c.input.state();
    if (in.aktiv || c.input.visible())
        os << "Input field " << (in.aktiv ? "open" : "closed") << " on line " << s.eingabeIndex
           << ": Min " << formatNumber(in.min) << "  Max " << formatNumber(in.max) << "  ("
           << formatNumber(in.absMin) << " to " << formatNumber(in.absMax) << ")  password level "
           << in.pass << "\n";
    if (!messages_.texts.empty())
        os << "Last message (" << messages_.texts.size()
           << "): " << printable(messages_.texts.back()) << "\n";
    if (!observed_->reports.kept().empty()) {
        const auto& r = observed_->reports.kept().back();
        os << "Last error (" << observed_->reports.total() << "): " << formatNumber(r.number) << " "
           << printable(r.description) << " in " << printable(r.procedure) << "\n";
    }
}

nlohmann::json Sim::dump() const {
    using nlohmann::json;
    const ControlSnapshot s = control_->Snapshot();
    const auto& c = *controls_;
    auto orNull = [&](const std::string& member, auto value) -> json {
        if (!seen(member)) return nullptr;
        return json(value);
    };
    json j;
    j["page"] = s.aktuelleSeite;
    j["pages"] = s.seitenAnzahl;
    j["machine"] = s.aktuelleMaschine;
    j["designation"] = s.maschinenBez;
    j["password"] = s.passwortStufe;
    j["werte"] = s.werte;
    j["geaendert"] = s.geaendert;
    // Every member the snapshot carries, under the control's own name; the
    // keys above are the short forms scripts have used from the start.
    json members = json::object();
    forEachShownMember(s, [&](const char* name, const auto& value) { members[name] = value; });
    j["members"] = members;
    j["flags"] = {{"WerteGeaendert", s.werteGeaendert},
                  {"EingabeModus", s.eingabeModus},
                  {"BestaetigungOffen", s.bestaetigungOffen}};
    j["timer"] = {{"enabled", c.timer.Enabled()}, {"ticks", ticks_}};
    const bool titleSet = seen("Überschrift.TextSchluessel");
    j["title"] = {{"key", titleSet ? json(c.title.textKey()) : json(nullptr)},
                  {"text", titleSet ? json(text(c.title.textKey())) : json(nullptr)}};
    json labels = json::array();
    for (int i = 1; i <= 16; ++i) {
        const auto& l = *c.labels[static_cast<std::size_t>(i - 1)];
        const std::string n = "Beschriftung(" + std::to_string(i) + ").";
        const bool keySet = seen(n + "TextSchluessel");
        labels.push_back({{"key", keySet ? json(l.textKey()) : json(nullptr)},
                          {"text", keySet ? json(text(l.textKey())) : json(nullptr)},
                          {"color", orNull(n + "Schriftfarbe", l.colour())},
                          {"fontclass", toJson(l.fontClass())},
                          {"alignment", l.alignment()},
                          {"left", l.Left()},
                          {"top", l.Top()},
                          {"width", l.Width()},
                          {"height", l.Height()}});
    }
    j["labels"] = labels;
    json switches = json::array();
    for (int i = 1; i <= 16; ++i) {
        const auto& sw = *c.switches[static_cast<std::size_t>(i - 1)];
        const std::string n = "Schalter(" + std::to_string(i) + ").";
        switches.push_back({{"zustand", seen(n + "Zustand") ? toJson(sw.zustand()) : nullptr},
                            {"freigabe", orNull(n + "Freigabe", sw.Freigabe())},
                            {"markiert", orNull(n + "Markiert", sw.markiert())},
                            {"visible", sw.visible()},
                            {"left", sw.Left()},
                            {"top", sw.Top()},
                            {"width", sw.Width()},
                            {"height", sw.Height()}});
    }
    j["switches"] = switches;
    json footer = json::array();
    for (int k = 1; k <= 11; ++k) {
        const auto& key = c.footer.key(k);
        const std::string n = '#' + std::to_string(k);
        footer.push_back({{"picture", key.picture ? json(*key.picture) : json(nullptr)},
                          {"enabled", orNull("Fußzeile.TasteFreigabe" + n, key.enabled)},
                          {"host", hostKeyLive(k)},
                          {"color", orNull("Fußzeile.TasteFarbe" + n, key.colour)},
                          {"textnr", key.textNr ? json(*key.textNr) : json(nullptr)}});
    }
    j["footer"] = footer;
    const auto& in = c.input.state();
    j["input"] = {{"aktiv", orNull("IniEingabe.Aktiv", in.aktiv)},
                  {"visible", c.input.visible()},
                  {"left", c.input.Left()},
                  {"min", orNull("IniEingabe.Min", in.min)},
                  {"max", orNull("IniEingabe.Max", in.max)},
                  {"absmin", orNull("IniEingabe.AbsMin", in.absMin)},
                  {"absmax", orNull("IniEingabe.AbsMax", in.absMax)},
                  {"pass", orNull("IniEingabe.PassStufe", in.pass)},
                  {"kennung1", orNull("IniEingabe.Kennung1", in.kennung1)},
                  {"kennung2", orNull("IniEingabe.Kennung2", in.kennung2)}};
    json picture = nullptr;
    if (c.surface.picture)
        for (const auto& [weak, path] : observed_->pictures)
            if (weak.lock() == c.surface.picture) picture = path;
    json lines = json::array();
    for (const auto& l : c.surface.lines)
        lines.push_back({{"x1", l.x1},
                         {"y1", l.y1},
                         {"x2", l.x2},
                         {"y2", l.y2},
                         {"color", l.colour},
                         {"box", l.box},
                         {"style", l.style},
                         {"width", l.width}});
    j["surface"] = {{"width", c.surface.Width()},
                    {"height", c.surface.Height()},
                    {"picture", picture},
                    {"lines", lines}};
    j["messages"] = messages_.texts;
    const PageWatch& watch = *adapters_.watch;
    json marks = json::array();
    for (int i = 1; i <= 16; ++i) {
        const LineMark m = watch.mark(i);
        marks.push_back(m == LineMark::None      ? ""
                        : m == LineMark::Pending ? "pending"
                                                 : "controller");
    }
    static constexpr const char* kConfirm[] = {"none",      "sent",        "taken",
                                               "not taken", "send failed", "not known"};
    j["watch"] = {
        {"current", watch.current()},
        {"not_current_since",
         watch.notCurrentSince() ? json(isoTime(*watch.notCurrentSince())) : json(nullptr)},
        {"pending", watch.pendingCount()},
        {"marks", marks},
        {"confirm", kConfirm[static_cast<int>(watch.confirm())]},
        {"send_held_back", sendHeldBack(watch, s)},
        {"batch_reads", watch.batchReads()}};
    json notices = json::array();
    for (const Notice& n : adapters_.notices->shown())
        notices.push_back({{"id", n.id},
                           {"key", n.key},
                           {"kind", noticeKindName(n.kind)},
                           {"text", adapters_.notices->message(n)},
                           {"lead", adapters_.notices->lead(n)},
                           {"cause", adapters_.notices->cause(n)},
                           {"count", n.count},
                           {"time", isoTime(n.at)},
                           {"first", isoTime(n.first)}});
    j["notices"] = notices;
    json errors = json::array();
    for (const auto& r : observed_->reports.kept())
        errors.push_back({{"number", r.number},
                          {"description", r.description},
                          {"source", r.source},
                          {"procedure", r.procedure},
                          {"first", r.first}});
    j["errors"] = errors;
    j["errors_dropped"] = observed_->reports.dropped();
    json writes = json::array();
    for (const auto& w : observed_->writes)
        writes.push_back({{"name", w.name}, {"value", toJson(w.value)}});
    j["writes"] = writes;
    return j;
}

}  // namespace mirovandel::sim
