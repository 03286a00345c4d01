#pragma once
// A variable server around the host's own that keeps the change history of
// every OK (the control's and a preset-set load, host/ok_transaction.hpp)
// and checks that the controller holds what was written.
//
// Reads pass through and are remembered (the context of a row: machine,
// designation, password level). An OK is recorded from its description:
//   BeginOk   one row (kind "OK", outcome "sent") goes into the history
//             before any word goes out, so a host killed in between leaves
//             "sent, outcome not known", never nothing;
//   EndOk     an OK that reached the controller is read back in one batch
//             (unless switched off), and its outcome joins that row's
//             action: a row per word that changed or did not end written,
//             one for the flag, and for a set load a head row naming the
//             set. Rows are only added (the plant's panels may only insert).
//
// Every failure of the inner server reaches the caller unchanged. A
// read-back mismatch and a history that cannot be written are reported to
// the error log and noticed to the operator, never thrown: the control
// behaves as with the bare server.
#include <memory>
#include <string>
#include <vector>

#include "host/services.hpp"
#include "hostkit/history_recorder.hpp"

namespace mirovandel {

inline constexpr const char* kKindSetLoadedRow = "set loaded";

class RecordingVariableServer final : public VariableServer {
  public:
    RecordingVariableServer(std::shared_ptr<VariableServer> inner,
                            std::shared_ptr<HistoryRecorder> recorder);

    Variant GetValue(const std::string& name) override;
    std::int16_t SetValue(const std::string& name, const Variant& value) override;
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override;
    std::int16_t SetOkWord(const OkWord& word, std::int32_t value) override;
    void BeginOk(const OkTransaction& ok) override;
    void EndOk(const OkTransaction& ok) override;

  private:
    // The outcome's rows of an OK that has ended.
    std::vector<HistoryEntry> rowsOf(const OkTransaction& ok, const std::vector<ReadResult>* back);

    std::shared_ptr<VariableServer> inner_;
    std::shared_ptr<HistoryRecorder> recorder_;
    std::int64_t sentAction_ = 0;  // the "sent" rows of the OK under way; 0: none written
    bool sentFailed_ = false;      // and writing them failed (told once)
    // The names of the last batch read and their slots: the timer reads the
    // same four names every tick, which then costs no hashing.
    std::vector<std::string> batchNames_;
    std::vector<Variant*> batchSlots_;
};

}  // namespace mirovandel
