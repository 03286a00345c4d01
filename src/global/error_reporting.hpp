#pragma once
// The failure convention: every routine reports a failed statement through
// FehlerMelden under its procedure name and carries on with the next one; a
// failed test of a conditional runs its then-branch. Nothing escapes to the host.
#include <string>

#include "global/runtime.hpp"
#include "host/error.hpp"

namespace mirovandel::MGlobal {

// Delivers one report. Creates the reporter when the count is 0 or when a
// terminated instance released it (first-call flag True then). The count
// stops at 32767 and reporting goes on. A reporter that cannot be created or
// fails itself never ends the host: the report goes to standard error.
void FehlerMelden(Runtime& rt, double number, const std::string& description,
                  const std::string& source, const std::string& procedure);

// The closing at termination: "CloseMe" and release when any report was
// made; every failure here is swallowed.
void FehlerMelderSchliessen(Runtime& rt) noexcept;

}  // namespace mirovandel::MGlobal

namespace mirovandel {

// Runs statements of one routine under the convention.
class Procedure {
  public:
    Procedure(Runtime& rt, const char* name) : rt_(rt), name_(name) {}

    // Runs one statement; a failure is reported and swallowed.
    template <class F>
    void operator()(F&& statement) noexcept {
        try {
            statement();
        } catch (...) {
            reportCurrent();
        }
    }

    // The test of a conditional: its value, or true when the test failed, so
    // that the then-branch runs as the original runtime does.
    template <class F>
    bool test(F&& condition) noexcept {
        try {
            return static_cast<bool>(condition());
        } catch (...) {
            reportCurrent();
            return true;
        }
    }

    // Reports a failure that the routine detected itself.
    void report(const VbError& e) noexcept;

    const char* name() const { return name_; }
    Runtime& runtime() { return rt_; }

  private:
    void reportCurrent() noexcept;  // the exception being handled

    Runtime& rt_;
    const char* name_;
};

}  // namespace mirovandel
