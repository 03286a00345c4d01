// Sending the operator's changes to the controller.
#include <string>

#include "control/mirovandel.hpp"

namespace mirovandel {
namespace {

std::string zeilenText(const std::array<bool, 16>& zeilen) {
    std::string out;
    for (int j = 1; j <= 16; ++j) {
        if (!zeilen[static_cast<std::size_t>(j - 1)]) continue;
        if (!out.empty()) out += ", ";
        out += std::to_string(j);
    }
    return out;
}

}  // namespace

void Mirovandel::WerteSchreiben() {
    Procedure proc(rt_, "WerteSchreiben");
    resetFooterKeys(proc);
    VbBool nurLesen = kVbTrue;
    proc([&] { WerteLesen(nurLesen); });
    // Which lines the operator changed, for the report of an OK that fails.
    std::array<bool, 16> geaendert{};
    for (int j = 1; j <= 16; ++j)
        proc([&] { geaendert[static_cast<std::size_t>(j - 1)] = Geaendert(j) != kVbFalse; });
    for (int j = 1; j <= 16; ++j) proc([&] { Geaendert(j) = kVbFalse; });
    proc([&] { refreshVariableNames(); });
    // The flag tells the controller to take the four words as one page set:
    // after a word that did not arrive it would take old and new mixed.
    std::array<bool, 4> geschrieben{};
    for (int p = 1; p <= 4; ++p) {
        proc([&] {
            const std::string& name = pageWordNames_[static_cast<std::size_t>(p - 1)];
            // A word that was not read from the controller would overwrite what it holds.
            if (!pageWordRead_(p))
                throw VbError(kServiceError,
                              "'" + name + "' is not written: its latest read gave no number");
            rt_.variableServer().SetValue(name, Variant(Werte(p)));
            geschrieben[static_cast<std::size_t>(p - 1)] = true;
        });
    }
    std::string fehlend;
    for (int p = 1; p <= 4; ++p)
        if (!geschrieben[static_cast<std::size_t>(p - 1)])
            fehlend += (fehlend.empty() ? "" : ", ") + std::to_string(p);
    if (fehlend.empty()) {
        proc([&] { rt_.variableServer().SetValue(changeFlagName_, Variant(std::int16_t{1})); });
    } else {
        const int seite = AktuelleSeite;
        const std::string zeilen = zeilenText(geaendert);
        const bool seiteFehlt =
            seite >= 1 && seite <= 4 && !geschrieben[static_cast<std::size_t>(seite - 1)];
        std::string text = "The change flag '" + changeFlagName_ +
                           "' is not written: the word of page " + fehlend +
                           " was not written, so the controller takes none of this OK.";
        if (!zeilen.empty())
            text += seiteFehlt ? " Lines not written on page " + std::to_string(seite) + ": " +
                                     zeilen + "."
                               : " Lines written on page " + std::to_string(seite) +
                                     " but not taken by the controller: " + zeilen + ".";
        text += " The page shows what the controller holds.";
        proc.report(VbError(kServiceError, text));
        // Nothing is marked changed any more: the refresh shows the controller's bits.
        proc([&] { WerteLesen(nurLesen); });
    }
    proc([&] { EingabeDarstellen(); });
    VbBool freigabe = kVbTrue;
    proc([&] { FußzeileFreigabe(freigabe); });
}

}  // namespace mirovandel
