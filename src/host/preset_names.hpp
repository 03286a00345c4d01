#pragma once
// The controller variables of the presets, as the control names them:
// "Ch1.<MB>_T_vorein<.m<MB>_vorein_<p>>" the word of page p (1 to 4) and
// "Ch1.<MB>_T_vorein<.m<MB>_voraender>" the machine's change flag.
#include <string>

namespace mirovandel {

// Which kind of controller variable a name is: 1 to 4 a page word, 0 the
// change flag, -1 anything else.
int presetVariableKind(const std::string& name);

}  // namespace mirovandel
