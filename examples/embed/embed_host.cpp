// A minimal host of the Mirovandel control, without a screen: it loads the
// control, creates one instance on a visualisation directory, presses line 2
// of the first page, confirms with OK and reads back the page word the
// control wrote. Usage: embed-host BASE [LIBRARY]
#include <cstdio>
#include <exception>
#include <memory>

#include "adapters/headless_controls.hpp"
#include "host/control_api.hpp"
#include "hostkit/host_adapters.hpp"
#include "hostkit/language_texts.hpp"
#include "hostkit/library_loader.hpp"

namespace {

// Shows a message box as a line on standard error and answers at once.
class StderrMessageBox final : public mirovandel::MessageBox {
  public:
    void Show(const std::string& text) override { std::fprintf(stderr, "box: %s\n", text.c_str()); }
};

constexpr std::int16_t kOkKey = 10;

int run(const std::string& base, const std::string& libraryPath) {
    mirovandel::ControlLibrary library(libraryPath);
    std::printf("loaded %s version %s\n", library.controlName().c_str(), library.entry().version);

    // The real services of the directory, wired as its mirovandel-host.conf says.
    mirovandel::HostAdapters adapters = mirovandel::makeHostAdapters(base);
    StderrMessageBox box;
    const mirovandel::HostServices services = adapters.services(&box);
    // What the change history layer tells the operator (a read-back mismatch,
    // a history that cannot be written).
    adapters.notices->subscribe(
        [](const std::string& text) { std::fprintf(stderr, "notice: %s\n", text.c_str()); });

    // The child controls belong to the host and outlive the instance, so
    // they come first. The handles destroy the control and then the runtime
    // (one per library and process; instances share it) whenever this
    // function is left, by a throw too, and keep the library loaded till then.
    mirovandel::headless::ControlSet children;
    children.texts.texts = mirovandel::loadLanguageTexts(base, "en").texts;
    const mirovandel::ControlParts parts = children.parts();
    const mirovandel::RuntimeHandle runtime(library, services);
    const mirovandel::ControlHandle control(runtime, parts);

    // All calls on this one thread, as a user-interface thread would make them.
    control->UserControl_Initialize();
    control->UserControl_Resize();
    control->UserControl_Show();
    control->TimerZyklus_Timer();  // the timer's first cycle reads the machine

    const mirovandel::ControlSnapshot before = control->Snapshot();
    std::printf("machine %s, page %d of %d, page word %d\n", before.maschinenBez.c_str(),
                before.aktuelleSeite, before.seitenAnzahl, before.werte[0]);

    control->Schalter_SchalterGedrückt(2);  // the operator presses line 2 ...
    control->Fußzeile_TasteClick(kOkKey);   // ... and confirms with OK

    // What the machine controller now holds, read through the host's server.
    const std::string word =
        "Ch1." + before.maschinenBez + "_T_vorein<.m" + before.maschinenBez + "_vorein_1>";
    const mirovandel::Variant written = adapters.variables->GetValue(word);
    std::printf("after OK: %s = %s\n", word.c_str(), written.toString().c_str());

    control->UserControl_Terminate();
    // Line 2 is bit 1 of the first page word: pressing it flips that bit.
    return (written.toLong() ^ before.werte[0]) == 2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: embed-host BASE [LIBRARY]\n");
        return 2;
    }
    try {
        return run(argv[1], argc == 3 ? argv[2] : EMBED_CONTROL_LIBRARY);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "embed-host: %s\n", e.what());
        return 1;
    }
}
