#pragma once
// Where a program finds the files that come with it: relative to its own
// executable, never through a path fixed at build time, so an installed tree
// can move as a whole. Installed, the programs are in bin/ and the files in
// their own folders under lib/ and share/; in the build tree all lie side by
// side.
#include <filesystem>
#include <string>

namespace mirovandel {

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path programDirectory();

// The control library Mirovandel.so beside an installed or a built program.
std::string defaultControlLibrary();

// An assembled example visualisation directory: "line", or "line-plc" (the
// same line with its controllers over Modbus).
std::string exampleDirectory(const std::string& name);
inline std::string defaultExampleLine() {
    return exampleDirectory("line");
}

// A helper program that hosts start, not a person (installed in
// libexec/mirovandel/). A host of its own, which lies anywhere, gets the
// helper of the installed package when none lies beside it.
std::string helperProgram(const std::string& name);

}  // namespace mirovandel
