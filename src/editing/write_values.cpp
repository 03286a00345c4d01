// Sending the operator's changes to the controller.
#include "control/mirovandel.hpp"

namespace mirovandel {

void Mirovandel::WerteSchreiben() {
    Procedure proc(rt_, "WerteSchreiben");
    resetFooterKeys(proc);
    VbBool nurLesen = kVbTrue;
    proc([&] { WerteLesen(nurLesen); });
    for (int j = 1; j <= 16; ++j) proc([&] { Geaendert(j) = kVbFalse; });
    proc([&] { refreshVariableNames(); });
    for (int p = 1; p <= 4; ++p) {
        proc([&] {
            const std::string& name = pageWordNames_[static_cast<std::size_t>(p - 1)];
            // A word that was not read from the controller would overwrite what it holds.
            if (!pageWordRead_(p))
                throw VbError(kServiceError,
                              "'" + name + "' is not written: its latest read gave no number");
            rt_.variableServer().SetValue(name, Variant(Werte(p)));
        });
    }
    proc([&] { rt_.variableServer().SetValue(changeFlagName_, Variant(std::int16_t{1})); });
    proc([&] { EingabeDarstellen(); });
    VbBool freigabe = kVbTrue;
    proc([&] { FußzeileFreigabe(freigabe); });
}

}  // namespace mirovandel
