#pragma once
// One OK as data: the words it writes, with the values read at OK and the
// bits the operator toggled, each word's result and the change flag's. The
// control builds one for each OK and the host kit one for each preset-set
// load; runOk() carries either out by the same rules, and every variable
// server on the way sees the whole of it (VariableServer::BeginOk, EndOk),
// so nobody above has to guess an OK from variable names and call order.
//
// The rules (the controller holds all words and the flag, or what it held):
//   1. Every required word has read a number, else nothing is written.
//   2. The words go out in page order. A required word refused stops the
//      OK: the words already written are written back to their values read
//      at OK, and the flag is not written.
//   3. A write whose request went out but whose answer was lost
//      (kAnswerLost) is read back: holding the new value it counts as
//      written, the old as refused; anything else leaves it Unknown.
//   4. The flag goes out only after every required word is written; a flag
//      refused rolls the words back as in 2, a flag whose answer was lost is
//      read back (1 taken; 0 or a failed read: not known).
//   5. A word beyond the page count (not required) that cannot be read or
//      written is reported but holds back nothing.
//
// Word:  NotSent --written--> Written --later failure--> RolledBack | Unconfirmed
//        NotSent --refused--> Refused      NotSent --answer lost--> (read back)
// OK:    Running --> Sent | NotSent | Unknown
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirovandel {

class VariableServer;

enum class WordResult : std::uint8_t {
    NotSent,     // nothing went out for it
    Written,     // the server confirmed it, or the read-back showed it
    Refused,     // refused, or it could not go out: the controller holds what it held
    Unknown,     // went out, the answer was lost, the read-back settled nothing
    RolledBack,  // written, then written back to the value read at OK
    Unconfirmed  // written (or unknown) and could not be written back
};

enum class OkOrigin : std::uint8_t { Page, PresetSet };

enum class OkOutcome : std::uint8_t {
    Running,
    Sent,     // every required word and the flag arrived
    NotSent,  // the controller holds what it held before the OK
    Unknown   // some word or the flag may or may not have arrived
};

struct OkWord {
    std::string variable;
    int page = 0;
    // Within the control's pages: its failure holds the OK back.
    bool required = true;
    std::optional<std::int32_t> read;  // at OK; nullopt: no number was read
    std::int32_t value = 0;            // what the OK writes
    std::uint32_t toggled = 0;         // the operator's bits: value differs from read there
    WordResult result = WordResult::NotSent;
    std::optional<std::int32_t> readBack;  // what a read-back found
    std::string error;                     // why it is not Written
};

struct OkTransaction {
    OkOrigin origin = OkOrigin::Page;
    std::string designation;  // the machine's
    std::string setName;      // a set load's set
    std::string note;         // what the host says of it (a set load's lines kept)
    std::vector<OkWord> words;
    std::string flagVariable;
    WordResult flag = WordResult::NotSent;
    std::string flagError;
    OkOutcome outcome = OkOutcome::Running;

    // Pages (as "1, 3") whose words are left Unknown or Unconfirmed.
    std::string unconfirmedPages() const;
    // The first reason it did not end Sent, for the operator and the log.
    std::string failure() const;
};

// Carries out ok through vars by the rules above: BeginOk, the words, the
// flag, EndOk. Fills every result and the outcome; never throws.
OkOutcome runOk(VariableServer& vars, OkTransaction& ok);

}  // namespace mirovandel
