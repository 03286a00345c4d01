#pragma once
// The host's services: variable server, file-name service, error reporter.
// All are called on the user-interface thread and are synchronous.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/ok_transaction.hpp"
#include "host/variant.hpp"

namespace mirovandel {

// One result of a batch read: the value, or the failure of that one name.
struct ReadResult {
    Variant value;
    std::optional<VbError> error;
};

class VariableServer {
  public:
    virtual ~VariableServer() = default;
    // The current value of the variable. Throws VbError naming the variable
    // when it does not exist or the server cannot be reached.
    virtual Variant GetValue(const std::string& name) = 0;
    // Writes the value; the result is the server's status, which the control
    // ignores. Throws VbError on failure: kAnswerLost when the request went
    // out and its answer was lost or malformed (whether it was taken is not
    // known), any other number when the value did not reach the variable.
    virtual std::int16_t SetValue(const std::string& name, const Variant& value) = 0;
    // A word of an OK (host/ok_transaction.hpp): value to word.variable, with
    // the value read at OK and the operator's bits, so that a server which
    // merges keeps another panel's change to the other bits. Throws as SetValue.
    virtual std::int16_t SetOkWord(const OkWord& word, std::int32_t value) {
        return SetValue(word.variable, Variant(value));
    }
    // An OK before its first write and again when it has ended, results
    // filled in. A server around another passes both on. Must not throw.
    virtual void BeginOk(const OkTransaction&) {}
    virtual void EndOk(const OkTransaction&) {}
    // Reads several variables into out (as many slots as names); each name
    // fails on its own. Backends that can fetch several words in one request
    // override this. Allocates nothing when every read succeeds.
    virtual void GetValues(std::span<const std::string> names, std::span<ReadResult> out) {
        for (std::size_t i = 0; i < names.size() && i < out.size(); ++i) {
            try {
                out[i].value = GetValue(names[i]);
                out[i].error.reset();
            } catch (const VbError& e) {
                out[i].value = Variant{};
                out[i].error = e;
            }
        }
    }
};

class FileNameService {
  public:
    virtual ~FileNameService() = default;
    // Full path of a backslash-separated name relative to the visualisation's
    // base directory; a path also when the file does not exist. Throws VbError
    // for a name it refuses.
    virtual std::string ResolvePath(const std::string& name) = 0;
    // 0: the operator may not change presets.
    virtual std::int16_t OperatingAllowed() = 0;
};

// The five values of one report, as a host that keeps reports stores them.
struct ErrorReport {
    double number = 0;
    std::string description, source, procedure;
    bool first = false;
};

class ErrorReporter {
  public:
    virtual ~ErrorReporter() = default;
    // One report; may throw (the caller keeps the host alive).
    virtual void ErrMessage(double number, const std::string& description,
                            const std::string& source, const std::string& procedure,
                            bool firstCall) = 0;
    virtual void CloseMe() = 0;
};

}  // namespace mirovandel
