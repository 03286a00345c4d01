// Sending the operator's changes to the controller.
#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::WerteSchreiben() {
    Procedure proc(rt_, "WerteSchreiben");
    TastenZuruecksetzen(proc);
    VbBool nurLesen = kVbTrue;
    proc([&] { WerteLesen(nurLesen); });
    for (int j = 1; j <= 16; ++j) proc([&] { Geaendert(j) = kVbFalse; });
    proc([&] { VariablenNamenAktualisieren(); });
    for (int p = 1; p <= 4; ++p) {
        proc([&] {
            const std::string& name = SeitenNamen_[static_cast<std::size_t>(p - 1)];
            // A word that was not read from the controller would overwrite what it holds.
            if (!WortGelesen(p))
                throw VbError(kServiceError,
                              "'" + name + "' is not written: its latest read gave no number");
            rt_.variableServer().SetValue(name, Variant(Werte(p)));
        });
    }
    proc([&] { rt_.variableServer().SetValue(AenderungsName_, Variant(std::int16_t{1})); });
    proc([&] { EingabeDarstellen(); });
    VbBool freigabe = kVbTrue;
    proc([&] { FußzeileFreigabe(freigabe); });
}

}  // namespace mirovandel
