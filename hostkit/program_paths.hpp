#pragma once
// Where a program finds the files that come with it: relative to its own
// executable, never through a path fixed at build time, so an installed tree
// can move as a whole. Installed, the programs are in bin/ and the files in
// their own folders under lib/ and share/; in the build tree all lie side by
// side.
#include <filesystem>
#include <iosfwd>
#include <string>

namespace mirovandel {

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path programDirectory();

// The control library Mirovandel.so beside an installed or a built program.
std::string defaultControlLibrary();

// An assembled example visualisation directory: "line", or "line-plc" (the
// same line with its controllers over Modbus). In the build tree the one
// beside the program. An installed program never writes below its
// installation, so for it this is the user's own copy of the installed
// line, userStateDirectory(name), which useExampleDirectory makes.
std::string exampleDirectory(const std::string& name);
inline std::string defaultExampleLine() {
    return exampleDirectory("line");
}

// $XDG_STATE_HOME/mirovandel/NAME (~/.local/state without XDG_STATE_HOME).
// Throws std::runtime_error when neither that nor a home folder is known.
std::string userStateDirectory(const std::string& name);

// Before a program runs on base: when base is the user's copy of the
// installed example NAME and there is none yet, copies the installed line
// there and says so on log. Throws std::runtime_error naming the folder
// when the copy cannot be made, and when base is the installed line itself.
// Any other base is left alone.
void useExampleDirectory(const std::string& name, const std::string& base, std::ostream& log);

// Before a program writes path (a database, a file it makes): throws
// std::runtime_error naming path when it lies below the installed package's
// data (share/mirovandel: the example lines), which no program writes, as
// root neither. Beside a program in the build tree nothing is installed.
void refuseInstalledData(const std::string& path);

// useExampleDirectory for each example line the package installs ("line"
// and "line-plc"), for a host that may run on either: --base naming the
// user's copy of line-plc makes that copy as a plain run does line's.
void useExampleLines(const std::string& base, std::ostream& log);

// Whether base is the user's copy of an installed example line, which
// useExampleDirectory makes when it is not there yet: a --base that need not
// exist before the program runs.
bool isExampleCopy(const std::string& base);

// A module a host loads when its settings ask for it (installed in
// lib/mirovandel/ beside the control). A host of its own gets the module of
// the installed package when none lies beside it.
std::string engineModule(const std::string& name);

// A helper program that hosts start, not a person (installed in
// libexec/mirovandel/). A host of its own, which lies anywhere, gets the
// helper of the installed package when none lies beside it.
std::string helperProgram(const std::string& name);

}  // namespace mirovandel
