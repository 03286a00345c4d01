/*
 * Turns a caught exception into one delivered report. Procedure's handlers call reportCurrent,
 * which maps the exception to a VbError; report adds the routine's name and FehlerMelden hands it
 * to the reporter, or to standard error if that fails. The reporter and the count live in the
 * Runtime, so all routines share them.
 */
#include "global/error_reporting.hpp"

#include <cstdio>
#include <exception>
#include <limits>

namespace mirovandel::MGlobal {
namespace {

void toStandardError(double number, const std::string& description, const std::string& source,
                     const std::string& procedure, const char* why) {
    std::fprintf(stderr, "Mirovandel: %s; report %.0f '%s' from '%s' in %s\n", why, number,
                 description.c_str(), source.c_str(), procedure.c_str());
}

}  // namespace

void FehlerMelden(Runtime& rt, double number, const std::string& description,
                  const std::string& source, const std::string& procedure) {
    bool first = false;
    if (rt.errors().FehlerZaehler == 0 || !rt.errors().reporter) {
        first = true;
        try {
            if (rt.host().createErrorReporter)
                rt.errors().reporter = rt.host().createErrorReporter();
        } catch (...) {
            rt.errors().reporter.reset();
        }
    }
    if (rt.errors().reporter) {
        // A throw from ErrMessage is caught here, so the report is still printed and the count
        // below still rises.
        try {
            rt.errors().reporter->ErrMessage(number, description, source, procedure, first);
        } catch (const std::exception& e) {
            toStandardError(number, description, source, procedure, e.what());
        } catch (...) {
            toStandardError(number, description, source, procedure, "the error reporter failed");
        }
    } else {
        toStandardError(number, description, source, procedure, "no error reporter");
    }
    // One more step past 32767 would turn the count negative, and FehlerMelderSchliessen, which
    // tests for > 0, would then skip the closing.
    if (rt.errors().FehlerZaehler < std::numeric_limits<std::int16_t>::max())
        ++rt.errors().FehlerZaehler;
}

// The count is kept, so a later report finds no reporter and creates a new one.
void FehlerMelderSchliessen(Runtime& rt) noexcept {
    try {
        if (rt.errors().FehlerZaehler > 0) {
            if (rt.errors().reporter) rt.errors().reporter->CloseMe();
            rt.errors().reporter.reset();
        }
    } catch (...) {
        rt.errors().reporter.reset();
    }
}

}  // namespace mirovandel::MGlobal

namespace mirovandel {

void Procedure::report(const VbError& e) noexcept {
    try {
        MGlobal::FehlerMelden(rt_, static_cast<double>(e.number()), e.description(), e.source(),
                              name_);
    } catch (...) {
        std::fprintf(stderr, "Mirovandel: report lost in %s\n", name_);
    }
}

void Procedure::reportCurrent() noexcept {
    try {
        // Rethrowing needs an exception in flight: called outside a catch block, this would
        // terminate the program.
        throw;
    } catch (const VbError& e) {
        report(e);
    } catch (const std::bad_alloc&) {
        // Must precede std::exception, its base class, or memory failures would be reported as
        // internal errors.
        report(VbError(kOutOfMemory, "Out of memory"));
    } catch (const std::exception& e) {
        report(VbError(kInternalError, std::string("Internal error: ") + e.what()));
    } catch (...) {
        report(VbError(kInternalError, "Internal error"));
    }
}

}  // namespace mirovandel
