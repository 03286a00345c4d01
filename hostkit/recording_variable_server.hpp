#pragma once
// A variable server around the host's own that keeps the change history of
// the control's OK and checks that the controller holds what was written.
//
// Reads pass through and are remembered (the old value of a later write).
// Writes of a page word ("Ch1.<MB>_T_vorein<.m<MB>_vorein_<p>>") are
// collected; the write of the change flag ("..._voraender>") ends one OK:
// the words written are read back in one batch read (unless switched off),
// and the OK goes into the history as one action: a row per word that
// changed, failed or did not read back as written, and one row for the flag.
// The control withholds the flag when a word of the OK was not written; its
// next read then ends the OK, with the flag's row "failed".
//
// Every failure of the inner server reaches the caller unchanged. A
// read-back mismatch and a history that cannot be written are reported to
// the error log and noticed to the operator, never thrown: the control
// behaves as with the bare server.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/services.hpp"
#include "hostkit/history_recorder.hpp"

namespace mirovandel {

class RecordingVariableServer final : public VariableServer {
  public:
    RecordingVariableServer(std::shared_ptr<VariableServer> inner,
                            std::shared_ptr<HistoryRecorder> recorder);

    Variant GetValue(const std::string& name) override;
    std::int16_t SetValue(const std::string& name, const Variant& value) override;
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override;

  private:
    struct WordWrite {
        std::string name;
        std::optional<std::int64_t> oldValue;
        std::optional<std::int64_t> newValue;
        std::string error;  // empty: written
    };
    void finishOk(const std::string& flagName, const std::string& flagError);
    void finishWithoutFlag();

    std::shared_ptr<VariableServer> inner_;
    std::shared_ptr<HistoryRecorder> recorder_;
    std::vector<WordWrite> pending_;
    // The names of the last batch read and their slots: the timer reads the
    // same four names every tick, which then costs no hashing.
    std::vector<std::string> batchNames_;
    std::vector<Variant*> batchSlots_;
};

// Which kind of controller variable a name is: 1 to 4 a page word, 0 the
// change flag, -1 anything else.
int presetVariableKind(const std::string& name);

}  // namespace mirovandel
